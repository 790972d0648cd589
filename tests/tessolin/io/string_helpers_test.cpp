/*
 * Checks the text helpers for numbers, URLs, HTML, logs and line scanning. Number writing and
 * parsing are held against snprintf and strtod of the C library, over chosen edge values and
 * pseudo-random ones; the other helpers are held against fixed expected results. The script URL
 * tests work through the process environment, which their fixture clears before and after each
 * test. The tokenizer tests walk a text by repeated calls, the first with the text and the later
 * ones with null.
 */
#include "tessolin/io/string_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tessolin {
namespace {

// The environment belongs to the whole process, so a variable left set would reach later tests,
// and one set by the machine would change the URLs expected here. A variable newly used in a case
// must be added to kVariables, or it is not cleared.
class ScriptUrlTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"HTTPS",     "SERVER_PORT", "HTTP_X_FORWARDED_HOST",
                                               "HTTP_HOST", "SERVER_NAME", "SCRIPT_NAME"};
  void SetUp() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override { SetUp(); }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
};

TEST_F(ScriptUrlTest, SchemeHostAndPort) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    bool withHost;
    const char* query;
    const char* url;
  };
  // HTTPS "on" or port 443 gives https. The port is written after SERVER_NAME unless it is the
  // scheme's usual one: 8443 stays, 443 goes. HTTP_HOST is taken with its own port, so "h:81" wins
  // over SERVER_PORT 8080; HTTP_X_FORWARDED_HOST goes before it, and an empty HTTP_HOST counts as
  // not set. A missing SCRIPT_NAME gives "/" after a host but nothing without one.
  const Case kCases[] = {
      {{{"HTTPS", "on"}, {"SERVER_NAME", "kx"}, {"SERVER_PORT", "8443"}, {"SCRIPT_NAME", "/cgi/s"}},
       true,
       "",
       "https://kx:8443/cgi/s"},
      {{{"SERVER_NAME", "kx"}, {"SERVER_PORT", "443"}, {"SCRIPT_NAME", "/s"}},
       true,
       "a=1",
       "https://kx/s?a=1"},
      {{{"SERVER_PORT", "80"}}, true, "", "http://localhost/"},
      {{{"SERVER_PORT", "8080"}, {"HTTP_HOST", "h:81"}, {"SCRIPT_NAME", "/s"}},
       true,
       "",
       "http://h:81/s"},
      {{{"HTTP_HOST", "h"}, {"HTTP_X_FORWARDED_HOST", "proxy"}}, true, "", "http://proxy/"},
      {{{"HTTP_HOST", ""}, {"SERVER_NAME", "kx"}}, true, "", "http://kx/"},
      {{{"HTTP_HOST", "h"}, {"SCRIPT_NAME", "/s"}}, false, "q", "/s?q"},
      {{}, false, "", ""},
  };
  for (const Case& c : kCases) {
    // The fixture clears the variables only once per test, so each case has to drop those of the
    // case before it.
    SetUp();
    for (const auto& [name, value] : c.environment) set(name, value);
    EXPECT_EQ(buildScriptUrl(c.withHost, c.query), c.url);
  }
}

// Numbers written for the query lines and sections read as printf writes
// them: ties, tiny, huge and special values at every precision, after text
// already there.
TEST(PrintfNumber, WritesWhatPrintfWrites) {
  // Ties of the exact binary value go to the even digit in printf: at precision 0, 0.5 becomes "0"
  // and 2.5 becomes "2".
  const double values[] = {0.0, -0.0, 0.5, 2.5, 1e-7, 0.0000005, 2.675, 123.4567895,
                           99999.9999995, 1e15, 1e21, -438.2, 5e-324, 1e-320, 1.7e308,
                           65535.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // A negative precision passed through "*" counts as none given, so printf falls back to 6; -1
  // must do the same here.
  for (const int precision : {-1, 0, 1, 4, 6, 10, 17, 40}) {
    for (const double value : values) {
      for (const bool fixed : {true, false}) {
        SCOPED_TRACE(std::to_string(value) + (fixed ? " f " : " g ") + std::to_string(precision));
        char expected[800];
        std::snprintf(expected, sizeof expected, fixed ? "x%.*f" : "x%.*g", precision, value);
        // The leading "x" must survive, which shows that the number is appended and does not
        // replace the text.
        std::string text = "x";
        appendPrintfNumber(text, value,
                           fixed ? std::chars_format::fixed : std::chars_format::general,
                           precision);
        EXPECT_EQ(text, expected);
      }
    }
  }
}

// The short forms written without to_chars: m/z and intensities as peak
// lists give them, ties of the exact binary value, the values next to a
// power of ten where "%g" changes its number of decimals or its form, at
// every precision they cover and one past it.
TEST(PrintfNumber, ShortFormsWriteWhatPrintfWrites) {
  // 0.125 lies exactly between two values of two decimals and becomes "0.12", while 0.375 becomes
  // "0.38". With "%.6g", 999999.5 rounds up to seven digits and so changes to the form "1e+06".
  std::vector<double> values = {0.0078125,
                                0.125,
                                0.375,
                                1.5,
                                2.5,
                                1234.5,
                                0.0001,
                                0.00001,
                                9.9999995,
                                99999.95,
                                999999.5,
                                0.000099999995,
                                1e9 - 0.5,
                                9007199254740991.0,
                                9007199254740992.0,
                                4503599627370495.5};
  for (int power = -6; power <= 10; ++power) {
    const double exact = std::pow(10.0, power);
    values.push_back(exact);
    values.push_back(std::nextafter(exact, 0.0));
    // The nearest doubles on both sides of each power show whether the choice of form is made on
    // the rounded value or on a rough logarithm.
    values.push_back(std::nextafter(exact, 1e300));
    for (const double below : {0.5, 0.05, 0.005, 0.0000005}) values.push_back(exact - below);
  }
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> mz(50.0, 4000.0);
  std::uniform_real_distribution<double> power(-6.0, 10.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 3000; ++i) {
    values.push_back(mz(random));
    values.push_back(std::pow(10.0, power(random)));
    values.push_back(std::round(mz(random) * 1e4) / 1e4);  // four decimals as a file holds them
    // The shift leaves 24 bits and the division makes up to ten of them binary decimals. 1 / 1024
    // is exactly 0.0009765625, a tie when nine decimals are asked for.
    values.push_back(static_cast<double>(bits(random) >> 40) / 1024.0);  // ties at many places
    double any = 0.0;
    const std::uint64_t pattern = bits(random);
    // Random bits taken as a double reach the whole range, with subnormals, infinities and NaNs
    // among them.
    std::memcpy(&any, &pattern, sizeof any);
    values.push_back(any);
  }
  std::string text;
  for (const double magnitude : values) {
    for (const double value : {magnitude, -magnitude}) {
      for (int precision = 0; precision <= 13; ++precision) {
        for (const bool fixed : {true, false}) {
          char expected[800];
          std::snprintf(expected, sizeof expected, fixed ? "%.*f" : "%.*g", precision, value);
          text.clear();
          appendPrintfNumber(text, value,
                             fixed ? std::chars_format::fixed : std::chars_format::general,
                             precision);
          // An assertion that stops at the first difference, since over 800,000 comparisons are
          // made and one fault could otherwise flood the output.
          ASSERT_EQ(text, expected) << (fixed ? "%." : "%.") << precision << (fixed ? "f" : "g");
        }
      }
    }
  }
}

// The peak readers' numbers: the value strtod gives, bit for bit, and
// where it stops, whatever the text.
TEST(ParseDouble, ReadsWhatStrtodReads) {
  // Text that holds no number, such as "." or "abc", gives 0 with the end left at the start. An
  // exponent without digits is not taken: "1e+" reads as 1 and stops before the "e", and "0x"
  // reads as 0 and stops before the "x".
  const char* texts[] = {
      "0", "438.2", "-12.5:3", "1e5,", "2.675e-3)", "1.", ".5", ".", "-", "-.", "1e", "1e+",
      "1.5E-3x", " 12", "+3.5", "0x1p3", "-0X1P-2", "inf", "-nan", "infinity", "1e400", "-1e400",
      "4.9e-324", "1e-400", "", "abc", "123456789012345678901234567890.123456789e-10",
      "0.1000000000000000055511151231257827021181583404541015625", "9007199254740993",
      "2.2250738585072011e-308",
      // Read without from_chars or strtod when short: at the edges
      // of that path, and what it must leave to them.
      "438.123456", "-0", "-0.0e5", "0e999999", "0.", "-0x", "0x", "1e22", "1e23", "1e-22", "1e-23",
      "9007199254740992", "9007199254740993.0", "1234567890123456789", "12345678901234567890",
      "0.0000000000000000000001", "0.00000000000000000000001", "00000000000000000000001.5",
      "1.5e0005", "1e+-5", "1e-", "1.5e+3x", "3.14159265358979323846", "1,5", "\t1.5", "1.5\t2",
      "0x1.8p1", "+.5", "-.5e1", "1e2147483648", "100000000000000000000000e-24", "0.1e-21",
      "123456.7890123456789"};
  std::vector<std::string> written;
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> power(-8.0, 12.0);
  for (int i = 0; i < 2000; ++i) {
    double any = 0.0;
    const std::uint64_t pattern = bits(random);
    std::memcpy(&any, &pattern, sizeof any);
    const double ordinary = std::pow(10.0, power(random));
    // Seventeen significant digits bring back any finite double exactly; the shorter formats give
    // the rounded texts that files tend to hold.
    for (const char* format : {"%.17g", "%.6f", "%.4f", "%.3e", "%.10g"}) {
      for (const double value : {any, ordinary}) {
        char number[400];
        std::snprintf(number, sizeof number, format, value);
        written.emplace_back(number);
      }
    }
  }
  std::vector<const char*> all(std::begin(texts), std::end(texts));
  // Pointers are taken only once the vector is complete: growing it moves its strings, and a short
  // string may keep its characters inside the moved object.
  for (const std::string& number : written) all.push_back(number.c_str());
  for (const char* text : all) {
    SCOPED_TRACE(text);
    char* expectedEnd = nullptr;
    const double expected = std::strtod(text, &expectedEnd);
    char* end = nullptr;
    const double value = parseDouble(text, &end);
    EXPECT_EQ(end - text, expectedEnd - text);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      // Bytes are compared because == holds 0.0 and -0.0 equal, and the sign of "-0" must be kept.
      // NaNs are handled above, as their bits may differ.
      EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;
    }
  }
}

TEST(UrlCoding, EncodeAndDecode) {
  // Hex digits are written in lower case but read in either. Decoding leaves "+" as it is, and
  // also a "%" without two hex digits after it, as in "%zz" and "%4".
  EXPECT_EQ(urlEncode("a b/c_D9"), "a%20b%2fc_D9");
  EXPECT_EQ(urlEncode("\xe9-."), "%e9%2d%2e");
  EXPECT_EQ(urlDecode("a%20b%2Fc+%zz%4"), "a b/c+%zz%4");
  EXPECT_EQ(urlDecode(urlEncode("x=1&y=\"<>\"")), "x=1&y=\"<>\"");
}

// Nothing from outside can start a log line of its own or leave raw binary
// in it; printable text and valid UTF-8 pass as they are.
TEST(ControlCharacters, EscapedForLogsAndPages) {
  // The text with a zero byte is given its length, 10, because a view made from the literal alone
  // would end at that byte. Bytes that do not form valid UTF-8 are escaped one by one.
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain text, 100% <ok>", "plain text, 100% <ok>"},
      {"a\r\nError [M00001] forged", "a\\r\\nError [M00001] forged"},
      {"tab\there", "tab\\there"},
      {std::string_view("nul\0bell\a\x7f", 10), "nul\\x00bell\\x07\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A gzip stream's first bytes; a lone lead byte; an overlong "/"; a surrogate.
      {"\x1f\x8b\x08", "\\x1f\\x8b\\x08"},
      {"end\xc3", "end\\xc3"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.text;
  }
}

TEST(HtmlEscape, AmpersandsAndMarkup) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">&amp; & </a>", false),
            "&lt;a href=&quot;x&quot;&gt;&amp; &amp; &lt;/a&gt;");
  // With true the ampersand of an existing entity is escaped again, so "&amp;" becomes
  // "&amp;amp;"; with false such an entity is kept and only the lone ampersand changes.
  EXPECT_EQ(htmlEscape("&amp; &", true), "&amp;amp; &amp;");
  EXPECT_EQ(escapeAngleBrackets("<b>&</b>"), "&lt;b&gt;&&lt;/b&gt;");
}

// A page's text for a command-line client.
TEST(HtmlEscape, PlainTextDropsTagsAndDecodesEntities) {
  // A line break becomes a space, but not a second one after a space, and none is left at the end.
  // An unclosed tag takes the rest of the text with it, and an unknown entity stays as written.
  const struct {
    const char* html;
    const char* plain;
  } cases[] = {
      {"a<BR>b", "a b"},
      {"a <br>b<br/>", "a b"},
      {"<b>bold</b> &lt;x&gt; &amp;&quot;&#39;", "bold <x> &\"'"},
      {"see <a href=\"../x?a=1&amp;b=2\">login</a>", "see login"},
      {"unclosed <tag", "unclosed"},
      {"&unknown;", "&unknown;"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToPlainText(c.html), c.plain) << c.html;
}

TEST(HtmlEscape, HeapTextIsReplaced) {
  char* text = static_cast<char*>(std::malloc(4));
  std::strcpy(text, "<b>");
  // The pointer is passed by address because the text outgrows its block: "<b>" needs 4 bytes with
  // its end, "&lt;b&gt;" needs 10. The caller still owns the result and releases it with free, so
  // the text must come from malloc.
  escapeAngleBrackets(&text);
  EXPECT_STREQ(text, "&lt;b&gt;");
  std::free(text);
  char* none = nullptr;
  escapeAngleBrackets(&none);
  EXPECT_EQ(none, nullptr);
}

TEST(CopyWithoutAngleBrackets, KeepsAtMostSizeLessTwo) {
  char buffer[6];
  // Of the seven characters left without brackets, a buffer of 6 keeps 6 - 2 = 4. A size of 1 has
  // room for the terminator only.
  copyWithoutAngleBrackets("<a>bcdefg", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abcd");
  copyWithoutAngleBrackets("x", buffer, 1);
  EXPECT_STREQ(buffer, "");
}

TEST(CaseInsensitive, Comparisons) {
  EXPECT_EQ(kx_stricmp("Korvex", "kORVEX"), 0);
  EXPECT_LT(kx_stricmp("abc", "ABD"), 0);
  EXPECT_GT(kx_stricmp("abcd", "ABC"), 0);
  struct Case {
    const char* text;
    const char* prefix;
    std::size_t n;
    int result;
  };
  // All n characters must be there for a match: "abc" against "ABC" with n = 5 gives -1 although
  // the texts agree to their ends. With n = 0 nothing is compared and the result is 0.
  const Case kCases[] = {{"Content-Type: x", "content-type:", 13, 0},
                         {"abc", "ABC", 5, -1},
                         {"ab", "abc", 3, -1},
                         {"abc", "abd", 3, -1},
                         {"abc", "xyz", 0, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(kx_strnicmp(c.text, c.prefix, c.n), c.result) << c.text << " " << c.prefix;
  }
}

TEST(LineScanning, BlankLinesAndLineEnds) {
  // The check ends at the line end, so the "x" on the next line does not matter; the control
  // character 0x1a counts as blank.
  EXPECT_TRUE(isBlankLine(" \t\x1a\r\nx"));
  EXPECT_TRUE(isBlankLine(""));
  EXPECT_FALSE(isBlankLine(" x"));
  struct Case {
    const char* text;
    std::optional<std::size_t> next;  // offset of the result
  };
  // "\r\n" and "\n\r" each count as one line end, but "\n\n" is two, so the result there is offset
  // 2, the empty second line. A line end with nothing after it gives null, as no line follows.
  const Case kCases[] = {{"a\r\nb", 3}, {"a\n\rb", 3},           {"a\n\nb", 2},
                         {"a\rb", 2},   {"a\r\n", std::nullopt}, {"abc", std::nullopt}};
  for (const Case& c : kCases) {
    const char* next = nextLine(c.text);
    if (c.next) {
      EXPECT_EQ(next, c.text + *c.next) << c.text;
    } else {
      EXPECT_EQ(next, nullptr) << c.text;
    }
  }
  EXPECT_EQ(nextLine(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Finding, SetsAndLimits) {
  const char* text = "key  = value, more";
  EXPECT_EQ(findAnyOf(text, false, "=,"), text + 5);
  // With true the result moves back over the blanks before the character found: "=" is at 5, and
  // the two spaces before it lead to 3.
  EXPECT_EQ(findAnyOf(text, true, "=,"), text + 3);
  EXPECT_EQ(findAnyOf(" =", true, "="), std::strchr(" =", '=') - 1);
  EXPECT_EQ(findAnyOf(text, false, "#"), nullptr);
  EXPECT_EQ(findAnyOfBefore(text, ",", text + 5), nullptr);
  EXPECT_EQ(findAnyOfBefore(text, ",=", nullptr), text + 5);
  // The limit is exclusive: the comma at offset 12 is missed with a limit of 12 and found with 13.
  // A null limit searches to the end of the text.
  EXPECT_EQ(findCharBefore(text, ',', text + 12), nullptr);
  EXPECT_EQ(findCharBefore(text, ',', text + 13), text + 12);
  EXPECT_EQ(findCharBefore(text, 'v', nullptr), text + 7);
  EXPECT_STREQ(skipChars("  \tx ", " \t"), "x ");
  EXPECT_EQ(skipChars(nullptr, " "), nullptr);
}

TEST(InPlaceEdits, TrimAndReverse) {
  char text[] = "value \t\r\n";
  trimRight(text);
  EXPECT_STREQ(text, "value");
  char pattern[] = "A(B)[C]{D}";
  // With true each bracket is also exchanged for its partner, so the groups still open and close
  // properly after the reversal; with false the characters are only put in reverse order.
  EXPECT_STREQ(reverseString(pattern, true), "{D}[C](B)A");
  char plain[] = "A(B)";
  EXPECT_STREQ(reverseString(plain, false), ")B(A");
}

// The text is taken by value so that nextToken works on a writable copy of its own. Its tokens
// point into that copy, so each is stored as a string before the copy goes.
std::vector<std::string> tokens(std::string text, bool* quotedOut = nullptr) {
  std::vector<std::string> result;
  char* state = nullptr;
  bool quoted = false;
  for (char* token = nextToken(text.data(), &state, &quoted); token != nullptr;
       token = nextToken(nullptr, &state, &quoted)) {
    result.emplace_back(token);
  }
  if (quotedOut != nullptr) *quotedOut = quoted;
  return result;
}

TEST(NextToken, PlainAndQuotedModes) {
  bool quoted = true;
  EXPECT_EQ(tokens("  one, two\t\"three\"  ,,four", &quoted),
            (std::vector<std::string>{"one", "two", "\"three\"", "four"}));
  EXPECT_FALSE(quoted);
  // A text that begins with a quote is read in quoted mode: only closed quoted parts are tokens,
  // commas inside them are kept, and "junk" and the unclosed "open" are dropped. In plain mode, as
  // above, quotes stay part of the token and a run of separators yields no empty ones.
  EXPECT_EQ(tokens(" \"a b\" junk \"c,d\" \"open", &quoted),
            (std::vector<std::string>{"a b", "c,d"}));
  EXPECT_TRUE(quoted);
  EXPECT_TRUE(tokens("   ").empty());
}

TEST(KxStrtok, KeepsItsPositionPerThread) {
  char text[] = "a,,b;c";
  std::vector<std::string> seen;
  // Neighbouring separators are passed over together, so "a,,b" yields no empty token. After the
  // last token a further call with null gives null again.
  for (char* token = kx_strtok(text, ",;"); token != nullptr; token = kx_strtok(nullptr, ",;"))
    seen.emplace_back(token);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(kx_strtok(nullptr, ","), nullptr);
}

}  // namespace
}  // namespace tessolin
