// CPepNeutralLossPeaks: the fragment peaks of one query that lie at the
// precursor m/z less a peptide neutral loss of one modification.
//
// Which peaks lie there depends only on the query and the modification, so
// query preparation works it out once per (query, modification group,
// modification) and the ion score reads it for every candidate that carries
// the modification: the peaks are excluded from scoring, and the required
// losses decide from which intensity rank the query may be scored.
//
// Built on the thread that prepares the query; read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/input/query.h"

namespace korvex {

class CModification;

class CPepNeutralLossPeaks {
 public:
  // Above every intensity rank: a required loss without a peak.
  static constexpr std::int32_t kNoPeakRank = 10;

  // Fills the record for modification on a query of charge whose fragment
  // windows (sorted by lower bound) are windows; replaces what it held.
  // startIndex: the last window whose lower bound is not above the
  // precursor m/z in integer units. massType 0 monoisotopic, 1 average.
  void findPeaks(const CModification& modification, std::span<const SelectedPeak> windows,
                 std::int32_t charge, double precursorMz, int massType, std::int32_t startIndex);

  // Window indices, ascending; a window at several losses once per loss.
  std::int32_t count = 0;
  std::vector<std::int32_t> peaks;
  // The largest, over the required losses, of the most intense rank among
  // its windows (kNoPeakRank when one has none); 0 without required losses.
  std::int32_t requiredRank = 0;
};

// The start index findPeaks wants: the last window whose lower bound is not
// above precursorMz in integer units (-1 when none).
std::int32_t lastWindowNotAbove(std::span<const SelectedPeak> windows, double precursorMz);

// One record per modification of a list, in list order (the query keeps
// one such array per modification list of each modification group).
void findPeptideLossPeaks(std::span<const CModification* const> modifications,
                          std::span<const SelectedPeak> windows, std::int32_t charge,
                          double precursorMz, int massType,
                          std::vector<CPepNeutralLossPeaks>& records);

// The records as a query keeps them (QUERY::fragmentEntryLists): each its
// required rank, its window count and its window indices, one after the
// other; and back. A truncated tail is dropped.
std::vector<std::int32_t> packPeptideLossPeaks(std::span<const CPepNeutralLossPeaks> records);
std::vector<CPepNeutralLossPeaks> unpackPeptideLossPeaks(std::span<const std::int32_t> packed);

}  // namespace korvex
