// A query's best scores read as zeros until written, each query keeps its
// own block across the slabs, and a block handed out again after a reset
// (the next chunk) holds nothing of the query that had it before.

#include "nph_korvex/results/best_score_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvex {
namespace {

bool allZero(std::span<const double, BestScoreBlocks::kScoresPerQuery> scores) {
  return std::ranges::all_of(scores, [](double s) { return s == 0.0; });
}

TEST(BestScoreBlocks, QueriesKeepTheirOwnScoresAndAResetLeavesNoneBehind) {
  constexpr std::size_t kQueries = 70;  // past two slabs
  for (const bool everyBlockNow : {false, true}) {
    SCOPED_TRACE(everyBlockNow ? "every block made at the reset" : "blocks made on demand");
    BestScoreBlocks blocks;
    blocks.reset(kQueries, everyBlockNow);
    EXPECT_EQ(blocks.blocksInUse(), everyBlockNow ? kQueries : 0);
    EXPECT_TRUE(allZero(blocks.of(5)));
    EXPECT_EQ(blocks.blocksInUse(), everyBlockNow ? kQueries : 0) << "a read makes no block";

    // Written in an order unlike the queries', as first scores arrive.
    for (std::size_t i = 0; i < kQueries; ++i) {
      const std::size_t q = (i * 29) % kQueries;
      std::span<double, BestScoreBlocks::kScoresPerQuery> scores = blocks.forWriting(q);
      EXPECT_TRUE(allZero(scores)) << q;
      scores[0] = 100.0 + static_cast<double>(q);
      scores[49] = 1.0;
    }
    EXPECT_EQ(blocks.blocksInUse(), kQueries);
    for (std::size_t q = 0; q < kQueries; ++q) {
      EXPECT_EQ(blocks.of(q)[0], 100.0 + static_cast<double>(q));
      EXPECT_EQ(blocks.forWriting(q)[49], 1.0) << "the same block again";
    }

    blocks.reset(kQueries + 1, everyBlockNow);
    for (std::size_t q = 0; q <= kQueries; ++q) {
      EXPECT_TRUE(allZero(blocks.of(q))) << q;
      EXPECT_TRUE(allZero(blocks.forWriting(q))) << q;
    }
    blocks.release();
    EXPECT_EQ(blocks.queryCount(), 0u);
  }
}

}  // namespace
}  // namespace korvex
