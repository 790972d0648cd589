#include "percolator/target_decoy.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvex::test {
namespace {

using percolator::ScoredMatch;

// Counted from the top, each spectrum's best target and best decoy:
// T 10, T 9, D 8, T 7.5, T 7, T 6, D 5. Spectrum 3's target (7.5) is
// counted beside its better decoy: no competition removes it.
const std::vector<ScoredMatch> kMatches = {
    {10, false, 1}, {9, false, 2}, {7.5, false, 3}, {8, true, 3},
    {7, false, 4},  {6, false, 5}, {5, true, 6},
};

TEST(TargetDecoyConfidence, QValuesAndErrorProbabilitiesCountTargetsAndDecoysApart) {
  const auto confidence = percolator::targetDecoyConfidence(kMatches);
  // Rates down the list 0, 0, 1/2, 1/3, 1/4, 1/5, 2/5; q the least at or below.
  const std::vector<double> q = {0, 0, 0.2, 0.2, 0.2, 0.2, 0.4};
  // Decoy shares fitted 0, 0, 1/4 (four times), 1: decoys per target 0, 0, 1/3 ..., 1.
  const std::vector<double> pep = {0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
  ASSERT_EQ(confidence.size(), kMatches.size());
  for (std::size_t i = 0; i < kMatches.size(); ++i) {
    EXPECT_DOUBLE_EQ(confidence[i].qValue, q[i]) << i;
    EXPECT_DOUBLE_EQ(confidence[i].pep, pep[i]) << i;
  }
}

TEST(TargetDecoyConfidence, CountsGroupsWhoseBestTargetIsWithinTheCut) {
  EXPECT_EQ(percolator::targetsAtFdr(kMatches, 0.25), 5);
  EXPECT_EQ(percolator::targetsAtFdr(kMatches, 0.1), 2);
  // A second target of a group is not counted again.
  std::vector<ScoredMatch> withSecondRank = kMatches;
  withSecondRank.push_back({9.5, false, 1});
  EXPECT_EQ(percolator::targetsAtFdr(withSecondRank, 0.25), 5);
  // A target and a decoy of equal score are kept or dropped together.
  EXPECT_EQ(percolator::targetsAtFdr({{3, false, 1}, {3, true, 1}}, 0.5), 0);
  EXPECT_EQ(percolator::targetsAtFdr({{3, false, 1}, {3, true, 2}, {2, false, 3}}, 0.5), 2);
  EXPECT_EQ(percolator::targetsAtFdr({}, 0.5), 0);
}

// The lowest score within a cut is where the q-values cross it: every
// counted match at or above it has a q-value within the cut, none below.
TEST(TargetDecoyConfidence, TheLowestScoreWithinACutIsWhereTheQValuesCrossIt) {
  struct Case {
    std::vector<ScoredMatch> matches;
    double cut;
    std::optional<double> lowest;
  };
  const Case cases[] = {
      {kMatches, 0.25, 6},
      {kMatches, 0.1, 9},
      {kMatches, 0.5, 5},
      {kMatches, 0.0, 9},
      {{{3, true, 1}, {2, false, 2}}, 0.5, std::nullopt},  // a decoy on top
      {{{3, false, 1}, {3, true, 1}}, 0.5, std::nullopt},  // tied with its decoy
      {{}, 0.5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percolator::lowestScoreWithin(c.matches, c.cut), c.lowest) << c.cut;
    const auto confidence = percolator::targetDecoyConfidence(c.matches);
    for (std::size_t i = 0; i < c.matches.size(); ++i) {
      EXPECT_EQ(confidence[i].qValue <= c.cut, c.lowest && c.matches[i].score >= *c.lowest) << i;
    }
  }
}

// A match left out of the counting (a further target rank: its decoy
// offers one match only) is judged no better than its group's counted
// target, and not at all in a group without one.
TEST(TargetDecoyConfidence, AMatchLeftOutIsNoBetterThanItsGroupsCountedTarget) {
  std::vector<ScoredMatch> matches = kMatches;
  matches.push_back({11, false, 5, false});  // above every match; group 5's target is at 6
  matches.push_back({11, false, 6, false});  // group 6 has a decoy only
  EXPECT_EQ(percolator::targetsAtFdr(matches, 0.25), 5) << "nothing more counted";
  const auto confidence = percolator::targetDecoyConfidence(matches);
  EXPECT_DOUBLE_EQ(confidence[7].qValue, 0.2);
  EXPECT_DOUBLE_EQ(confidence[7].pep, 1.0 / 3);
  EXPECT_DOUBLE_EQ(confidence[8].qValue, 1.0);
  EXPECT_DOUBLE_EQ(confidence[8].pep, 1.0);
  EXPECT_DOUBLE_EQ(confidence[0].qValue, 0.0) << "the counted ones keep theirs";
}

}  // namespace
}  // namespace korvex::test
