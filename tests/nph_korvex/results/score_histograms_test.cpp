// Score histograms read zeros until something is counted, and counts and
// added rows land in their own iteration's bins.

#include "nph_korvex/results/score_histograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvex {
namespace {

bool allZero(std::span<const std::int32_t> row) {
  return row.size() == ScoreHistograms::kBins &&
         std::ranges::all_of(row, [](std::int32_t c) { return c == 0; });
}

TEST(ScoreHistograms, CountsAndAddedRowsLandInTheirIterationAndClearToZero) {
  ScoreHistograms histograms;
  EXPECT_TRUE(allZero(histograms.row(9)));
  histograms.add(1, std::vector<std::int32_t>(ScoreHistograms::kBins, 0));
  EXPECT_TRUE(allZero(histograms.row(1)));

  histograms.count(2, 5);
  histograms.count(2, ScoreHistograms::kBins - 1);
  histograms.add(2, std::vector<std::int32_t>{1, 0, 0, 0, 0, 4});
  const auto two = histograms.row(2);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[5], 5);
  EXPECT_EQ(two[ScoreHistograms::kBins - 1], 1);
  EXPECT_TRUE(allZero(histograms.row(1)));
  EXPECT_TRUE(allZero(histograms.row(3)));

  histograms.clear();
  EXPECT_TRUE(allZero(histograms.row(2)));
  histograms.add(0, std::vector<std::int32_t>{0, 7});
  EXPECT_EQ(histograms.row(0)[1], 7);
}

}  // namespace
}  // namespace korvex
