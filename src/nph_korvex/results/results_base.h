// CResultsBase: what the matcher and the scorers call on a result list while
// they search an entry. Implementations: CSeqIterateResults (the search
// contexts' and the master lists' lists) and a simpler score-only list used
// to estimate per-query thresholds.
//
// Calls come from the one search thread that owns the list; nothing is
// locked.
#pragma once

#include <cstdint>
#include <span>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

class CProteinWorkRecord;

// Everything addPeptideMatch is told about a scored candidate.
struct PeptideMatchOffer {
  const EntryDescription* entry = nullptr;
  const WorkArea* work = nullptr;
  MatchPosition position;
  const IonSummary* ions = nullptr;
  const ModdedPeptidePart* modded = nullptr;
  int query = 0;
  bool tagQuery = false;
  bool errorTolerantTag = false;
  double score = 0.0;
  std::int32_t peptideMass = 0;  // 1/65536 Da
  std::uint32_t tieValue = 0;
  std::int32_t missedCleavages = 0;
  int instrument = 0;
  const CrosslinkCandidate* crosslink = nullptr;
  std::span<const std::int32_t> crosslinkSites;
  std::int32_t permutationCycle = 0;
};

class CResultsBase {
 public:
  virtual ~CResultsBase() = default;
  // The protein work record of the current entry.
  virtual CProteinWorkRecord* getWorkRecord() = 0;
  // Before the next entry.
  virtual void reset() = 0;
  // One more candidate peptide fell in the query's window.
  virtual void incrementCount(int query) = 0;
  // count more at once.
  virtual void addToCount(int query, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) incrementCount(query);
  }
  virtual std::int64_t getCount(int query) const = 0;
  // Whether the score could enter the query's ranks; offer the match only
  // then.
  virtual bool scoreReachesTop(int query, double score) const = 0;
  virtual void addPeptideMatch(const PeptideMatchOffer& offer) { (void)offer; }
  // Called for every score, kept or not.
  virtual void recordScore(int query, double score) = 0;
};

}  // namespace korvex
