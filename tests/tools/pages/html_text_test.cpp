#include "pages/html_text.h"

#include <gtest/gtest.h>

#include "pages/cgi_request.h"

namespace korvex::pages {
namespace {

// Texts from files and requests must come out unable to open markup, close
// an attribute or carry control bytes.
TEST(HtmlText, EscapesEveryMarkupCharacter) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b", "a&amp;b"},
      {"\"quoted\" and 'single'", "&quot;quoted&quot; and &#39;single&#39;"},
      {"x\" onmouseover=\"y", "x&quot; onmouseover=&quot;y"},
      {"line\nbreak\ttab", "line\nbreak\ttab"},
      {"nul\x01"
       "bell",
       "nul\xEF\xBF\xBD"
       "bell"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHtml(c.text), c.escaped) << c.text;
  EXPECT_EQ(escapeHtml(std::string_view("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
}

// A long text keeps its first bytes, never half a character, and says it
// was cut; a short one is only escaped.
TEST(HtmlText, ShortenedTextKeepsWholeCharactersAndMarksTheCut) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"short <b>", 20, "short &lt;b&gt;"},
      {std::string(3000000, 'd'), 5, "ddddd&hellip;"},
      {"ab\xC3\xA9" "cd", 3, "ab&hellip;"},  // the limit falls inside the e acute
      {"ab\xC3\xA9" "cd", 4, "ab\xC3\xA9" "&hellip;"},
      {"<<<<", 2, "&lt;&lt;&hellip;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeHtmlShortened(c.text, c.limit), c.shown) << c.text.substr(0, 20);
  }
}

TEST(HtmlText, UrlEncodingRoundTripsThroughFormDecoding) {
  for (const char* text : {"../data/20260101/F000001.dat", "a b&c=d#e?f", "100%", "\xC3\xA9+"}) {
    EXPECT_EQ(formDecode(urlEncode(text)), text) << text;
  }
  EXPECT_EQ(urlEncode("a b&c"), "a%20b%26c");
  EXPECT_EQ(formDecode("a+b%2"), "a b%2");
  EXPECT_EQ(formDecode("%zz%41"), "%zzA");
}

// The first value of a parameter wins, so a second one cannot override a
// value already checked; numbers outside their range fall back.
TEST(CgiRequest, KeepsFirstValuesAndBoundsNumbers) {
  const CgiRequest request(
      "file=..%2Fdata%2Fa.dat&file=%2Fetc%2Fpasswd&query=7&rank=x&fdr=99&"
      "empty=&flag&fdr2=0.5");
  EXPECT_EQ(request.get("file"), "../data/a.dat");
  EXPECT_EQ(request.getInt("query", 0, 1, 100), 7);
  EXPECT_EQ(request.getInt("rank", 3, 1, 100), 3);
  EXPECT_EQ(request.getDouble("fdr", -1, 0.001, 50), -1);
  EXPECT_EQ(request.getDouble("fdr2", -1, 0.001, 50), 0.5);
  EXPECT_TRUE(request.has("flag"));
  EXPECT_EQ(request.get("empty"), "");
  EXPECT_EQ(request.get("missing"), "");
}

}  // namespace
}  // namespace korvex::pages
