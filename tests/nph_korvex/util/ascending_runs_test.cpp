#include "nph_korvex/util/ascending_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace korvex {
namespace {

// Every lower bound, from every place of every run, is std::lower_bound's:
// over runs held together, empty ones, one value, repeats filling buckets
// past their scan, runs crossing zero, and values far apart.
TEST(AscendingRunsTest, EveryLowerBoundIsTheStandardOne) {
  std::vector<std::int64_t> crowded(40, 7);
  crowded.push_back(9);
  crowded.insert(crowded.end(), 20, 1'000'000);
  const std::vector<std::vector<std::int64_t>> runs = {
      {},
      {5},
      {-300, -299, -10, 0, 0, 1, 64, 65, 1024},
      crowded,
      {100, 1'000'000'000, 1'000'000'001, 4'000'000'000'000},
      {},
      {2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233},
  };
  AscendingRuns index;
  for (const std::vector<std::int64_t>& run : runs) index.add(run);
  ASSERT_EQ(index.runCount(), runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::vector<std::int64_t>& run = runs[r];
    ASSERT_EQ(index.end(r) - index.begin(r), run.size());
    std::vector<std::int64_t> probes = {-1'000'000, 0, 1'000'000, 5'000'000'000'000};
    for (const std::int64_t v : run) probes.insert(probes.end(), {v - 1, v, v + 1});
    for (std::size_t from = 0; from <= run.size(); ++from) {
      for (const std::int64_t probe : probes) {
        const auto expected =
            std::lower_bound(run.begin() + static_cast<std::ptrdiff_t>(from), run.end(), probe) -
            run.begin();
        EXPECT_EQ(index.lowerBound(r, index.begin(r) + from, probe) - index.begin(r),
                  static_cast<std::size_t>(expected))
            << "run " << r << " from " << from << " value " << probe;
      }
    }
  }
}

// A value's companion stays beside it, run after run; a run added without
// companions has zeros.
TEST(AscendingRunsTest, EachValueKeepsItsCompanion) {
  const std::vector<std::int64_t> first = {-4, 0, 0, 9};
  const std::vector<std::uint64_t> words = {7, ~std::uint64_t{0}, 1ULL << 40, 0};
  const std::vector<std::int64_t> second = {1, 2};
  AscendingRuns index;
  index.add(first, words);
  index.add(second);
  index.add(std::vector<std::int64_t>{5}, std::vector<std::uint64_t>{3});
  const std::pair<std::int64_t, std::uint64_t> expected[] = {
      {-4, 7}, {0, ~std::uint64_t{0}}, {0, 1ULL << 40}, {9, 0}, {1, 0}, {2, 0}, {5, 3}};
  ASSERT_EQ(index.end(2), std::size(expected));
  for (std::size_t at = 0; at < std::size(expected); ++at) {
    EXPECT_EQ(index.at(at), expected[at].first) << at;
    EXPECT_EQ(index.companion(at), expected[at].second) << at;
  }
}

}  // namespace
}  // namespace korvex
