/*
 * Checks the route from a caller's values to the finished message text. Each C++ type maps to an
 * argument kind, the kinds are matched against the directives of a format, and the formatter then
 * prints the values, escaping them for a browser if asked. Every row of the engine's message table
 * is put through the matching step as well. Over-long arguments are cut beforehand, so that the
 * text stays within its limit.
 */
#include "tessolin/messages/engine_message_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tessolin/messages/engine_messages.h"

namespace tessolin {
namespace {

using Kind = ReportArgumentKind;

std::string format(std::string_view text, std::vector<ReportArgument> args,
                   MessageTextStyle style = MessageTextStyle::kPlain) {
  return formatMessageText(text, args, style);
}

TEST(ReportArgumentKind, OfCallerTypes) {
  static_assert(reportArgumentKind<const char*>() == Kind::kText);
  static_assert(reportArgumentKind<char[4]>() == Kind::kText);
  static_assert(reportArgumentKind<std::string>() == Kind::kText);
  static_assert(reportArgumentKind<std::string_view>() == Kind::kText);
  static_assert(reportArgumentKind<int>() == Kind::kInteger);
  static_assert(reportArgumentKind<std::uint64_t>() == Kind::kInteger);
  static_assert(reportArgumentKind<char>() == Kind::kCharacter);
  static_assert(reportArgumentKind<double>() == Kind::kReal);
  static_assert(reportArgumentKind<float>() == Kind::kReal);
  // A bool is refused although it is an integral type in C++, so callers must convert it first.
  static_assert(reportArgumentKind<bool>() == Kind::kUnsupported);
  static_assert(reportArgumentKind<std::nullptr_t>() == Kind::kUnsupported);
  static_assert(reportArgumentKind<std::vector<int>>() == Kind::kUnsupported);
}

TEST(ArgumentsFit, MatchesKindsToDirectives) {
  struct Case {
    const char* format;
    std::vector<Kind> kinds;
    bool fits;
  };
  // The fit is strict in number and kind: a surplus argument fails, and %.0f does not take an
  // integer. The one leniency shown is that %c takes an integer as well as a character. %% uses up
  // no argument, and %ld is refused even with an integer because of its length modifier.
  const Case kCases[] = {
      {"plain", {}, true},
      {"plain", {Kind::kInteger}, false},
      {"%s at %d", {Kind::kText, Kind::kInteger}, true},
      {"%s at %d", {Kind::kInteger, Kind::kText}, false},
      {"%s at %d", {Kind::kText}, false},
      {"%-8s%c%c", {Kind::kText, Kind::kCharacter, Kind::kInteger}, true},
      {"%.0f %.3f %g", {Kind::kReal, Kind::kReal, Kind::kReal}, true},
      {"%.0f", {Kind::kInteger}, false},
      {"%u %08x %d%%", {Kind::kInteger, Kind::kInteger, Kind::kInteger}, true},
      {"%ld", {Kind::kInteger}, false},
      {"%n", {}, false},
      {"100%", {}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(message_format::argumentsFit(c.format, c.kinds), c.fits) << c.format;
  }
}

// The kinds a caller passes for each directive of a row.
std::vector<Kind> kindsOf(std::string_view text) {
  std::vector<Kind> kinds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    const auto directive = message_format::parseDirective(text, i);
    switch (directive.conversion) {
      case 's':
        kinds.push_back(Kind::kText);
        break;
      case 'c':
        kinds.push_back(Kind::kCharacter);
        break;
      case 'f':
      case 'g':
      case 'G':
      case 'e':
      case 'E':
        kinds.push_back(Kind::kReal);
        break;
      case '%':
        break;
      default:
        kinds.push_back(Kind::kInteger);
    }
    // The end lies one past the directive and the loop adds one, so step back by one. In "%d%%"
    // the second directive starts at 2 and ends at 4; i becomes 3, then 4, and the last % is not
    // taken for a new directive.
    i = directive.end - 1;
  }
  return kinds;
}

TEST(ArgumentsFit, EveryRowTakesArgumentsCallersCanPass) {
  for (const EngineMessage& row : engineMessages()) {
    SCOPED_TRACE(row.number);
    // kFormats is indexed by message number and must repeat the text of the table row, so a
    // changed format has to be changed in both.
    EXPECT_STREQ(message_format::kFormats[row.number], row.format);
    // The kinds come from the format itself, so a failure here points to a directive that
    // argumentsFit does not accept.
    EXPECT_TRUE(message_format::argumentsFit(row.format, kindsOf(row.format))) << row.format;
  }
}

TEST(FormatMessageText, Conversions) {
  // The int -1 prints under %u at its own 32-bit width, as 4294967295, not widened to 64 bits. 2.5
  // is an exact tie, which %.0f rounds to the even 2.
  EXPECT_EQ(format("%s|%-8s|%d|%5d|%u|%08x|%X|%c|%.3f|%.0f|%g|%d%%",
                   {"a", "b", -4, 12, -1, 255u, 171, 'z', 1.23456, 2.5, 0.5, 7}),
            "a|b       |-4|   12|4294967295|000000ff|AB|z|1.235|2|0.5|7%");
  // 64-bit values print whole.
  EXPECT_EQ(format("%d %u", {std::int64_t{1} << 40, std::uint64_t{1} << 63}),
            "1099511627776 9223372036854775808");
  // A typed pointer is needed: a bare nullptr has the unsupported kind, not text.
  const char* nothing = nullptr;
  EXPECT_EQ(format("[%s]", {nothing}), "[(null)]");
}

TEST(FormatMessageText, MisfitsShowAndNothingIsReadWrongly) {
  // Each directive is judged against the argument at its own place; both are of the wrong kind
  // here, so neither value is printed.
  EXPECT_EQ(format("%d and %s", {"text", 5}), "(?) and (?)");
  EXPECT_EQ(format("%s %s", {"one"}), "one (?)");
  // Surplus arguments are dropped without a mark, although argumentsFit refuses them.
  EXPECT_EQ(format("%s", {"one", "two"}), "one");
  // An invalid directive is copied as it stands.
  EXPECT_EQ(format("100%", {}), "100%");
  EXPECT_EQ(format("%ld", {5}), "%ld");
}

TEST(FormatMessageText, BrowserStyleEscapesArgumentsOnly) {
  using enum MessageTextStyle;
  EXPECT_EQ(format("<B>%s</B> is wrong", {"<i>&\""}, kBrowser),
            "<B>&lt;i&gt;&amp;&quot;</B> is wrong");
  EXPECT_EQ(format("<B>%s</B> is wrong", {"<i>"}, kPlain), "<B><i></B> is wrong");
  // Inside a tag an argument is part of an address.
  EXPECT_EQ(format("<a href=\"login.pl?referer=%s\">login</a> %s", {"a b/c", "<x>"}, kBrowser),
            "<a href=\"login.pl?referer=a%20b%2fc\">login</a> &lt;x&gt;");
  // Characters are escaped like text, since a lone '<' could open a tag too.
  EXPECT_EQ(format("value %c %d", {'<', 5}, kBrowser), "value &lt; 5");
}

// Angle brackets of a format that open no tag the formats use are text: the
// browser shows them and what they enclose, escaped, not encoded.
TEST(FormatMessageText, BrowserStyleShowsAngleBracketsThatAreText) {
  using enum MessageTextStyle;
  // The first case has its argument between brackets that are no tag, so it gets HTML escapes
  // where an argument inside a real tag would be percent-encoded. <BR> and <b> are recognised in
  // either letter case and pass through unchanged.
  const struct {
    const char* format;
    const char* argument;
    const char* page;
  } cases[] = {
      {"the Data URL <%s>. Error", "http://a/b?c=<d>&e",
       "the Data URL &lt;http://a/b?c=&lt;d&gt;&amp;e&gt;. Error"},
      {"Internal error in <TWO> - set to %s", "x", "Internal error in &lt;TWO&gt; - set to x"},
      {"Tolerance <= 0.0 at %s", "y", "Tolerance &lt;= 0.0 at y"},
      {"<BR>fine <b>%s</b><br>", "z", "<BR>fine <b>z</b><br>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.format, {c.argument}, kBrowser), c.page) << c.format;
    EXPECT_EQ(format(c.format, {c.argument}, kPlain).find("&lt;"), std::string::npos);
  }
}

TEST(CutLongArguments, SharesTheRoomAndMarksCuts) {
  const std::string shortText(100, 's');
  const std::string longText(8000, 'l');
  std::vector<ReportArgument> args = {ReportArgument(shortText), ReportArgument(7),
                                      ReportArgument(longText)};
  std::vector<std::string> storage;
  // The arguments are replaced in place. The storage is declared outside the call so that it is
  // still alive when the text is formatted below.
  ASSERT_TRUE(cutLongArguments("%s %d %s", args, storage));
  EXPECT_EQ(args[0].text(), shortText);
  EXPECT_TRUE(args[2].text().ends_with(kCutMarker));
  const std::string text = formatMessageText("%s %d %s", args, MessageTextStyle::kPlain);
  EXPECT_LE(text.size(), kMaxMessageTextLength);
  // The lower bound keeps the cut from being wasteful: fewer than 100 characters of the room may
  // stay unused.
  EXPECT_GT(text.size(), kMaxMessageTextLength - 100);

  std::vector<ReportArgument> fits = {ReportArgument(shortText)};
  // False means that nothing was cut and the arguments are as they were.
  EXPECT_FALSE(cutLongArguments("%s", fits, storage));
  EXPECT_EQ(fits[0].text(), shortText);
}

}  // namespace
}  // namespace tessolin
