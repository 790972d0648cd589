// Runs of ascending values held one after another, each with a coarse
// index of equal-width buckets (about one value a bucket), so that a lower
// bound in a run costs one bucket lookup and a search among the few values
// of that bucket instead of a binary search of the run. The crosslink
// partner walk asks tens of millions of them, of runs thousands long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvex {

class AscendingRuns {
 public:
  // Appends a run of values (ascending, repeats allowed) and returns its
  // number; runs are numbered from 0 in the order added.
  std::size_t add(std::span<const std::int64_t> values);

  std::size_t runCount() const { return m_runs.size(); }
  // The run's positions are begin(run) .. end(run) - 1.
  std::size_t begin(std::size_t run) const { return m_runs[run].begin; }
  std::size_t end(std::size_t run) const { return m_runs[run].end; }
  std::int64_t at(std::size_t position) const { return m_values[position]; }

  // The first position from from on, within the run, whose value is at
  // least value; end(run) when none. from lies in begin(run) .. end(run).
  std::size_t lowerBound(std::size_t run, std::size_t from, std::int64_t value) const {
    const Run& within = m_runs[run];
    // The walk mostly asks from a place already at or past the bound.
    if (from >= within.end || m_values[from] >= value) return from;
    return lowerBoundInBucket(within, from, value);
  }

 private:
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::int64_t base = 0;        // the run's first value: bucket 0 starts there
    std::uint32_t shift = 0;      // a bucket spans 2^shift
    std::size_t firstBucket = 0;  // in m_bucketStart
    std::size_t buckets = 0;
  };

  // lowerBound past its first value: value lies above a value of the run,
  // so above its base.
  std::size_t lowerBoundInBucket(const Run& run, std::size_t from, std::int64_t value) const;

  std::vector<std::int64_t> m_values;
  std::vector<Run> m_runs;
  // Per run, buckets + 1 entries: the run offset of the first value at or
  // above each bucket's lower edge (the run's length past its last).
  std::vector<std::uint32_t> m_bucketStart;
};

}  // namespace korvex
