/*
 * Compiles patterns into ExtendedRegex and searches short subjects with them. A successful compile
 * has to come before a search, and outcomes come back as a MatchResult plus start and end offsets,
 * while failure text goes into the caller's string. Copies are checked for a life independent of
 * their source.
 */
#include "platform/extended_regex.h"

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {

TEST(ExtendedRegexTest, ExtendedSyntaxAndOffsets) {
  ExtendedRegex regex;
  std::string error;
  ASSERT_TRUE(regex.compile("(AG|GA)[ND]+", error));
  EXPECT_EQ(regex.subExpressionCount(), 1);
  int start = 0;
  int end = 0;
  // GA sits at 2 and 3 and ND at 4 and 5, so the end offset 6 is one past the match.
  EXPECT_EQ(regex.findMatch("PPGANDK", start, end, error), ExtendedRegex::MatchResult::kMatch);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 6);
  // Case matters: residues are upper-case.
  EXPECT_EQ(regex.findMatch("ppgandk", start, end, error), ExtendedRegex::MatchResult::kNoMatch);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
}

TEST(ExtendedRegexTest, BadPatternGivesLibraryText) {
  ExtendedRegex regex;
  std::string error;
  EXPECT_FALSE(regex.compile("[AC", error));
  EXPECT_FALSE(regex.compiled());
  EXPECT_FALSE(error.empty());
  EXPECT_LT(error.size(), 128u);
  int start = 0;
  int end = 0;
  EXPECT_EQ(regex.findMatch("AC", start, end, error), ExtendedRegex::MatchResult::kFailed);
}

TEST(ExtendedRegexTest, CopiesCompileAfreshAndOutliveTheOriginal) {
  std::string error;
  auto original = std::make_unique<ExtendedRegex>();
  ASSERT_TRUE(original->compile("^AC.", error));
  ExtendedRegex copy(*original);
  ExtendedRegex assigned;
  ASSERT_TRUE(assigned.compile("Q", error));
  assigned = *original;
  // Destroying the source before searching exposes a copy that still leans on its compiled state.
  original.reset();
  int start = 0;
  int end = 0;
  for (const ExtendedRegex* regex : {&copy, &assigned}) {
    EXPECT_TRUE(regex->compiled());
    EXPECT_EQ(regex->pattern(), "^AC.");
    EXPECT_EQ(regex->findMatch("ACDK", start, end, error), ExtendedRegex::MatchResult::kMatch);
    EXPECT_EQ(end, 3);
  }
  ExtendedRegex empty;
  ExtendedRegex emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.compiled());
}

}  // namespace
}  // namespace korvex::platform
