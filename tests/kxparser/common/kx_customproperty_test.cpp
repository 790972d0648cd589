/*
 * Checks how kx_customproperty splits configuration lines into name, delimiter and value, edits
 * them and joins them again. addRawLine stores one entry per line, including comments and empty
 * lines, and lineAt rebuilds the text from the three parts. Because an entry carries its own
 * delimiter, a changed value leaves the spacing of its line alone. The default delimiter matters
 * for entries that have none yet. Parsing and uncommenting are driven by tables, the other
 * operations by single tests.
 */
#include "kxparser/common/kx_customproperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolin {
namespace {

// A line without a property, a comment or a blank one, has an empty name and delimiter, and a
// comment's text sits in the value.
struct RawLineCase {
  const char* line;
  const char* name;
  const char* delimiter;
  const char* value;
};

class RawLine : public testing::TestWithParam<RawLineCase> {};

TEST_P(RawLine, SplitsIntoNameDelimiterAndValue) {
  const RawLineCase& c = GetParam();
  kx_customproperty property;
  property.addRawLine(c.line);
  // Even an empty line yields an entry. Without it, writing the entries back would lose the blank
  // lines of a file.
  ASSERT_EQ(property.propertyCount(), 1);
  EXPECT_EQ(property.nameAt(0), c.name);
  EXPECT_EQ(property.delimiterAt(0), c.delimiter);
  EXPECT_EQ(property.valueAt(0), c.value);
}

// The delimiter is the whole run between name and value: "Name : a b: c" splits at " : ", and the
// later ": " stays in the value. Leading blanks are dropped, and so is a closing CR LF, but blanks
// at the end of a value are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, RawLine,
    testing::Values(RawLineCase{"Title:Trypsin", "Title", ":", "Trypsin"},
                    RawLineCase{"  MaxJobs  4", "MaxJobs", "  ", "4"},
                    RawLineCase{"Name : a b: c", "Name", " : ", "a b: c"},
                    RawLineCase{"#comment", "", "", "#comment"},
                    RawLineCase{"\t# indented comment ", "", "", "# indented comment "},
                    RawLineCase{"Enabled", "Enabled", "", ""}, RawLineCase{"   \t ", "", "", ""},
                    RawLineCase{"Key\tvalue with blank \r\n", "Key", "\t", "value with blank "},
                    RawLineCase{"", "", "", ""}));

TEST(CustomProperty, WritesBackEveryLineAsRead) {
  // None of these lines starts with blanks, since parsing drops those and they could not be
  // written back.
  const std::vector<std::string> lines = {"# leading comment", "MaxJobs  4", "",
                                          "Name : a b: c",     "Enabled",    "Path\t../data/x y"};
  kx_customproperty property;
  for (const std::string& line : lines) property.addRawLine(line.c_str());
  ASSERT_EQ(property.propertyCount(), static_cast<int>(lines.size()));
  for (int i = 0; i < property.propertyCount(); ++i) EXPECT_EQ(property.lineAt(i), lines[i]);
}

TEST(CustomProperty, SetValueKeepsPlaceOrAppendsWithDefaultDelimiter) {
  kx_customproperty property;
  property.setDefaultDelimiter(":");
  property.addRawLine("A  1");
  property.addRawLine("B 2");
  // The name is found without regard to case and keeps its stored spelling. A string literal
  // converts to bool in preference to std::string, so with only those two overloads the result
  // would be "A  1", not "A  10".
  property.setValue("a", "10");
  property.setValue("C", "3");
  EXPECT_EQ(property.lineAt(0), "A  10");
  EXPECT_EQ(property.lineAt(2), "C:3");
  EXPECT_EQ(property.valueOf("c"), "3");
  // An absent name reads as an empty string, just like the value of a bare name; findIndex returns
  // -1 and so tells the two apart.
  EXPECT_EQ(property.valueOf("missing"), "");
}

TEST(CustomProperty, SetValueAtGivesBareNamesADelimiterButNotComments) {
  kx_customproperty property;
  property.addRawLine("Enabled");
  property.addRawLine("# note");
  // A bare name has an empty delimiter, so joining without a new one would give "Enabled1". The
  // comment has no name, and its value is the whole line.
  property.setValueAt(0, "1");
  property.setValueAt(1, "# changed");
  EXPECT_EQ(property.lineAt(0), "Enabled 1");
  EXPECT_EQ(property.lineAt(1), "# changed");
}

TEST(CustomProperty, FindIndexIgnoresCaseAndStartsWhereAsked) {
  kx_customproperty property;
  property.addRawLine("MaxJobs 4");
  property.addRawLine("MAXJOBS 5");
  EXPECT_EQ(property.findIndex("maxjobs", 0), 0);
  EXPECT_EQ(property.findIndex("maxjobs", 1), 1);
  // The start index is included in the search, and one past the last entry is allowed.
  EXPECT_EQ(property.findIndex("maxjobs", 2), -1);
}

TEST(CustomProperty, RemoveByPrefixAndByNameKeepTheOthersInOrder) {
  kx_customproperty property;
  for (const char* line : {"taxonomy_1 a", "Taxonomies b", "TAXONOMY_22 c", "Other d"}) {
    property.addRawLine(line);
  }
  // "Taxonomies" stays because it differs from the prefix at the eighth letter.
  property.removeByPrefix("Taxonomy_");
  ASSERT_EQ(property.propertyCount(), 2);
  EXPECT_EQ(property.nameAt(0), "Taxonomies");
  EXPECT_EQ(property.nameAt(1), "Other");
  property.removeByName("OTHER");
  ASSERT_EQ(property.propertyCount(), 1);
  // An empty prefix matches whatever name is left, so this empties the list.
  property.removeByPrefix("");
  EXPECT_EQ(property.propertyCount(), 0);
}

TEST(CustomProperty, AddAtFrontShiftsTheOthersInOrder) {
  kx_customproperty property;
  for (const char* line : {"A 1", "B 2", "C 3"}) property.addRawLine(line);
  property.addProperty("Z", "0", "=", true);
  ASSERT_EQ(property.propertyCount(), 4);
  EXPECT_EQ(property.lineAt(0), "Z=0");
  EXPECT_EQ(property.nameAt(1), "A");
  EXPECT_EQ(property.nameAt(3), "C");
}

TEST(CustomProperty, AssignFromCopiesEverythingAndSelfAssignmentChangesNothing) {
  kx_customproperty source;
  source.addRawLine("A 1");
  source.setDefaultDelimiter("\t");
  source.setLeadingComments("# before\n");
  kx_customproperty copy;
  copy.addRawLine("Old 0");
  copy.assignFrom(source);
  EXPECT_EQ(copy.propertyCount(), 1);
  EXPECT_EQ(copy.lineAt(0), "A 1");
  EXPECT_EQ(copy.defaultDelimiter(), "\t");
  EXPECT_EQ(copy.leadingComments(), "# before\n");
  // An assignment that first cleared its target would lose everything here, since source and
  // target are the same object.
  copy.assignFrom(copy);
  EXPECT_EQ(copy.lineAt(0), "A 1");

  // Clearing also resets the default delimiter to a blank and drops the leading comments, so both
  // have to be set again afterwards.
  copy.clearProperties();
  EXPECT_EQ(copy.propertyCount(), 0);
  EXPECT_EQ(copy.defaultDelimiter(), " ");
  EXPECT_EQ(copy.leadingComments(), "");
}

struct UncommentCase {
  const char* value;
  const char* delimiter;  // null: the default one, a blank
  bool found;
  const char* name;
  const char* newDelimiter;
  const char* newValue;
};

class Uncomment : public testing::TestWithParam<UncommentCase> {};

TEST_P(Uncomment, TurnsACommentedLineIntoAProperty) {
  const UncommentCase& c = GetParam();
  kx_customproperty property;
  property.addRawLine(c.value);
  EXPECT_EQ(property.uncommentAt(0, c.delimiter), c.found);
  EXPECT_EQ(property.nameAt(0), c.name);
  EXPECT_EQ(property.delimiterAt(0), c.newDelimiter);
  EXPECT_EQ(property.valueAt(0), c.newValue);
}

// Leading number signs and blanks are stripped before the search for the delimiter: "## key=a b"
// becomes key, "=" and "a b". If the delimiter does not occur, the call returns false and the
// entry remains the comment it was.
INSTANTIATE_TEST_SUITE_P(
    Lines, Uncomment,
    testing::Values(UncommentCase{"#\t key value", nullptr, true, "key", " ", "value"},
                    UncommentCase{"## key=a b", "=", true, "key", "=", "a b"},
                    UncommentCase{"#\t key value", "=", false, "", "", "#\t key value"},
                    UncommentCase{"#lonely", nullptr, false, "", "", "#lonely"}));

TEST(CustomProperty, BoolAndNumberValuesKeepAPresentKeysDelimiter) {
  kx_customproperty property;
  property.addRawLine("Enabled:\t0");
  // A bool is stored as 1 or 0, and the two-character delimiter ":\t" of the present entry is
  // kept.
  property.setValue("enabled", true);
  property.setValue("Threads", 12u);
  property.setValue("Fork", false);
  ASSERT_EQ(property.propertyCount(), 3);
  EXPECT_EQ(property.lineAt(0), "Enabled:\t1");
  EXPECT_EQ(property.lineAt(1), "Threads 12");
  EXPECT_EQ(property.lineAt(2), "Fork 0");
}

}  // namespace
}  // namespace tessolin
