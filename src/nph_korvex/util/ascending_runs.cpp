#include "nph_korvex/util/ascending_runs.h"

#include <algorithm>
#include <bit>

namespace korvex {

namespace {

// A bucket mostly holds a value or two; a crowded one (repeated or close
// values) is searched by halves.
constexpr std::size_t kBucketScanLimit = 8;

// The smallest bucket width, as a power of two, that cuts span into at
// most count buckets.
std::uint32_t bucketShiftFor(std::uint64_t span, std::size_t count) {
  std::uint32_t shift = 0;
  while (shift < 63 && (span >> shift) + 1 > count) ++shift;
  return shift;
}

}  // namespace

std::size_t AscendingRuns::add(std::span<const std::int64_t> values) {
  Run run;
  run.begin = m_values.size();
  m_values.insert(m_values.end(), values.begin(), values.end());
  run.end = m_values.size();
  run.firstBucket = m_bucketStart.size();
  if (!values.empty()) {
    run.base = values.front();
    const auto span = static_cast<std::uint64_t>(values.back() - values.front());
    run.shift = bucketShiftFor(span, values.size());
    run.buckets = static_cast<std::size_t>(span >> run.shift) + 1;
    std::size_t offset = 0;
    for (std::size_t bucket = 0; bucket <= run.buckets; ++bucket) {
      // Offsets from the base, unsigned: a run may cross zero.
      const std::uint64_t edge = static_cast<std::uint64_t>(bucket) << run.shift;
      while (offset < values.size() &&
             static_cast<std::uint64_t>(values[offset] - run.base) < edge) {
        ++offset;
      }
      m_bucketStart.push_back(static_cast<std::uint32_t>(offset));
    }
  }
  m_runs.push_back(run);
  return m_runs.size() - 1;
}

std::size_t AscendingRuns::lowerBoundInBucket(const Run& run, std::size_t from,
                                              std::int64_t value) const {
  const std::uint64_t bucket = static_cast<std::uint64_t>(value - run.base) >> run.shift;
  if (bucket >= run.buckets) return run.end;
  const std::size_t first = run.begin + m_bucketStart[run.firstBucket + bucket];
  const std::size_t past = run.begin + m_bucketStart[run.firstBucket + bucket + 1];
  // Every value before the bucket lies below value, and the first value
  // of the next one above it: the bound is in between.
  std::size_t at = std::max(from, first);
  const std::size_t scanEnd = std::min(past, at + kBucketScanLimit);
  while (at < scanEnd && m_values[at] < value) ++at;
  if (at < scanEnd || at == past) return at;
  const auto values = m_values.begin();
  return static_cast<std::size_t>(std::lower_bound(values + static_cast<std::ptrdiff_t>(at),
                                                   values + static_cast<std::ptrdiff_t>(past),
                                                   value) -
                                  values);
}

}  // namespace korvex
