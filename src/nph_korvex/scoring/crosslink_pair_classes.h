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
    std::span<const PairStateMasses> perSet;  // the listed states, per mass set
    std::uint32_t residueMass = 0;            // the residue sum less one
    std::int32_t length = 0;
    // The queries that keep the partner, as the screen's keeperWord tells
    // them (every bit of several without a screen).
    std::uint32_t keepers = ~std::uint32_t{0};
  };

  // Makes first, the candidate of firstIndex, the first peptide of the
  // pairs statesWith describes next, under inputs. The pass asks for a
  // candidate's partners together, so what a class is told by on the first
  // peptide's side is read once for all of them.
  void startFirst(const CrosslinkCandidateTuple& first, std::size_t firstIndex,
                  const CSequenceInfo& entry, const MatchInputs& inputs);
  // Asks for what statesWith reads of the candidate of index ahead of it:
  // a pass's partners lie far apart.
  void prefetchSide(std::size_t index) const {
    if (index < m_sides.size()) __builtin_prefetch(&m_sides[index]);
  }
  // The states of the pair of startFirst's candidate and second, the
  // candidate of secondIndex, under inputs, whose partner is terms; a
  // class's first pair is described into entry to list them, with its
  // protein-terminus terms set in terms first. Nothing when the pair must
  // be walked. Reads second's record only at its first pair, so the many
  // pairs of a pass cost no look at their partners' records.
  std::optional<PairStates> statesWith(const CrosslinkCandidateTuple& second,
                                       std::size_t secondIndex, CSequenceInfo& entry,
                                       const MatchInputs& inputs, MatchScratch& scratch,
                                       CrosslinkPartner& terms);
  void clear();

 private:
  // What a class is told by of one candidate, and beside it the queries
  // that may keep it, read together. Sixteen bytes: a pass reads one per
  // pair, at random, from a table of every candidate.
  struct Side {
    std::uint32_t residueSum = 0;
    std::uint32_t keepers = 0;  // as PairStates
    std::uint16_t sites = 0;    // its site counts' number in m_siteCounts
    std::uint16_t length = 0;
    std::uint8_t known = 0;  // 0: not yet, 1: usable, 2: walked always
    std::uint8_t marks = 0;  // at the protein's N-terminus 1, C-terminus 2
    char front = 0;          // its end residues
    char back = 0;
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
  using ListedStates = std::optional<std::vector<PairStateMasses>>;
  // A class found lately, in a small table by its key's hash: a pass
  // meets few classes, over and over.
  struct RecentClass {
    PairKey key;
    const ListedStates* listed = nullptr;
  };
  static constexpr std::size_t kRecentClasses = 4096;
  Side sideOf(const CrosslinkCandidateTuple& candidate, std::size_t index,
              const CSequenceInfo& entry, const MatchInputs& inputs);
  void readInputs(const MatchInputs& inputs);
  // Which terminal and linker site groups the walk takes for a pair of
  // residueMass, a bit each; nothing past 64 groups.
  std::optional<std::uint64_t> applyingGroups(std::uint32_t residueMass) const;
  void makeKey(const Side& one, const Side& two, std::uint32_t residueMass);
  const ListedStates& listClass(const CrosslinkCandidateTuple& first,
                                const CrosslinkCandidateTuple& second, CSequenceInfo& entry,
                                const MatchInputs& inputs, MatchScratch& scratch);
  const ListedStates* findClass(const Side& two, std::uint32_t residueMass,
                                const CrosslinkCandidateTuple& second, CSequenceInfo& entry,
                                const MatchInputs& inputs, MatchScratch& scratch,
                                CrosslinkPartner& terms);

  std::vector<Side> m_sides;
  // The distinct site counts of the candidates, numbered.
  std::map<std::vector<std::int32_t>, std::uint16_t> m_siteNumbers;
  std::vector<const std::vector<std::int32_t>*> m_siteCounts;
  std::vector<std::int32_t> m_ownSites;
  // Read from the inputs once: whether a terminal group reads end
  // residues, and the masses of the groups whose application a pair's
  // mass decides, in the walk's order.
  bool m_inputsRead = false;
  bool m_readsEndResidues = false;
  std::vector<std::uint32_t> m_groupMasses;
  // Every group applies to the residue masses from m_allGroupsFrom to
  // m_allGroupsTo.
  std::int64_t m_allGroupsFrom = 0;
  std::int64_t m_allGroupsTo = -1;
  std::unordered_map<std::string, ListedStates> m_classes;
  std::unordered_map<PairKey, const ListedStates*, PairKeyHash> m_pairClasses;
  std::size_t m_listedStates = 0;
  // The current first peptide.
  const CrosslinkCandidateTuple* m_first = nullptr;
  Side m_firstSide;
  std::vector<RecentClass> m_recent;
  RecentClass m_last;
  std::string m_key;
  std::string m_joined;
};

}  // namespace korvex
