/*
 * Checks rules that cut an accession or description out of a title line with a regular expression.
 * A rule is given a pattern, compiled and then matched, and it must contain exactly one
 * sub-expression, whose text is the result. Failures go into an error list whose entries are read
 * from index 1, and the tests compare both number and text. A failed compile leaves the rule
 * usable as an object, but not compiled.
 */
#include "kxparser/common/kx_parserule.h"

#include <gtest/gtest.h>

#include <string>

#include "kxparser/common/kx_errs.h"

namespace tessolin {
namespace {

constexpr int kCompileFailed = 0x603;
constexpr int kWrongSubExpressionCount = 0x604;
constexpr int kNoMatch = 0x627;

// Returns the rule even when compiling fails, so callers check isCompiled or the error list. The
// rule is handed back by value and must still be compiled on arrival.
kx_parserule compiledRule(const char* pattern, kx_errs& errors) {
  kx_parserule rule;
  rule.setPattern(pattern);
  rule.setEnabled(true);
  rule.compile(&errors);
  return rule;
}

TEST(ParseRule, PicksTheSubExpressionIgnoringCase) {
  kx_errs errors;
  // In this basic syntax \( and \) mark the sub-expression and a plain | is an ordinary character.
  // The group takes everything up to the next |, which gives "P12345" for the first title.
  const kx_parserule rule = compiledRule(">sp|\\([^|]*\\)|", errors);
  ASSERT_TRUE(rule.isCompiled());
  EXPECT_EQ(rule.match(">sp|P12345|ALBU_HUMAN Serum albumin", &errors, true), "P12345");
  EXPECT_EQ(rule.match(">SP|Q9XYZ1|X", &errors, true), "Q9XYZ1");
  EXPECT_EQ(errors.count(), 0);
}

struct SubExpressionCase {
  const char* pattern;
  int count;
};

// Runs the same check for two sub-expressions and for none, the counts on either side of the one
// allowed.
class WrongSubExpressionCount : public testing::TestWithParam<SubExpressionCase> {};

TEST_P(WrongSubExpressionCount, IsRejectedWithTheCount) {
  kx_errs errors;
  const kx_parserule rule = compiledRule(GetParam().pattern, errors);
  EXPECT_FALSE(rule.isCompiled());
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.numberAt(1), kWrongSubExpressionCount);
  EXPECT_EQ(errors.textAt(1), "Only one sub-expression per parse rule allowed. Found " +
                                  std::to_string(GetParam().count) + " in " + GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(Patterns, WrongSubExpressionCount,
                         testing::Values(SubExpressionCase{"\\(a\\)\\(b\\)", 2},
                                         SubExpressionCase{">[^ ]*", 0}));

TEST(ParseRule, UnbalancedParenthesisIsReportedWithTheLibraryText) {
  kx_errs errors;
  const kx_parserule rule = compiledRule(">\\([^ ]*", errors);
  EXPECT_FALSE(rule.isCompiled());
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.numberAt(1), kCompileFailed);
  // The rest of the message comes from the regex library, so its wording is not compared, just
  // that there is some.
  const std::string prefix = "Error compiling the parse rule: >\\([^ ]*. Error string: ";
  EXPECT_EQ(errors.textAt(1).substr(0, prefix.size()), prefix);
  EXPECT_GT(errors.textAt(1).size(), prefix.size());
}

TEST(ParseRule, MatchOnAnUncompiledRuleSaysSo) {
  kx_errs errors;
  kx_parserule rule;
  // Setting a pattern does not compile it. The match then reports the compile error number with a
  // fixed text instead of a library message.
  rule.setPattern(">\\(.*\\)");
  EXPECT_EQ(rule.match("title", &errors, true), "");
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.numberAt(1), kCompileFailed);
  EXPECT_EQ(errors.textAt(1),
            "Error compiling the parse rule: >\\(.*\\). Error string: Was not compiled");
}

TEST(ParseRule, NoMatchIsReportedOnlyWhenAskedWithTheTitleCut) {
  kx_errs errors;
  const kx_parserule rule = compiledRule("^>gi|\\([0-9]*\\)", errors);
  // Longer than the 200 characters that the error text quotes, so the cut becomes visible.
  const std::string title(500, 'x');
  EXPECT_EQ(rule.match(title.c_str(), &errors, false), "");
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(rule.match(title.c_str(), &errors, true), "");
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.numberAt(1), kNoMatch);
  EXPECT_EQ(errors.textAt(1), "Could not find description / accession number in " +
                                  std::string(200, 'x') + " using rule: ^>gi|\\([0-9]*\\)");
  // An empty title gives an empty result without an error, even when reporting is asked for, so
  // the count stays at 1.
  EXPECT_EQ(rule.match("", &errors, true), "");
  EXPECT_EQ(errors.count(), 1);
}

TEST(ParseRule, CopiesAreCompiledOnlyWhenTheOriginalIs) {
  kx_errs errors;
  const kx_parserule good = compiledRule(">\\([^ ]*\\)", errors);
  const kx_parserule bad = compiledRule(">[^ ]*", errors);
  kx_parserule goodCopy;
  // Covers assignment, while the bad rule below covers the copy constructor. Either way a copy
  // must match on its own or stay uncompiled like its source.
  goodCopy = good;
  const kx_parserule badCopy(bad);
  EXPECT_TRUE(goodCopy.isCompiled());
  EXPECT_TRUE(goodCopy.isActiveFlag());
  // A null error list is accepted here, where the match succeeds and there is nothing to report.
  EXPECT_EQ(goodCopy.match(">abc def", nullptr, false), "abc");
  EXPECT_FALSE(badCopy.isCompiled());
  // The pattern text survives a failed compile and the copy, so it can still be shown.
  EXPECT_EQ(badCopy.getNameString(), ">[^ ]*");

  goodCopy.clear();
  EXPECT_FALSE(goodCopy.isCompiled());
  EXPECT_FALSE(goodCopy.isActiveFlag());
  EXPECT_EQ(goodCopy.getNameString(), "");
}

}  // namespace
}  // namespace tessolin
