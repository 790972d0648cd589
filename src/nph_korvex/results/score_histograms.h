// ScoreHistograms: per intensity iteration, how many proteins scored in
// each of 1024 bins, as a result list collects them for a peptide mass
// fingerprint. Each row is made at its first count or the first non-zero
// counts added to it, and reads zeros until then: a list that never scores
// a protein makes none, and one that counts only its first iteration makes
// only that row.
//
// Not thread-safe: each list owns its histograms and is written by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/results/protein_work_record.h"

namespace korvex {

class ScoreHistograms {
 public:
  static constexpr int kBins = 1024;

  // times more scores in bin of iteration (both within range).
  void count(int iteration, std::uint32_t bin, std::int32_t times = 1);
  // Adds counts (at most kBins of them) to iteration's row.
  void add(int iteration, std::span<const std::int32_t> counts);
  // kBins counts, zeros while nothing was counted.
  std::span<const std::int32_t> row(int iteration) const;
  // Every count back to zero.
  void clear();

 private:
  std::int32_t* make(int iteration);

  // Per iteration: empty, or kBins counts.
  std::array<std::vector<std::int32_t>, kMaxIntensityIterations> m_rows;
};

}  // namespace korvex
