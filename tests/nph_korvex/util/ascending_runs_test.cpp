#include "nph_korvex/util/ascending_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
}  // namespace korvex
