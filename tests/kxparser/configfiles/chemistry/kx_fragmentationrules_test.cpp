// Instruments built in memory: the rule table, the rule lines and the checks
// that decide whether an instrument is usable.

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"

namespace tessolin {
namespace {

// Only sets the title and the flags. The mass limits stay as constructed and validate is not run,
// so a test can build an unusable instrument on purpose.
kx_fragmentationrules instrument(const char* title, const std::vector<int>& rules) {
  kx_fragmentationrules result;
  result.setTitle(title);
  for (int rule : rules) result.setSeriesUsed(rule, true);
  return result;
}

// Probes the rule numbers in rising order, so the result is sorted whatever order the flags were
// set in. Expected lists have to be written in ascending order.
std::vector<int> usedRules(const kx_fragmentationrules& rules) {
  std::vector<int> result;
  for (int rule = 1; rule <= kx_fragmentationrules::kNumberOfRules; ++rule) {
    if (rules.isSeriesUsed(rule)) result.push_back(rule);
  }
  return result;
}

TEST(FragmentationRules, SeriesTable) {
  struct Case {
    int rule;
    const char* name;
    const char* description;
    bool main;
    bool loss;
  };
  // Rules 0 and 26 lie just outside the table at either end and must give an empty name and the
  // text "Invalid series" instead of reading past it. Loss series such as 6 and 10 count as main
  // series too, while the rows for charge, immonium and internal fragments are neither.
  const Case cases[] = {
      {0, "", "Invalid series", false, false},
      {1, "1+", "singly charged fragments", false, false},
      {4, "immonium", "immonium", false, false},
      {5, "a", "a series", true, false},
      {6, "a*", "a - NH3 if a significant and fragment includes RKNQ", true, true},
      {10, "b0", "b - H2O if b significant and fragment includes STED", true, true},
      {16, "z", "z series", true, false},
      {17, "yb", "internal yb > min internal mass and < max internal mass", false, false},
      {20, "y must be highest score", "y or y++ must be highest scoring series", false, false},
      {21, "z+1", "z+1 series", true, false},
      {24, "w", "w and w' series", false, false},
      {25, "z+2", "z+2 series", true, false},
      {26, "", "Invalid series", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_fragmentationrules::getSeriesName(c.rule), c.name) << c.rule;
    EXPECT_EQ(kx_fragmentationrules::getSeriesDescription(c.rule), c.description) << c.rule;
    EXPECT_EQ(kx_fragmentationrules::isMainSeries(c.rule), c.main) << c.rule;
    EXPECT_EQ(kx_fragmentationrules::isLossSeries(c.rule), c.loss) << c.rule;
  }
  // The series range from 4 to 25 also holds rules that are not main series, such as 4, 17 and 20,
  // so lying in the range does not make a rule a main series.
  EXPECT_EQ(kx_fragmentationrules::getMinSeriesRule(), 4);
  EXPECT_EQ(kx_fragmentationrules::getMaxSeriesRule(), 25);
}

TEST(FragmentationRules, RuleLinesFollowTheFlags) {
  kx_fragmentationrules rules = instrument("ESI-TRAP", {1, 8, 3});
  // The named setter and setSeriesUsed work on the same flag: this clears rule 3, which
  // instrument() has just set, and its rule line has to go as well.
  rules.setCharge2PlusIf3Plus(false);
  // Numbers outside the table are ignored on setting and read as false, so neither this call nor
  // the next may add a flag or a line.
  rules.setSeriesUsed(0, true);
  rules.setSeriesUsed(26, true);
  EXPECT_EQ(usedRules(rules), (std::vector<int>{1, 8}));
  EXPECT_TRUE(rules.isCharge1Plus());
  EXPECT_FALSE(rules.isSeriesUsed(-1));
  // One title line plus one line for each of the two flags still set. The lines follow the rule
  // numbers, and the text after the # is the series description.
  ASSERT_EQ(rules.propertyCount(), 3);
  EXPECT_EQ(rules.lineAt(0), "title:ESI-TRAP");
  EXPECT_EQ(rules.lineAt(1), "1 # singly charged fragments");
  EXPECT_EQ(rules.lineAt(2), "8 # b series");
}

TEST(FragmentationRules, LossSeriesBelongToTheirMainSeries) {
  // Rule 7 is a - H2O, which belongs to series 5, and rule 14 is y - NH3, which belongs to series
  // 13. One of the two losses is enough for the main series to report a loss.
  const kx_fragmentationrules rules = instrument("T", {7, 14});
  EXPECT_TRUE(rules.isLossSeriesUsed(5));
  EXPECT_FALSE(rules.isLossSeriesUsed(8));
  EXPECT_TRUE(rules.isLossSeriesUsed(13));
  // The argument has to be the number of the main series. Asking with 7, itself a loss series,
  // gives false although its flag is set.
  EXPECT_FALSE(rules.isLossSeriesUsed(7));
}

TEST(FragmentationRules, DefaultsAndCopies) {
  kx_fragmentationrules rules = instrument("T", {13});
  rules.setMinInternalMass(10.0);
  kx_fragmentationrules copy;
  copy.copyFrom(rules);
  // Copying an object onto itself must leave its contents alone; the checks below would fail if
  // copyFrom cleared the target before reading the source.
  copy.copyFrom(copy);
  // Resetting the source after the copy shows that the two share no state: the copy keeps title,
  // rule and mass limit while the source goes back to 0 and 700.
  rules.defaultValues();
  EXPECT_EQ(copy.getTitle(), "T");
  EXPECT_EQ(usedRules(copy), std::vector<int>{13});
  EXPECT_EQ(copy.getMinInternalMass(), 10.0);
  EXPECT_EQ(rules.getTitle(), "");
  EXPECT_TRUE(usedRules(rules).empty());
  EXPECT_EQ(rules.getMinInternalMass(), 0.0);
  EXPECT_EQ(rules.getMaxInternalMass(), 700.0);
  // The title line stays even when the title is empty, so a reset instrument still has one line.
  ASSERT_EQ(rules.propertyCount(), 1);
  EXPECT_EQ(rules.lineAt(0), "title:");
}

// An instrument, the problem validate finds, and the outcome with and
// without fixing.
struct ValidateCase {
  const char* name;
  std::vector<int> rules;
  double minMass;
  double maxMass;
  // Text after the common head "Error in fragmentation rules: ", or null when the instrument is
  // usable as it stands.
  const char* message;
  bool resultWithFix;
  std::vector<int> rulesAfterFix;
};

// A loss series without its main series is repaired by switching the main series on, so {6}
// becomes {5, 6}. When rules 2 and 3 are both set, 3 is dropped and 2 stays. An instrument with
// only immonium ions cannot be repaired: its rules stay as they are and validate returns false
// even with fixing.
const ValidateCase kValidateCases[] = {
    {"Usable", {1, 8, 13}, 0, 700, nullptr, true, {1, 8, 13}},
    {"ANh3WithoutA",
     {6},
     0,
     700,
     "a - NH3 series being used without specifying a series.",
     true,
     {5, 6}},
    {"AH2oWithoutA",
     {7},
     0,
     700,
     "a - H2O series being used without specifying a series.",
     true,
     {5, 7}},
    {"BNh3WithoutB",
     {9},
     0,
     700,
     "b - NH3 series being used without specifying b series.",
     true,
     {8, 9}},
    {"BH2oWithoutB",
     {10},
     0,
     700,
     "b - H2O series being used without specifying b series.",
     true,
     {8, 10}},
    {"YNh3WithoutY",
     {14},
     0,
     700,
     "y - NH3 series being used without specifying y series.",
     true,
     {13, 14}},
    {"YH2oWithoutY",
     {15},
     0,
     700,
     "y - H2O series being used without specifying y series.",
     true,
     {13, 15}},
    {"DoubleChargeTwice",
     {2, 3, 8},
     0,
     700,
     "cannot specify that double charged should be with precursor 2+ AND 3+ or higher",
     true,
     {2, 8}},
    {"OnlyImmonium",
     {4},
     0,
     700,
     "At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)",
     false,
     {4}},
    {"NegativeMinMass", {8}, -5, 700, "minInternalMass less than zero", true, {8}},
    {"InvertedWindow",
     {8},
     600,
     500,
     "maxInternalMass less than minInternalMass - using defaults",
     true,
     {8}},
};

class FragmentationRulesValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(FragmentationRulesValidate, ReportsAndFixes) {
  const ValidateCase& c = GetParam();
  kx_fragmentationrules rules = instrument("T", c.rules);
  rules.setMinInternalMass(c.minMass);
  rules.setMaxInternalMass(c.maxMass);
  // Copied before validate can repair anything, so the run without fixing starts from the same
  // faulty data.
  kx_fragmentationrules unfixed(rules);

  kx_errs errors;
  EXPECT_EQ(rules.validate(errors, true), c.resultWithFix);
  EXPECT_EQ(usedRules(rules), c.rulesAfterFix);
  if (c.message == nullptr) {
    EXPECT_EQ(errors.count(), 0);
  } else {
    EXPECT_EQ(errors.lastText(), std::string("Error in fragmentation rules: ") + c.message);
    // A repaired problem is still an error in the list: validate may return true while isOk is
    // false.
    EXPECT_FALSE(errors.isOk());
  }
  // This holds for all rows after fixing: the negative minimum of -5 has been raised, and the
  // window of 600 to 500 has been put in order.
  EXPECT_GE(rules.getMinInternalMass(), 0.0);
  EXPECT_LE(rules.getMinInternalMass(), rules.getMaxInternalMass());

  kx_errs unfixedErrors;
  // Without fixing, any problem makes the result false, and the flags must come out exactly as
  // they went in.
  EXPECT_EQ(unfixed.validate(unfixedErrors, false), c.message == nullptr);
  EXPECT_EQ(usedRules(unfixed), usedRules(instrument("T", c.rules)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FragmentationRulesValidate, testing::ValuesIn(kValidateCases),
                         [](const testing::TestParamInfo<ValidateCase>& info) {
                           // The row name becomes part of the test name, so it has to be unique
                           // and made of letters and digits only.
                           return std::string(info.param.name);
                         });

TEST(FragmentationRules, NoSeriesAndNoTitleCountOnlyWithoutFix) {
  kx_fragmentationrules rules;
  // A charge flag is not an ion series, so an instrument with nothing else set still counts as
  // having none.
  rules.setCharge1Plus(true);
  kx_errs errors(2, false);
  EXPECT_FALSE(rules.validate(errors, true));
  // Message positions start at 1. The missing series comes first and the missing title last, so
  // one call goes on through the checks after a failure.
  ASSERT_EQ(errors.count(), 3);
  EXPECT_EQ(errors.textAt(1),
            "Error in fragmentation rules: no ion series is specified for the instrument");
  EXPECT_EQ(errors.textAt(3),
            "Error in fragmentation rules: no title is specified for the instrument");

  // With a usable series present, the missing title alone decides: it is let through with fixing
  // and makes the result false without it.
  kx_fragmentationrules untitled = instrument("", {8});
  kx_errs fixed;
  EXPECT_TRUE(untitled.validate(fixed, true));
  kx_errs unfixed;
  EXPECT_FALSE(untitled.validate(unfixed, false));
}

TEST(FragmentationRules, InvertedWindowIsResetToDefaults) {
  kx_fragmentationrules rules = instrument("T", {8});
  rules.setMinInternalMass(600);
  rules.setMaxInternalMass(500);
  kx_errs errors;
  rules.validate(errors, true);
  // Both limits go back to their defaults; the values 600 and 500 are not swapped. The table above
  // checks only that the limits are in order.
  EXPECT_EQ(rules.getMinInternalMass(), 0.0);
  EXPECT_EQ(rules.getMaxInternalMass(), 700.0);
}

}  // namespace
}  // namespace tessolin
