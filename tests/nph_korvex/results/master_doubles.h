// The chunk's query state as the master lists read it, for tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nph_korvex/results/master_results.h"

namespace korvex::test {

// Queries 0..n-1, each its own spectrum group and precursor entry unless
// entries are grouped by hand.
class FakeQueryState : public MasterQueryState {
 public:
  explicit FakeQueryState(int queries) {
    for (int q = 0; q < queries; ++q) groups.push_back({{q}});
    peaks.assign(static_cast<std::size_t>(queries), 10);
    flags.assign(static_cast<std::size_t>(queries), 0);
  }
  int groupCount() const override { return static_cast<int>(groups.size()); }
  int groupEntryCount(int g) const override {
    return static_cast<int>(groups[static_cast<std::size_t>(g)].size());
  }
  int entryFirstQuery(int g, int e) const override {
    return groups[static_cast<std::size_t>(g)][static_cast<std::size_t>(e)].front();
  }
  int queryGroup(int q) const override { return locate(q).first; }
  int queryEntry(int q) const override { return locate(q).second; }
  int queryPeakCount(int q) const override { return peaks[static_cast<std::size_t>(q)]; }
  std::uint32_t queryFlags(int q) const override { return flags[static_cast<std::size_t>(q)]; }
  int earlierUnits(bool) const override { return earlier; }

  std::pair<int, int> locate(int q) const {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (std::size_t e = 0; e < groups[g].size(); ++e) {
        for (int x : groups[g][e]) {
          if (x == q) return {static_cast<int>(g), static_cast<int>(e)};
        }
      }
    }
    return {0, 0};
  }
  // group -> entry -> queries
  std::vector<std::vector<std::vector<int>>> groups;
  std::vector<int> peaks;
  std::vector<std::uint32_t> flags;
  int earlier = 0;
};

}  // namespace korvex::test
