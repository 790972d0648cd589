#include "percolator/target_decoy.h"

#include <gtest/gtest.h>

namespace korvex::test {
namespace {

using percolator::ScoredMatch;

// Competitors from the top: T 10, T 9, D 8, T 7, T 6, D 5; spectrum 3's
// target (7.5) loses to its decoy.
const std::vector<ScoredMatch> kMatches = {
    {10, false, 1}, {9, false, 2}, {7.5, false, 3}, {8, true, 3},
    {7, false, 4},  {6, false, 5}, {5, true, 6},
};

TEST(TargetDecoyConfidence, QValuesAndErrorProbabilitiesFollowTheCompetition) {
  const auto confidence = percolator::targetDecoyConfidence(kMatches);
  // Rates down the list 0, 0, 1/2, 1/3, 1/4, 2/4; q the least at or below.
  const std::vector<double> q = {0, 0, 0.25, 0.25, 0.25, 0.25, 0.5};
  // Decoy shares fitted 0, 0, 1/3, 1/3, 1/3, 1: decoys per target 0, 0, 1/2 ..., 1.
  const std::vector<double> pep = {0, 0, 0.5, 0.5, 0.5, 0.5, 1};
  ASSERT_EQ(confidence.size(), kMatches.size());
  for (std::size_t i = 0; i < kMatches.size(); ++i) {
    EXPECT_DOUBLE_EQ(confidence[i].qValue, q[i]) << i;
    EXPECT_DOUBLE_EQ(confidence[i].pep, pep[i]) << i;
  }
}

TEST(TargetDecoyConfidence, CountsSpectraWonByTargetsWithinTheCut) {
  EXPECT_EQ(percolator::targetsAtFdr(kMatches, 0.25), 4);
  EXPECT_EQ(percolator::targetsAtFdr(kMatches, 0.1), 2);
  // A tie in one spectrum goes to the decoy.
  EXPECT_EQ(percolator::targetsAtFdr({{3, false, 1}, {3, true, 1}}, 0.5), 0);
  EXPECT_EQ(percolator::targetsAtFdr({}, 0.5), 0);
}

}  // namespace
}  // namespace korvex::test
