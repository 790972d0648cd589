/*
 * Checks small text helpers, the switch to a locale with a decimal point, and the short MD5 text.
 * Most tests run a table of inputs and expected results through one function, with the edge cases
 * among the rows. The locale test depends on order: it notes the thread's locale, switches, and
 * compares again after each restore.
 */
#include "kxparser/common/kx_parserutils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tessolin::kx_parserutils {
namespace {

TEST(KxParserUtils, EscapeSpaces) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"C:/Program Files/x.xsd", "C:/Program%20Files/x.xsd"},
      {"a  b ", "a%20%20b%20"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escapeSpaces(text), expected) << text;
}

TEST(KxParserUtils, SplitFieldsKeepsEmptyFields) {
  using Fields = std::vector<std::string>;
  // The field count is the number of separators plus one, so an empty line still gives one empty
  // field.
  const std::pair<const char*, Fields> cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\t\tb", {"a", "", "b"}},
      {"a\t", {"a", ""}},
      {"\ta", {"", "a"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(splitFields(line, '\t'), expected) << line;
}

TEST(KxParserUtils, TextBetweenMarkers) {
  // The text lies between the last opening and the last closing marker: "a (b (c) d)" gives "c)
  // d". A missing marker, or a close before the open, gives an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"DSS (K)", "K"},
      {"Xlink (N-term) (KSTY)", "KSTY"},
      {"a (b (c) d)", "c) d"},
      {"no close (", ""},
      {"close only)", ""},
      {")(", ""},
      {"()", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(textBetweenMarkers(text, "(", ")"), expected) << text;
  }
}

TEST(KxParserUtils, NumericPrefix) {
  // Digits, signs, the point and white space are kept up to the first other character. An exponent
  // is therefore cut off, and "-1.5e3" yields "-1.5".
  const std::pair<const char*, const char*> cases[] = {
      {"12.5 Da", "12.5 "}, {"Da 12", ""}, {"-1.5e3", "-1.5"}, {"+\t7x", "+\t7"}, {"", ""}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(numericPrefix(text), expected) << text;
  EXPECT_EQ(numericPrefix(nullptr), "");
}

TEST(KxParserUtils, DigitValue) {
  // Letters continue after 9, so W is 10 + 22 = 32. From X on, and for lowercase, the result is 0,
  // which callers cannot tell from the digit 0.
  const std::pair<char, int> cases[] = {{'0', 0},  {'1', 1}, {'9', 9}, {'A', 10},
                                        {'W', 32}, {'X', 0}, {'a', 0}, {' ', 0}};
  for (const auto& [c, value] : cases) EXPECT_EQ(digitValue(c), value) << c;
}

TEST(KxParserUtils, NumbersUseADecimalPointWhileSwitched) {
  // uselocale with a zero argument asks for the calling thread's locale without changing it.
  const locale_t before = uselocale(static_cast<locale_t>(0));
  SavedLocale* saved = setEnglishLocale();
  ASSERT_NE(saved, nullptr);
  EXPECT_STREQ(localeconv()->decimal_point, ".");
  EXPECT_DOUBLE_EQ(std::strtod("12.5", nullptr), 12.5);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 0.25);
  EXPECT_STREQ(text, "0.25");
  // The switch must be per thread. A new thread starts with the global locale, and a process-wide
  // change would disturb number formatting elsewhere.
  std::thread([&] {
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE)
        << "other threads are untouched";
  }).join();
  restoreLocale(saved);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), before);
  // Restoring null must be harmless, and the check below shows that the thread's locale is still
  // the old one.
  restoreLocale(nullptr);
  {
    // The scope object switches on construction and restores on destruction, hence the extra
    // braces.
    CLocaleScope scope;
    EXPECT_NE(uselocale(static_cast<locale_t>(0)), before);
  }
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), before);
}

TEST(KxParserUtils, ComputerNameIsKnown) { EXPECT_FALSE(computerName().empty()); }

TEST(KxParserUtils, Md5Text) {
  EXPECT_EQ(md5Text("abc", true), "saavbgb42jh3bvuwh56sryl7oi");
  EXPECT_EQ(md5Text("abc", false), "kAFQmDzST7DWlj99KOF_cg");
  // An empty text stays empty here and does not become the digest of an empty message.
  EXPECT_EQ(md5Text("", true), "");
  EXPECT_EQ(md5Text("", false), "");
}

}  // namespace
}  // namespace tessolin::kx_parserutils
