/*
 * Tallies scores into per-iteration rows that take memory only once written, and merges the counts
 * and matched entries handed over from elsewhere.
 */
#include "nph_korvex/results/score_histograms.h"

#include <algorithm>
#include <array>

namespace korvex {

std::int32_t* ScoreHistograms::make(int iteration) {
  std::vector<std::int32_t>& row = m_rows[static_cast<std::size_t>(iteration)];
  if (row.empty()) row.assign(kBins, 0);
  return row.data();
}

void ScoreHistograms::count(int iteration, std::uint32_t bin, std::int32_t times) {
  make(iteration)[bin] += times;
}

void ScoreHistograms::add(int iteration, std::span<const std::int32_t> counts) {
  // Counts past the last bin are dropped, so the loop below stays inside the row.
  counts = counts.first(std::min<std::size_t>(counts.size(), kBins));
  if (m_rows[static_cast<std::size_t>(iteration)].empty() &&
      std::ranges::all_of(counts, [](std::int32_t c) { return c == 0; })) {
    return;
  }
  std::int32_t* into = make(iteration);
  for (std::size_t b = 0; b < counts.size(); ++b) into[b] += counts[b];
}

std::span<const std::int32_t> ScoreHistograms::row(int iteration) const {
  // Static, so the returned span stays valid after the call.
  static constexpr std::array<std::int32_t, kBins> kZeros{};
  const std::vector<std::int32_t>& counts = m_rows[static_cast<std::size_t>(iteration)];
  if (counts.empty()) return kZeros;
  return counts;
}

void ScoreHistograms::clear() {
  // Zeroed rows keep their storage and still count as made.
  for (std::vector<std::int32_t>& row : m_rows) std::ranges::fill(row, 0);
  m_matchedEntries.clear();
}

void ScoreHistograms::addMatchedEntries(std::span<const std::uint64_t> entries) {
  // Appended without noteMatchedEntry's check for a repeated neighbour, so duplicates can occur.
  m_matchedEntries.insert(m_matchedEntries.end(), entries.begin(), entries.end());
}

void ScoreHistograms::removeFromBinZero(std::int32_t entries) {
  for (std::vector<std::int32_t>& row : m_rows) {
    // An unmade row has no element 0 to subtract from.
    if (!row.empty()) row[0] -= entries;
  }
}

}  // namespace korvex
