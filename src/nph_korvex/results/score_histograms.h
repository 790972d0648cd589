// ScoreHistograms: per intensity iteration, how many proteins scored in
// each of 1024 bins, as a result list collects them for a peptide mass
// fingerprint. Only protein scoring counts into them, so the rows are made
// at the first count or the first non-zero row added: a search of fragment
// spectra, whose lists never score a protein, makes none and reads zeros.
//
// Not thread-safe: each list owns its histograms and is written by one
// thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvex {

class ScoreHistograms {
 public:
  static constexpr int kBins = 1024;

  // One more score in bin of iteration (both within range).
  void count(int iteration, std::uint32_t bin);
  // Adds counts (at most kBins of them) to iteration's row.
  void add(int iteration, std::span<const std::int32_t> counts);
  // kBins counts, zeros while nothing was counted.
  std::span<const std::int32_t> row(int iteration) const;
  // Every count back to zero.
  void clear();

 private:
  void make();

  std::vector<std::int32_t> m_counts;  // empty, or iterations x kBins
};

}  // namespace korvex
