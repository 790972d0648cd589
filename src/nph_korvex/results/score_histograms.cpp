#include "nph_korvex/results/score_histograms.h"

#include <algorithm>
#include <array>

#include "nph_korvex/results/protein_work_record.h"

namespace korvex {

void ScoreHistograms::make() {
  if (m_counts.empty()) m_counts.assign(static_cast<std::size_t>(kMaxIntensityIterations) * kBins, 0);
}

void ScoreHistograms::count(int iteration, std::uint32_t bin) {
  make();
  ++m_counts[static_cast<std::size_t>(iteration) * kBins + bin];
}

void ScoreHistograms::add(int iteration, std::span<const std::int32_t> counts) {
  counts = counts.first(std::min<std::size_t>(counts.size(), kBins));
  if (m_counts.empty() && std::ranges::all_of(counts, [](std::int32_t c) { return c == 0; })) {
    return;
  }
  make();
  std::int32_t* into = m_counts.data() + static_cast<std::size_t>(iteration) * kBins;
  for (std::size_t b = 0; b < counts.size(); ++b) into[b] += counts[b];
}

std::span<const std::int32_t> ScoreHistograms::row(int iteration) const {
  static constexpr std::array<std::int32_t, kBins> kZeros{};
  if (m_counts.empty()) return kZeros;
  return {m_counts.data() + static_cast<std::size_t>(iteration) * kBins,
          static_cast<std::size_t>(kBins)};
}

void ScoreHistograms::clear() { std::ranges::fill(m_counts, 0); }

}  // namespace korvex
