// The crosslink pass's pair windows: the sums of two candidates' residue
// masses that can reach a query of the chunk with some modification state
// of a pair. Everything a state adds to the pair's residues (its terminal
// group, the junction's termini, the linker and the other modifications)
// is bounded by the matcher's own limits, so every pair the matcher could
// match to a query has its sum in the windows; the search offers only those
// pairs instead of every pair of candidates.
//
// A pair's states carry each modification at most at the sites its two
// peptides hold, so the windows are made per pair of site profiles (the
// candidates' site counts per modification): a pair is offered only when
// its sum can reach a query with what its own sites allow.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/crosslink_candidates.h"

namespace korvex {

// The pair sums of one group's inputs (merged), with every modification at
// most at the pair's site limit, or nothing when the chunk's queries do not
// bound them (queries without a precursor window, error-tolerant tag
// queries) or the modification states are too many to list: every pair
// must then be offered.
std::optional<PairMassRanges> crosslinkPairWindows(const GroupSearchInputs& inputs);

// The pair sums of the groups per pair of the candidates' site profiles.
// Past maxProfiles profiles, site counts from some level on stand for the
// limit, the highest level that leaves at most maxProfiles. When even
// that leaves too many, or the windows of all pairs of profiles are too
// many to hold, one profile with the windows of crosslinkPairWindows;
// nothing when those are nothing. Made on up to workers threads, with the
// same result on any number.
inline constexpr std::size_t kMaxCrosslinkSiteProfiles = 256;
std::optional<ProfilePairWindows> crosslinkProfilePairWindows(
    std::span<const GroupSearchInputs* const> groups,
    const std::vector<CrosslinkCandidateTuple>& candidates,
    std::size_t maxProfiles = kMaxCrosslinkSiteProfiles, std::size_t workers = 1);

}  // namespace korvex
