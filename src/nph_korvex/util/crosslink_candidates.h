// The crosslink candidates of a search: peptides that can carry a linker,
// collected per search thread and modification group during the standard
// pass, gathered and de-duplicated by the sequence iterator array, and
// offered pair by pair to the crosslink pass through
// CrosslinkIteratorFunctor.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/util/ascending_runs.h"

namespace korvex {

// One protein occurrence of a candidate peptide.
struct CPepResProtein {
  std::int32_t start = 0;  // 0-based
  std::int32_t endPlusOne = 0;
  bool startsAtSite = false;
  bool endsAtSite = false;
  std::int32_t one = 1;
  char residueBefore = '-';  // '-' at the protein's ends
  char residueAfter = '-';
  std::string accession;
  std::int32_t database = 0;
  std::int32_t entryNumber = 0;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 0;
  void* pointer = nullptr;
};

// What a crosslinked match keeps of one of its peptides: the candidate's
// occurrences as the result lists read them.
class CrosslinkTupleOccurrences final : public CrosslinkOccurrenceList {
 public:
  std::span<const CrosslinkItem> items() const override { return m_items; }
  std::uint32_t residueMass() const override { return m_residueMass; }
  std::int32_t missedCleavages() const override { return m_missedCleavages; }

 private:
  friend void buildCrosslinkOccurrences(struct CrosslinkCandidateTuple& tuple);
  std::vector<CrosslinkItem> m_items;
  std::uint32_t m_residueMass = 0;
  std::int32_t m_missedCleavages = 0;
};

struct CrosslinkCandidateTuple {
  std::string peptide;
  std::vector<CPepResProtein*> occurrences;
  std::string accession;
  std::uint32_t massMinusOne = 0;  // residue mass - 1, 1/65536 Da
  std::uint32_t value = 0;
  std::int32_t missedCleavages = 0;
  bool atProteinN = false;
  bool atProteinC = false;
  std::int32_t firstResidue = 0;
  std::int32_t lastResidue = 0;
  std::vector<std::int32_t> list;
  // Built once the candidates are gathered; the accessions point into the
  // occurrences, which the slots own for the whole crosslink pass.
  CrosslinkTupleOccurrences occurrenceList;
};

// Fills tuple.occurrenceList from its occurrences and residue mass.
void buildCrosslinkOccurrences(CrosslinkCandidateTuple& tuple);

struct CrosslinkEntryRecord {
  std::string accession;
  std::int32_t entryNumber = 0;
  std::int32_t frame = 0;
  std::vector<CrosslinkCandidateTuple> candidates;
};

// Where the search's linkers attach: per linker site its kind and, for
// kind kResidues, the residues it takes.
struct LinkerSites {
  static constexpr std::int32_t kResidues = 0;
  static constexpr std::int32_t kPeptideN = 1;
  static constexpr std::int32_t kPeptideC = 2;
  static constexpr std::int32_t kProteinN = 3;
  static constexpr std::int32_t kProteinC = 4;

  std::vector<std::string> residues;
  std::vector<std::int32_t> kinds;

  void add(std::int32_t kind, std::string siteResidues) {
    kinds.push_back(kind);
    residues.push_back(std::move(siteResidues));
  }
  bool empty() const { return kinds.empty(); }
  // Whether some site can carry a linker on this peptide.
  bool fit(std::string_view peptide, bool atProteinN, bool atProteinC) const;
};

// What the standard pass's contexts need to collect candidates; the
// iterator array owns it and keeps databaseName and databaseNumber on the
// database being searched.
struct CrosslinkCollectionRules {
  LinkerSites sites;
  // The crosslinking method's MinLen: shorter peptides are not collected.
  std::int32_t minLength = 0;
  // The method's linked proteins, (database, accession); an empty name
  // stands for any database or any accession. No pairs: every protein.
  std::vector<std::pair<std::string, std::string>> linkedProteins;
  // The search's databases, to number the one being searched.
  std::vector<std::string> databaseNames;
  std::string databaseName;
  std::int32_t databaseNumber = 0;
};

// Whether the method links the protein accession of database (names
// compared ignoring case, accessions exactly).
bool isCrosslinkProtein(const std::vector<std::pair<std::string, std::string>>& linkedProteins,
                        std::string_view database, std::string_view accession);

// Written only by its own search thread while the threads run.
struct CrosslinkSlot {
  std::deque<CPepResProtein> occurrences;  // stable addresses for the candidates
  std::vector<CrosslinkEntryRecord> entries;
  bool closed = false;
  std::int32_t value = 0;
  std::map<std::string, double> proteinMasses;  // accession to protein mass, Da
  // Shared read-only by the slots of the array; null: nothing is collected.
  const CrosslinkCollectionRules* rules = nullptr;
};

// The entry whose candidates are collected.
struct CrosslinkEntryFacts {
  std::string_view accession;
  std::int32_t entryNumber = 0;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 0;
  // The residues as the candidate sees them (ambiguity variants included).
  const char* residues = "";
  std::int32_t length = 0;
};

// One candidate variant: start..end (inclusive), its site bytes, missed
// cleavages and residue mass - 1 (1/65536 Da).
struct CrosslinkSpan {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool startsAtSite = false;
  bool endsAtSite = false;
  std::int32_t missedCleavages = 0;
  std::uint32_t massMinusOne = 0;
};

// Starts the candidate list of entry in slot (an empty list stays).
void beginCrosslinkEntry(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry);
// Files span as a candidate of the slot's last entry when the slot is open,
// the peptide is long enough and a linker site fits it; true when filed.
bool collectCrosslinkCandidate(CrosslinkSlot& slot, const CrosslinkEntryFacts& entry,
                               const CrosslinkSpan& span);

struct CrosslinkPair {
  std::int64_t first = -1;
  std::int64_t second = -1;
};

class CrosslinkIteratorFunctor;

struct crossLinkData {
  const std::vector<CrosslinkCandidateTuple>* candidates = nullptr;
  std::int64_t pairCount = 0;
  const CrosslinkIteratorFunctor* rules = nullptr;
};

class CrosslinkIteratorFunctor {
 public:
  CrosslinkIteratorFunctor() = default;
  CrosslinkIteratorFunctor(std::int32_t bothOrders, bool differentProteins,
                           std::int32_t minimumLength)
      : m_bothOrders(bothOrders),
        m_differentProteins(differentProteins),
        m_minimumLength(minimumLength) {}

  // Pair index a stands for candidates a / n and a mod n of n candidates.
  // False past the last pair; otherwise true, with out written only when
  // the pair is accepted (out.first is -1 otherwise).
  bool operator()(const crossLinkData& data, std::int64_t a, CrosslinkPair& out) const;
  bool accepts(const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second) const;
  // accepts as far as the peptides' lengths and residue masses settle it:
  // kAccept or kRefuse, or kAsk when only the whole records can tell
  // (equal lengths and masses, or the same-protein rule). Lets a walk over
  // many partners leave most records untouched.
  enum class Verdict : std::uint8_t { kRefuse, kAccept, kAsk };
  Verdict settle(std::size_t firstLength, std::int64_t firstMass, std::size_t secondLength,
                 std::int64_t secondMass) const;
  // The longest partner accepts can take beside a first of firstLength:
  // with one order of the two peptides the first is never the shorter.
  std::size_t longestPartner(std::size_t firstLength) const;

 private:
  std::int32_t m_bothOrders = 0;
  bool m_differentProteins = false;
  std::int32_t m_minimumLength = 0;
};

// Sums of two candidates' residue masses (1/65536 Da, each candidate's
// massMinusOne + 1) that can reach a query: inclusive ranges, ascending and
// apart once merged.
using PairMassRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Sorts ranges and joins those that overlap or touch.
PairMassRanges mergePairMassRanges(PairMassRanges ranges);

// The pair sums chosen per pair of site profiles: candidates with the same
// modification site counts share a profile, and what a pair can carry, and
// so the sums that can reach a query, follows from the two profiles. One
// profile for every candidate is the choice by mass alone.
struct ProfilePairWindows {
  std::vector<std::uint32_t> profileOf;  // per candidate, below profiles
  std::uint32_t profiles = 1;
  // Per ordered pair of profiles (first * profiles + partner), its ranges
  // in windows (merged).
  std::vector<std::uint32_t> windowsOf;
  std::vector<PairMassRanges> windows;

  // Every candidate of one profile, paired within ranges.
  static ProfilePairWindows single(std::size_t candidates, PairMassRanges ranges);
  // Whether the tables fit each other and candidates candidates.
  bool consistent(std::size_t candidates) const;
};

// The order in which partnersOf lists the partners: by candidate index
// (the full pairing's order), or as the walk finds them (by partner
// profile, then mass), for a caller that only counts them or orders them
// itself and so need not pay for the sort.
enum class PartnerOrder : std::uint8_t { kByIndex, kAsFound };

// Who each candidate is paired with in the crosslink pass: with windows,
// the candidates whose residue mass summed with its own lies in the ranges
// of their two profiles; without, every candidate (the full pairing). Built
// per chunk in memory linear in the candidates and the ranges; each search
// thread asks it for the partners of the candidate it took, so no list of
// pairs is ever held and the pairs are found where they are searched.
class CrosslinkPartnerIndex {
 public:
  CrosslinkPartnerIndex() = default;
  // candidates must outlive the index and stay unchanged; ranges merged.
  CrosslinkPartnerIndex(const std::vector<CrosslinkCandidateTuple>& candidates,
                        std::optional<PairMassRanges> ranges);
  // Windows that do not fit the candidates (ProfilePairWindows::consistent)
  // offer every pair.
  CrosslinkPartnerIndex(const std::vector<CrosslinkCandidateTuple>& candidates,
                        std::optional<ProfilePairWindows> windows);

  // Replaces out with the candidates that first is paired with, as first
  // of the pair, that rules accepts, in order. The work grows with the
  // partners in the ranges, not with the candidates: per partner profile,
  // the walk alternates between the next range that can hold a partner
  // and the next partner that can lie in a range, each found through its
  // run's buckets.
  void partnersOf(std::size_t first, const CrosslinkIteratorFunctor& rules,
                  std::vector<std::int64_t>& out,
                  PartnerOrder order = PartnerOrder::kByIndex) const;
  std::size_t candidateCount() const { return m_candidates != nullptr ? m_candidates->size() : 0; }

 private:
  void indexPartners(const std::vector<std::uint32_t>& profileOf);
  void indexRanges(const std::vector<PairMassRanges>& windows);
  // Where the run of a profile's partners ends for a first of some length,
  // past it every partner too long for the rules, and the mass of the
  // partner before it.
  struct LengthCut {
    std::uint32_t end = 0;
    std::int64_t heaviest = 0;
  };
  const LengthCut& acceptableEnd(std::size_t profile, std::size_t firstLength,
                                 const CrosslinkIteratorFunctor& rules) const;
  // Offers the partners of profile whose sum with first lies in the
  // ranges of window set windowSet.
  void offerInRanges(std::size_t first, std::size_t profile, std::size_t windowSet,
                     const CrosslinkIteratorFunctor& rules, std::vector<std::int64_t>& out) const;

  const std::vector<CrosslinkCandidateTuple>* m_candidates = nullptr;
  bool m_byWindows = false;
  std::vector<std::uint32_t> m_profileOf;  // as ProfilePairWindows
  std::size_t m_profiles = 0;
  std::vector<std::uint32_t> m_windowsOf;
  // Per profile a run of its candidates' residue masses, lightest first;
  // beside them, at the same positions, the candidates and their lengths
  // (capped), side by side: the walk reads both of every partner it meets.
  AscendingRuns m_partnerMasses;
  struct PartnerSlot {
    std::uint32_t candidate = 0;
    std::uint16_t length = 0;
  };
  std::vector<PartnerSlot> m_partners;
  // Per profile, kCutLengths + 1 cuts (profile-major): for each first
  // length below kCutLengths where the profile's partners become longer,
  // then the whole run. Most profiles' partners cannot reach a first's
  // ranges at all, which these small tables tell without the runs.
  static constexpr std::size_t kCutLengths = 64;
  std::vector<LengthCut> m_longerFrom;
  std::vector<std::int64_t> m_lightest;  // per profile
  // Per window set a run of its ranges' upper ends; their lower ends at
  // the same positions; the lowest and the highest sum of each.
  AscendingRuns m_rangeHighs;
  std::vector<std::int64_t> m_rangeLows;
  std::vector<std::pair<std::int64_t, std::int64_t>> m_windowExtent;
};

// The pairs rules accepts whose residue-mass sum lies in one of ranges
// (merged), in the order of the full pairing (by first, then by second
// candidate index): every candidate's partners of a CrosslinkPartnerIndex.
std::vector<CrosslinkPair> pairsInMassRanges(const std::vector<CrosslinkCandidateTuple>& candidates,
                                             const PairMassRanges& ranges,
                                             const CrosslinkIteratorFunctor& rules);

}  // namespace korvex
