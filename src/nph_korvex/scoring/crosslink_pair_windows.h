// The crosslink pass's pair windows: the sums of two candidates' residue
// masses that can reach a query of the chunk with some modification state
// of a pair. Everything a state adds to the pair's residues (its terminal
// group, the junction's termini, the linker and the other modifications)
// is bounded by the matcher's own limits, so every pair the matcher could
// match to a query has its sum in the windows; the search offers only those
// pairs instead of every pair of candidates.
#pragma once

#include <optional>

#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/crosslink_candidates.h"

namespace korvex {

// The pair sums of one group's inputs (merged), or nothing when the
// chunk's queries do not bound them (queries without a precursor window,
// error-tolerant tag queries) or the modification states are too many to
// list: every pair must then be offered.
std::optional<PairMassRanges> crosslinkPairWindows(const GroupSearchInputs& inputs);

}  // namespace korvex
