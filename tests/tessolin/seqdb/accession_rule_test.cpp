/*
 * Checks how a configured pattern becomes a TAX_RULE and what extractByRule takes out of a title
 * line with it: the text of the pattern's one group, cut to the caller's buffer, or null. Tests
 * build rules with ruleOf and mostly read them through extract, which turns the null into
 * "(none)". Where a rule is bad or a missing match is to be reported, the calls run in a sandbox
 * child and the parent counts the numbered messages in its log.
 */
#include "tessolin/seqdb/accession_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "kxparser/common/kx_parserule.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

TAX_RULE ruleOf(const char* pattern) {
  kx_parserule configured;
  configured.setPattern(pattern);
  TAX_RULE rule;
  // Stores the pattern's text and compiles it; compiled stays null when the pattern is empty or
  // unusable.
  rule.setFromConfig(configured);
  return rule;
}

// The result of extractByRule as text; "(none)" for null.
std::string extract(const char* line, const TAX_RULE& rule, int size = 200, bool report = false) {
  // Filled with x, so the text can end early only where extractByRule has written a terminator.
  std::string output(static_cast<std::size_t>(size), 'x');
  const char* result = extractByRule(line, output.data(), size, &rule, report);
  if (result == nullptr) return "(none)";
  // The result points into the local buffer, so it is returned as a string copy.
  EXPECT_EQ(result, output.data());
  return result;
}

TEST(AccessionRule, ExtractsByPattern) {
  const std::string longLine(300, 'k');
  // The size includes the terminator: 300 letters into 200 give 199, and "abc_1" into 4 gives
  // "abc". In "X:Y:Z" the group is expected to begin after the first colon, giving "Y:Z". A group
  // that took no part in the match gives an empty string, while a line that doesn't match gives
  // null.
  const struct {
    const char* pattern;
    std::string line;
    int size;
    std::string expected;
  } kCases[] = {
      {"\\(.*\\)", longLine, 200, std::string(199, 'k')},
      {"\\(.*\\)", "short", 200, "short"},
      {"C;Species .*:\\(.*\\)", "C;Species X:Y:Z", 200, "Y:Z"},
      {"C;Species .*:\\(.*\\)", "C;Species none", 200, "(none)"},
      {">\\([A-Z0-9_]*\\)", ">abc_1 description", 200, "abc_1"},
      {">\\([A-Z0-9_]*\\)", ">abc_1 description", 4, "abc"},
      {">[^ ]* \\(.*\\)", ">P1 Some protein", 200, "Some protein"},
      {">x\\(y\\)*", ">x", 200, ""},
      {">\\([0-9]*\\)", "no title mark", 200, "(none)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern + std::string(" on ") + c.line);
    const TAX_RULE rule = ruleOf(c.pattern);
    EXPECT_STREQ(rule.pattern, c.pattern);
    EXPECT_EQ(extract(c.line.c_str(), rule, c.size), c.expected);
  }
}

// The shipped title rules are matched by hand: over titles of every shape
// they give what the regular expression gives.
TEST(AccessionRule, ShippedTitleRulesGiveTheExpressionsResult) {
  // In "a >b>c d>e f" both patterns start at the first title mark: the first takes "b>c", up to
  // the space, and the second takes "d>e f", all that follows it.
  const std::string lines[] = {
      ">sp|P02769|ALBU_BOVIN Serum albumin OS=Bos taurus",
      ">P1",
      ">",
      "> leading space",
      ">P1  two spaces",
      ">P1 ",
      "no title mark at all",
      "text before >P2 the description",
      "a >b>c d>e f",
      ">a>b c",
      ">tab\there and\tthere",
      ">P3 line\nbreak and\rreturn",
      "\xc3\xa9>\xff\xfe high \xe2\x82\xac bytes",
      "",
      " ",
      "x > y",
  };
  for (const char* pattern : {">\\([^ ]*\\)", ">[^ ]* \\(.*\\)"}) {
    const TAX_RULE rule = ruleOf(pattern);
    ASSERT_NE(rule.compiled, nullptr);
    // Compiled apart from the rule, this expression is the reference for both the outcome and the
    // group's text.
    korvex::platform::BasicRegex expression;
    std::string errorText;
    ASSERT_TRUE(expression.compile(pattern, errorText)) << errorText;
    for (const std::string& line : lines) {
      SCOPED_TRACE(pattern + std::string(" on ") + line);
      std::string expected;
      const auto outcome = expression.match(line.c_str(), expected, errorText);
      std::string group;
      EXPECT_EQ(rule.compiled->match(line.c_str(), group, errorText), outcome);
      EXPECT_EQ(group, expected);
      EXPECT_EQ(rule.compiled->matched(), outcome == korvex::platform::BasicRegex::MatchResult::kMatch);
      // A buffer of 8 holds seven characters and the terminator, hence the cut of the expected
      // text.
      EXPECT_EQ(extract(line.c_str(), rule, 8),
                outcome == korvex::platform::BasicRegex::MatchResult::kMatch
                    ? expected.substr(0, 7)
                    : "(none)");
    }
  }
}

TEST(AccessionRule, RecordsCompileOnlyWithOnePattern) {
  TAX_RULE empty = ruleOf("");
  EXPECT_EQ(empty.compiled, nullptr);
  TAX_RULE rule = ruleOf(">\\([^ ]*\\)");
  ASSERT_NE(rule.compiled, nullptr);
  EXPECT_TRUE(rule.compiled->isCompiled());
  EXPECT_EQ(rule.compiled->subExpressionCount(), 1);
  EXPECT_EQ(extract(">P12345 x", rule), "P12345");
  EXPECT_TRUE(rule.compiled->matched());
  // Clearing drops the text and the compiled expression together, so neither outlives the other.
  rule.clear();
  EXPECT_STREQ(rule.pattern, "");
  EXPECT_EQ(rule.compiled, nullptr);

  // The group stands at the front, so cutting the pattern to the record's size still leaves a
  // complete expression with one group.
  const std::string longPattern = "\\(a\\)" + std::string(200, 'a');
  TAX_RULE cut = ruleOf(longPattern.c_str());
  EXPECT_EQ(std::string(cut.pattern), longPattern.substr(0, TAX_RULE::kPatternSize - 1));
  EXPECT_NE(cut.compiled, nullptr);
}

TEST(AccessionRule, BadRulesAreReportedAtCompileAndAtEveryUse) {
  const struct {
    const char* pattern;
    int atCompile;
  } kCases[] = {
      {">\\([^ ]*\\) \\(.*\\)", 128},
      {">\\(unclosed", 127},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      TAX_RULE rule = ruleOf(c.pattern);
      EXPECT_EQ(rule.compiled, nullptr);
      EXPECT_EQ(extract(">a b", rule), "(none)");
      EXPECT_EQ(extract(">c d", rule), "(none)");
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    // Once when compiled, then 127 at each use.
    EXPECT_EQ(sandbox.timesLogged(128), c.atCompile == 128 ? 1 : 0);
    // A pattern with two groups logs 128 when compiled and 127 at its two uses. The unclosed group
    // logs 127 when compiled as well, which makes three.
    EXPECT_EQ(sandbox.timesLogged(127), c.atCompile == 127 ? 3 : 2);
    if (c.atCompile == 128) {
      EXPECT_NE(sandbox.errorLog().find("Only one sub-expression per parse rule allowed. Found 2"),
                std::string::npos);
    }
    EXPECT_NE(sandbox.errorLog().find("See previous error in error log"), std::string::npos);
  }
}

TEST(AccessionRule, ANoMatchIsReportedOnlyWhenAsked) {
  korvex::test::EngineSandbox sandbox;
  // 253 characters, longer than the 200-byte buffer, so that the message has to shorten the line.
  const std::string line = "sp|" + std::string(250, 'z');
  const auto outcome = sandbox.run([&] {
    // In a basic expression a plain bar is an ordinary character, so this asks for a digit after
    // the bar, where the line has a z.
    const TAX_RULE rule = ruleOf("|\\([0-9][0-9]*\\)");
    EXPECT_EQ(extract(line.c_str(), rule, 200, false), "(none)");
    EXPECT_EQ(extract(line.c_str(), rule, 200, true), "(none)");
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  // Both calls fail to match, but only the second asked for a report.
  EXPECT_EQ(sandbox.timesLogged(129), 1);
  const std::string log = sandbox.errorLog();
  EXPECT_NE(log.find("Could not find description / accession number in " + line.substr(0, 199) +
                     " using rule"),
            std::string::npos)
      << log;
  // The message quotes 199 characters of the line; finding 200 would mean it wasn't cut.
  EXPECT_EQ(log.find(line.substr(0, 200)), std::string::npos);
}

}  // namespace
}  // namespace tessolin
