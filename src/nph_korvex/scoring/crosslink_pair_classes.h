// The crosslink pass's pairs by class. Every pair whose two candidates
// hold the same site counts per site table, the same protein-terminus
// marks and, where a terminal group reads them, the same end residues has
// the same modification states: only where those states land differs,
// with the pair's residue mass. The states are listed once per class, from
// its first pair, so the many pairs that no query scores can be compared
// and counted from the list (comparePairStates) without an entry of their
// own or a walk of their states.
//
// Threads: one per search context; rebuilt per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/peptide_matching.h"
#include "nph_korvex/util/crosslink_candidates.h"

namespace korvex {

class CrosslinkPairClasses {
 public:
  // More states than this in a class, or in all classes together, and its
  // pairs are walked: the lists would cost more memory than they save.
  static constexpr std::size_t kMaxClassStates = std::size_t{1} << 16;
  static constexpr std::size_t kMaxListedStates = std::size_t{1} << 21;

  struct PairStates {
    std::span<const std::vector<std::int64_t>> perSet;  // listPairStates, per mass set
    std::uint32_t residueMass = 0;                      // the residue sum less one
    std::int32_t length = 0;
  };

  // The states of the pair of first and second, the candidates of those
  // indices, under inputs (whose partner holds the pair's terms); a class's
  // first pair is described into entry to list them. Nothing when the
  // pair must be walked.
  std::optional<PairStates> statesOf(const CrosslinkCandidateTuple& first, std::size_t firstIndex,
                                     const CrosslinkCandidateTuple& second, std::size_t secondIndex,
                                     CSequenceInfo& entry, const MatchInputs& inputs,
                                     MatchScratch& scratch);
  void clear();

 private:
  // What a class is told by of one candidate.
  struct Side {
    std::uint32_t residueSum = 0;
    std::int32_t length = 0;
    std::uint32_t sites = 0;  // its site counts' number in m_siteCounts
    std::uint8_t known = 0;   // 0: not yet, 1: usable, 2: walked always
  };
  // What tells a pair's class apart, found without building its full key:
  // the two candidates' site counts by number, its terminus marks and end
  // residues, and which groups its mass lets apply.
  struct PairKey {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t marksAndResidues = 0;
    std::uint64_t groups = 0;
    bool operator==(const PairKey&) const = default;
  };
  struct PairKeyHash {
    std::size_t operator()(const PairKey& key) const {
      std::uint64_t h = (std::uint64_t{key.first} << 32 | key.second) * 0x9E3779B97F4A7C15ULL;
      h ^= (std::uint64_t{key.marksAndResidues} + key.groups * 0xC2B2AE3D27D4EB4FULL) + (h >> 29);
      return static_cast<std::size_t>(h * 0x165667B19E3779F9ULL);
    }
  };
  using ListedStates = std::optional<std::vector<std::vector<std::int64_t>>>;
  Side sideOf(const CrosslinkCandidateTuple& candidate, std::size_t index,
              const CSequenceInfo& entry, const MatchInputs& inputs);
  bool readsEndResidues(const MatchInputs& inputs) const;
  void makeKey(const Side& one, const Side& two, std::uint32_t residueMass,
               const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second,
               const MatchInputs& inputs);
  const ListedStates& listClass(const CrosslinkCandidateTuple& first,
                                const CrosslinkCandidateTuple& second, CSequenceInfo& entry,
                                const MatchInputs& inputs, MatchScratch& scratch);

  std::optional<PairKey> pairKey(const Side& one, const Side& two, std::uint32_t residueMass,
                                 const CrosslinkCandidateTuple& first,
                                 const CrosslinkCandidateTuple& second, const MatchInputs& inputs);

  std::vector<Side> m_sides;
  // The distinct site counts of the candidates, numbered.
  std::map<std::vector<std::int32_t>, std::uint32_t> m_siteNumbers;
  std::vector<const std::vector<std::int32_t>*> m_siteCounts;
  std::vector<std::int32_t> m_ownSites;
  std::optional<bool> m_readsEndResidues;
  std::unordered_map<std::string, ListedStates> m_classes;
  std::unordered_map<PairKey, const ListedStates*, PairKeyHash> m_pairClasses;
  std::size_t m_listedStates = 0;
  std::string m_key;
  std::string m_joined;
};

}  // namespace korvex
