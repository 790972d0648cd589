// Placement of the variable modifications of one row on one candidate
// peptide, one placement per call.
//
// The peptide matcher calls placeVariableMods for a candidate and a row in
// a loop: after each placement (return 0) it adds the placement's integer
// delta to the peptide mass and tests the query windows; a non-zero return
// (the done flag) says the row is exhausted, and the row's state is then
// back where the next candidate starts afresh.
//
// Each search thread holds one CModRowWork per row: the row's work
// modified-peptide record (whose modIndex is the current modification of
// the row, -2 when none and -1 when a translation variant is marked), the
// placement record, the arrangement enumerator and the per-residue site
// deltas it fills. Nothing is allocated per candidate.
#pragma once

#include <cstdint>
#include <vector>

#include "nph_korvex/mods/mod_arrangements.h"
#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/mods/modded_peptide.h"

namespace korvex {

struct CModPlacement {
  // 0 none, 1 residue, 2 N-terminal, 3 C-terminal.
  std::int32_t placedKind = 0;
  // -1 nothing placed; 0 a terminal placement; the entry position of the
  // site of a single-site placement; the peptide start for several copies.
  std::int32_t position = -1;
  // Integer mass the placement adds (copies times the delta for residues;
  // relative to the terminal base for terminal kinds).
  std::int32_t placedDelta = 0;
  std::int32_t placedDeltaLessLoss = 0;
  std::int32_t copies = 0;
  // Candidate sites of the current residue modification in the peptide.
  std::int32_t maxCopies = 0;

  void clear() { *this = CModPlacement{}; }
};

// The placement work area of one row on one search thread.
class CModRowWork {
 public:
  // Sizes everything for peptides of at most maxLength residues. The two
  // limits are the engine options MaxPepModArrangements and
  // MaxPepNumModifiedSites. False when the record could not be allocated.
  bool init(std::int32_t maxLength, const CModdedPeptideOptions& options,
            std::int32_t maxPepModArrangements, std::int32_t maxPepNumModifiedSites);
  void free();

  CModdedPeptide work;
  CModPlacement placement;
  CModArrangements arrangements;
  // One entry per residue slot of the longest peptide (at least 256).
  std::vector<std::int32_t> siteDeltas;
  std::int32_t maxPepModArrangements = 64;
  std::int32_t maxPepNumModifiedSites = 5;
  // Asked before the arrangements of a residue modification in a number of
  // copies are made: false when no state delta heavier than the candidate's
  // can meet a query, so that number's arrangements, all of one mass, are
  // passed over unmade. Null: every number the window allows is made.
  bool (*copiesReach)(void* self, std::int64_t delta) = nullptr;
  void* reachSelf = nullptr;
};

// Makes the next placement of row on the candidate start..end of entry and
// returns 0, or sets done and returns non-zero when the row is exhausted.
// tolerance: the narrower mass window of the candidate; lowDelta and
// highDelta: the lowest and highest query mass of interest less the mass
// of the peptide without variable modifications (all integer masses).
// sitesCounts: per counted residue modification of the row the copies the
// peptide already carries (may be null); usedSites: modified sites already
// used. The work record must have been set up for the candidate
// (CModdedPeptide::setFromCandidate).
int placeVariableMods(bool errorTolerantPass, const CModEntryView& entry, const CModRowSource& rows,
                      CModRowWork& work, std::int32_t tolerance, std::int32_t lowDelta,
                      std::int32_t highDelta, bool& done, std::int32_t start, std::int32_t end,
                      const std::int32_t* sitesCounts, std::int32_t usedSites,
                      std::int32_t terminalIndex, std::int32_t row);

}  // namespace korvex
