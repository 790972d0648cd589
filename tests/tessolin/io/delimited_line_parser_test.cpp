/*
 * Feeds single lines to the parser and reads the fields and the error text back by index. The
 * table covers splitting into three fields in lenient and strict mode; the tests after it cover
 * reuse of one parser, indexes past the end and sizes of zero. Two rules run through the cases: a
 * run of delimiters counts as one, and a line that fails leaves all its fields empty.
 */
#include "tessolin/io/delimited_line_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessolin {
namespace {

constexpr const char* kBlankTab = " \t";
// Both lines that give this text hold three delimiters, one more than three fields need; in strict
// mode even a trailing blank is one too many.
const std::string kTooMany =
    "Invalid format - too many delimiters in line:3 provided, max 3 expected.";
// The eight characters of "abcdefgh" also report 4, so the figure is the limit that was reached
// and not the length of the value.
const std::string kTooLong = "Invalid format - single element too long:4 provided, max 4 expected.";

struct LineCase {
  const char* name;
  bool strict;
  // Counts the terminator: a size of 4 holds "abc" but not "abcd".
  std::uint32_t fieldSize;
  const char* line;
  const char* delimiters;
  std::vector<std::string> fields;  // all three
  std::string error;
};

class DelimitedLine : public testing::TestWithParam<LineCase> {};

TEST_P(DelimitedLine, SplitsIntoThreeFields) {
  const LineCase& c = GetParam();
  CDelimitedLineParser parser(3, c.fieldSize, true, c.strict);
  parser.parseLine(c.line, c.delimiters);
  std::vector<std::string> fields;
  // With false an empty field comes back as "" and not as null, from which no std::string may be
  // built.
  for (std::uint32_t i = 0; i < 3; ++i) fields.emplace_back(parser.getField(i, false));
  EXPECT_EQ(fields, c.fields);
  EXPECT_EQ(parser.getErrorText(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedLine,
    testing::Values(
        LineCase{
            "TabAndBlank", false, 10000, "100.5\t2000 3", kBlankTab, {"100.5", "2000", "3"}, ""},
        LineCase{
            "TrailingBlankLeavesFields", false, 10000, "1\t2 3 ", kBlankTab, {"1", "2", "3"}, ""},
        LineCase{"FourthValueIgnored", false, 10000, "1 2 3 4", kBlankTab, {"1", "2", "3"}, ""},
        LineCase{"StrictThreeValues", true, 10000, "1 2 3", kBlankTab, {"1", "2", "3"}, ""},
        LineCase{"StrictTrailingBlank", true, 10000, "1\t2 3 ", kBlankTab, {"", "", ""}, kTooMany},
        LineCase{"StrictFourthValue", true, 10000, "1 2 3 4", kBlankTab, {"", "", ""}, kTooMany},
        LineCase{"LeadingBlankLeavesFieldZeroEmpty",
                 false,
                 10000,
                 " 1 2",
                 kBlankTab,
                 {"", "1", "2"},
                 ""},
        LineCase{"LeadingRunCountsAsOne", false, 10000, " \t  1 2", kBlankTab, {"", "1", "2"}, ""},
        LineCase{
            "RunBetweenValuesCountsAsOne", false, 10000, "1  \t 2", kBlankTab, {"1", "2", ""}, ""},
        LineCase{"EmptyLine", false, 10000, "", kBlankTab, {"", "", ""}, ""},
        LineCase{"NoDelimiters", false, 10000, "1 2", "", {"1 2", "", ""}, ""},
        LineCase{"ValueOfSizeMinusOneFits", false, 4, "abc de", kBlankTab, {"abc", "de", ""}, ""},
        LineCase{
            "ValueOfFieldSizeTooLong", false, 4, "1 abcd 2", kBlankTab, {"", "", ""}, kTooLong},
        LineCase{"ValueTooLongStrict", true, 4, "abcdefgh", kBlankTab, {"", "", ""}, kTooLong}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(DelimitedLineParser, EachLineStartsAfresh) {
  CDelimitedLineParser parser(3, 16, false, false);
  parser.parseLine("1 2 3", kBlankTab);
  // One value after three: the fields 1 and 2 of the line before must not show through. A null
  // line below clears the fields in the same way.
  parser.parseLine("4", kBlankTab);
  EXPECT_STREQ(parser.getField(0, false), "4");
  EXPECT_STREQ(parser.getField(1, false), "");
  EXPECT_EQ(parser.getField(1, true), nullptr) << "empty fields hidden on request";

  parser.parseLine(nullptr, kBlankTab);
  EXPECT_EQ(parser.getField(0, true), nullptr);
}

TEST(DelimitedLineParser, FieldPastTheLastIsNullWithError) {
  CDelimitedLineParser quiet(3, 16, false, false);
  quiet.parseLine("1 2 3", kBlankTab);
  EXPECT_EQ(quiet.getField(3, false), nullptr);
  EXPECT_EQ(quiet.getErrorText(), "") << "errors are written only when kept";

  CDelimitedLineParser keeping(3, 16, true, false);
  // Nothing has been parsed yet, so the error comes from the index check alone.
  EXPECT_EQ(keeping.getField(3, false), nullptr);
  EXPECT_EQ(keeping.getErrorText(), "Cannot get buffer at index 3");
}

TEST(DelimitedLineParser, DegenerateSizesHoldNothing) {
  // A size of 0 has no room even for a terminator, yet a field inside the range still reads as "".
  CDelimitedLineParser noRoom(2, 0, true, false);
  noRoom.parseLine("1 2", kBlankTab);
  EXPECT_STREQ(noRoom.getField(0, false), "");
  EXPECT_EQ(noRoom.getErrorText(),
            "Invalid format - single element too long:0 provided, max 0 expected.");

  // With no fields at all, index 0 is already past the end and gives null.
  CDelimitedLineParser noFields(0, 16, true, true);
  noFields.parseLine("1", kBlankTab);
  EXPECT_EQ(noFields.getField(0, false), nullptr);
}

}  // namespace
}  // namespace tessolin
