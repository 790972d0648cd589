// matchPeptideToQueries: the search's innermost loop. For one candidate
// peptide of the current entry and one mass set of the modification group
// it walks the peptide's modification states (variable modification counts
// as an odometer, then the terminal groups), looks up the queries whose
// precursor window can hold each state's mass through the half-dalton bin
// table, applies each query's own constraints (window with isotope shifts,
// sequence patterns, composition, tags), scores what passes and keeps each
// query's best match for the entry in the current results' protein work
// record. A candidate none of whose states can fall in a bucket that some
// query reaches is passed over before the walk (QueryBins::nextOccupied).
//
// The matcher reaches its neighbours through MatchServices, a table of
// function pointers bound once per search context (the MS/MS ion score,
// the tag scorer and tag matcher, the query's pattern test, the storing of
// the modified peptide, the job poll). Per candidate it allocates nothing
// and locks nothing; MatchScratch holds every per-call array.
//
// Work-record fields written per query (CProteinWorkRecord::queries):
//   massError  best mass error (units)    matchCode  matched peptide mass
//   matched    2 no missed cleavage, 1 with   modificationCount  missed cleavages
//   ionSummary, matchScore, start, end (one past), substitutions, peptide,
//   bytes[0], bytes[1]  residue before and after ('-' at a protein end)
//   matchFlags  candidates that fell in the query's window
//
// Threads: called on one search thread; everything written belongs to its
// search context. The queries, bins and mass sets are shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/scoring/entry_description.h"

namespace korvex {

class CModdedPeptide;
class CResultsBase;
class CrosslinkCandidateScreen;
struct CrosslinkCandidateTuple;
struct CrosslinkPartner;
struct MatchInputs;
class CProteinWorkRecord;
struct QueryMatch;

// Bits of a query's flag word, as the query array sets them.
inline constexpr std::int32_t kMatchHasWindow = 0x1;
inline constexpr std::int32_t kMatchHasPatterns = 0x2;
inline constexpr std::int32_t kMatchNTermPattern = 0x4;
inline constexpr std::int32_t kMatchCTermPattern = 0x8;
inline constexpr std::int32_t kMatchIonSeriesPattern = 0x10;
inline constexpr std::int32_t kMatchHasComposition = 0x20;
inline constexpr std::int32_t kMatchAnywherePattern = 0x40;
inline constexpr std::int32_t kMatchHasIons = 0x80;
inline constexpr std::int32_t kMatchHasTag = 0x100;
inline constexpr std::int32_t kMatchHasEtag = 0x200;

// One comp() row: the residues and how many of them the peptide holds
// (kAnyPositive: at least one).
struct CompositionTerm {
  static constexpr std::int32_t kAnyPositive = -99;
  const char* residues = "";
  std::int32_t count = 0;
};

// The query as the matcher reads it. Masses in 1/65536 Da.
struct MatchQuery {
  std::int32_t flags = 0;
  std::uint32_t low = 0;  // window bounds, both inside
  std::uint32_t high = 0;
  std::uint32_t precursor = 0;
  double precursorDa = 0.0;
  std::int32_t charge = 0;
  std::int32_t slot = 0;     // its record in the work record
  std::int32_t massSet = 0;  // for the modification group searched
  std::int32_t quantitationIndex = -1;
  const void* patterns = nullptr;  // handed to MatchServices::testPattern
  std::span<const CompositionTerm> composition;
};

// The query mass index of one mass set (CQueryMassIndex) as read here.
struct QueryBins {
  std::uint32_t binRangeLow = 0;
  std::uint32_t binRangeHigh = 0;
  std::int32_t firstBucket = 0;
  std::span<const std::int32_t> firstQuery;
  std::span<const std::int32_t> lastQuery;
  // Per bucket, the first occupied bucket from it on (CQueryMassIndex);
  // empty: the matcher walks every candidate's states.
  std::span<const std::int32_t> nextOccupied;
};

// Whether a state of mass in mass set massSet meets a query: one of the
// queries of the bucket that holds mass (the only ones the matcher tries,
// error-tolerant tag queries aside) that is of the mass set and either
// holds mass in its window (or one of the isotope steps below it) or has no
// window. A state that meets none changes nothing.
bool stateMeetsAQuery(std::span<const MatchQuery> queries, const QueryBins& bins,
                      std::int32_t massSet, std::int32_t isotopeErrors,
                      std::uint32_t isotopeSpacing, std::uint32_t mass);

// One query's precursor window, or the window one or more isotope steps
// below it, cut to one bucket. Masses in 1/65536 Da, both bounds inside.
struct QueryWindow {
  std::uint32_t low = 0;
  std::uint32_t width = 0;  // high less low
  std::int32_t query = 0;

  // One unsigned comparison: peptide masses stay far below 2^31, so a
  // mass below low wraps past every width.
  bool holds(std::uint32_t mass) const { return mass - low <= width; }
};

// What a mass set's window runs were laid out for: a partner with other
// limits, other isotope errors or another query list is compared through
// the bins.
struct WindowRunsFor {
  double minPrecursorMr = 0.0;
  std::int32_t minCharge = 0;
  std::int32_t isotopeErrors = 0;
  std::size_t queryCount = 0;
};

// A mass set's query windows bucket by bucket (the buckets of its
// QueryBins), for counting a crosslinked pair's states: a bucket's run
// holds only the windows that reach it, of the queries that admit pairs,
// in query order, so that a state reads one short contiguous run rather
// than every query near its bucket. Empty: the pairs are compared through
// the bins.
struct QueryWindowRuns {
  // Per bucket from firstRunBucket (counted as the bins count theirs) on,
  // where its run starts in windows; the last entry ends the last run.
  // Only the buckets from the first that holds a window to the last that
  // does are kept: a lab's run compares pair states by the hundred
  // million, and a short table stays in cache.
  std::int64_t firstRunBucket = 0;
  std::span<const std::uint32_t> runStarts;
  std::span<const QueryWindow> windows;
  WindowRunsFor laidOutFor;

  bool servesPairsOf(const MatchInputs& inputs) const;
};

// The storage of a mass set's QueryWindowRuns.
struct QueryWindowTable {
  std::int64_t firstRunBucket = 0;
  std::vector<std::uint32_t> runStarts;
  std::vector<QueryWindow> windows;
  WindowRunsFor laidOutFor;

  QueryWindowRuns runs() const { return {firstRunBucket, runStarts, windows, laidOutFor}; }
};

// siteTable indexes the entry description's site tables of the mass set's
// slot; siteClass indexes MatchMassSet::classSiteTables.
struct VariableMod {
  std::int32_t delta = 0;  // 1/65536 Da
  std::int32_t siteTable = 0;
  std::int32_t siteClass = 0;  // modifications sharing a residue share a class
  // A crosslinker's link site: on a crosslinked pair it sits at most twice,
  // once per peptide, and its mass counts once: one linker joins the two.
  bool crosslinker = false;
  // A linker that can also close a loop on one peptide (the search's
  // LoopLink setting must be on as well).
  bool loopLink = false;
};

// Where a terminal group's modification may sit.
enum class TerminalKind : std::uint8_t {
  kAny,            // none, or any peptide terminus
  kProtein,        // only at the protein terminus
  kResidue,        // only on given residues at the peptide terminus
  kProteinResidue  // both
};

struct TerminalGroup {
  std::uint32_t mass = 0;  // N- plus C-terminal group mass
  TerminalKind nKind = TerminalKind::kAny;
  TerminalKind cKind = TerminalKind::kAny;
  const std::uint8_t* nResidues = nullptr;  // 256 flags, for the residue kinds
  const std::uint8_t* cResidues = nullptr;
  std::int32_t modCount = 0;  // its N- and C-terminal modifications
  std::int32_t code = 0;      // handed on to storeModifications
  // A crosslinker site group of a crosslinked pair: the linker sits on one
  // peptide's terminal group (kLinkFirstN .. kLinkPartnerC) in place of a
  // residue, the pair's terminal groups stay this group's mass. -1: an
  // ordinary terminal group.
  std::int8_t linkTerminus = -1;
  // The link needs that terminus to be the protein's.
  bool linkAtProteinOnly = false;
  // A loop-link modification sits on the N- or C-terminus: one end of a
  // loop, whose other end is the other terminus or a residue.
  bool loopAtN = false;
  bool loopAtC = false;
};

// The four termini of a crosslinked pair, in the order the scorer's
// terminal-link flags keep them.
inline constexpr std::int8_t kLinkFirstN = 0;
inline constexpr std::int8_t kLinkFirstC = 1;
inline constexpr std::int8_t kLinkPartnerN = 2;
inline constexpr std::int8_t kLinkPartnerC = 3;

// One mass set of the modification group.
struct MatchMassSet {
  std::int32_t slot = 0;  // the entry description's site-table slot
  std::span<const VariableMod> mods;
  // Per site class, its site table (the union of its modifications'
  // residues) in the same slot.
  std::span<const std::int32_t> classSiteTables;
  std::span<const TerminalGroup> terminals;  // [0]: the first group
  std::uint32_t isotopeSpacing = 0;
  QueryBins bins;
  QueryWindowRuns windowRuns;
  // The thread's work record of this mass set: marker, delta and kind of an
  // unsuspected modification (modIndex, massCorrection, frameKind).
  const CModdedPeptide* workRecord = nullptr;
  // The mass type's N- plus C-terminal group mass: a placement whose delta
  // less this is within the tolerance is not tried.
  std::int32_t placementTerminalMass = 0;
};

struct MatchLimits {
  std::int32_t minPepLenInSearch = 3;
  std::int32_t maxPepNumVarMods = 3;
  std::int32_t maxPepNumModifiedSites = 5;
  std::int32_t isotopeErrors = 0;
  bool recordShortPeptides = false;
  bool manualErrorTolerant = false;
  bool errorTolerantPass = false;
  bool tagQueries = false;
  // Error-tolerant tag queries sit at the end of the query list, from
  // firstEtagQuery on (-1: none).
  std::int32_t firstEtagQuery = -1;
  std::int32_t minEtagDelta = 0;  // units
  std::int32_t maxEtagDelta = 0;
  // The crosslinking method allows loop links: a state with a loop-link
  // modification is matched only when its loops can close within the
  // modified-site limit.
  bool loopLinks = false;
  // The modifications of a scored query's match that scored nothing are
  // read only where the entry's record can become a protein hit (a
  // fingerprint search) or by a quantitation method's mapping, which is
  // told apart per query; elsewhere the scorers write over them first.
  bool keepUnscoredModifications = true;
};

// The crosslink pass's second peptide. The entry then holds the first
// peptide directly followed by the partner, and the candidate spans both.
struct CrosslinkPartner {
  // The mass type's default N- plus C-terminal group mass: the termini at
  // the junction of the two peptides.
  std::uint32_t defaultTerminalMass = 0;
  // The mass component's fixed terminal mass, taken off every state after
  // the first.
  std::uint32_t fixedTerminalMass = 0;
  // The crosslinking method's MinPrecursorMr (Da) and MinCharge.
  double minPrecursorMr = 1300.0;
  std::int32_t minCharge = 2;
  // The candidate records' protein-terminus marks: the first peptide's
  // N-terminus and the partner's C-terminus are the pair's ends, the first
  // peptide's C-terminus and the partner's N-terminus meet at the junction.
  bool atProteinN = false;
  bool atProteinC = false;
  bool firstAtProteinC = false;
  bool partnerAtProteinN = false;
  // The crosslinkers' terminal sites: a link on any peptide's N- (C-)
  // terminal group (kAny), only on the protein's (kProtein), or none.
  std::optional<TerminalKind> nTerminusLink;
  std::optional<TerminalKind> cTerminusLink;
  // The crosslinker site groups of the mass set, walked after its
  // terminal groups.
  std::span<const TerminalGroup> linkerSiteGroups;
  // The pair's two candidates, and which queries score it (null: every
  // query); the other queries compare and count its states unscored.
  const CrosslinkCandidateScreen* screen = nullptr;
  const CrosslinkCandidateTuple* first = nullptr;
  const CrosslinkCandidateTuple* partner = nullptr;

  // Whether the method matches pairs to query at all: an ion query of at
  // least its MinPrecursorMr and MinCharge.
  bool admits(const MatchQuery& query) const {
    return (query.flags & kMatchHasIons) != 0 && query.precursorDa >= minPrecursorMr &&
           query.charge >= minCharge;
  }
};

// The state of the candidate a scorer or the record hook is handed.
struct MatchState {
  const PeptideSpan* candidate = nullptr;
  std::int32_t massSet = 0;
  std::uint32_t mass = 0;
  std::int32_t terminalGroup = 0;
  const std::int32_t* counts = nullptr;  // per variable modification of the set
  const char* peptide = nullptr;         // NUL-terminated text
  const char* reversed = nullptr;        // with tag queries only
  std::int32_t length = 0;
  std::int32_t missedCleavages = 0;
  std::int32_t placementDelta = 0;  // of the unsuspected modification placed
};

// Function pointers bound once per search context; null entries are
// treated as "nothing there" (score 0, no match, no pattern).
struct MatchServices {
  void* self = nullptr;
  double (*ionScore)(void* self, const MatchState& state, std::int32_t query,
                     IonSummaryValues& summary) = nullptr;
  double (*tagScore)(void* self, const MatchState& state, std::int32_t query) = nullptr;
  // Recomputes the query's tag-match records; true when a tag matched.
  bool (*findTagMatches)(void* self, const MatchState& state, std::int32_t query,
                         bool errorTolerant) = nullptr;
  // The query's patterns of one group (one of the kMatch...Pattern bits).
  bool (*testPattern)(void* self, const void* patterns, std::int32_t group, const char* peptide,
                      std::int32_t length) = nullptr;
  // The smaller of the peptide and fragment tolerances at mass, in units.
  std::int32_t (*tolerance)(void* self, std::uint32_t mass) = nullptr;
  // Stores the thread's work record into the query's match (score <= 0).
  void (*storeModifications)(void* self, const MatchState& state, const MatchQuery& query,
                             QueryMatch& match) = nullptr;
  // For a query with a quantitation record: converts the stored
  // modification codes for the query's mass set (CMassComponent::mapModString).
  void (*mapModString)(void* self, const MatchQuery& query, QueryMatch& match) = nullptr;
  // Between modification states; may pause or end the thread.
  void (*poll)(void* self) = nullptr;
  // The next placement of the unsuspected modification on the candidate
  // (placeVariableMods): false when the placements are exhausted, else its
  // delta. lowDelta and highDelta are relative to the state's terminal mass.
  bool (*placeNext)(void* self, const MatchState& state, std::int32_t tolerance,
                    std::int64_t lowDelta, std::int64_t highDelta,
                    std::int32_t& placementDelta) = nullptr;
};

// Per-thread scratch, sized once (reserve) for the largest mass set.
struct MatchScratch {
  static constexpr std::int32_t kMaxPeptideTextLength = 255;
  void reserve(std::size_t mods, std::size_t classes, std::size_t queries);

  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> sites;
  std::vector<std::int32_t> classSites;
  std::vector<std::int32_t> classUsed;
  // Per modification i, the least and the most that modifications 0..i-1
  // can add to a state's delta (entry i covers the i before it; the entry
  // past the last covers them all).
  std::vector<std::int64_t> lowerLeast;
  std::vector<std::int64_t> lowerMost;
  std::vector<std::uint8_t> etagMatched;
  std::array<char, kMaxPeptideTextLength + 1> peptide{};
  std::array<char, kMaxPeptideTextLength + 1> reversed{};
};

struct MatchInputs {
  const CSequenceInfo* entry = nullptr;
  std::span<const MatchQuery> queries;
  std::span<const MatchMassSet> massSets;
  CResultsBase* results = nullptr;
  // The current results' work record for the entry, when the context keeps
  // it; null: asked of results per candidate.
  CProteinWorkRecord* workRecord = nullptr;
  MatchLimits limits;
  MatchServices services;
  // Null outside the crosslink pass.
  const CrosslinkPartner* partner = nullptr;
};

bool matchPeptideToQueries(const MatchInputs& inputs, MatchScratch& scratch,
                           const PeptideSpan& candidate, std::int32_t missedCleavages,
                           std::int32_t massSet);

// A crosslinked pair's modification states depend on its site counts, its
// terminal marks and the residues at its ends, not on its residues' mass:
// the pairs that no query scores share the states of their class, listed
// once, and are compared and counted from that list as the walk would,
// without an entry of their own.
//
// The states the matcher's walk of candidate (a crosslinked pair,
// inputs.partner set) would compare, whatever their buckets, each as its
// mass less the candidate's residue sum less one, ascending. False when
// the states are more than maxStates or depend on the candidate's mass.
bool listPairStates(const MatchInputs& inputs, MatchScratch& scratch, const PeptideSpan& candidate,
                    std::int32_t massSet, std::size_t maxStates,
                    std::vector<std::int64_t>& offsets);

// A pair class's listed states as comparePairStates reads them: their
// distinct mass offsets ascending, each with how many states share it, so
// that a pair's many states of one mass cost one look at the buckets.
struct PairStateMasses {
  std::vector<std::int64_t> offsets;
  std::vector<std::uint32_t> states;  // per offset

  // From listPairStates's offsets (ascending).
  static PairStateMasses of(std::span<const std::int64_t> sortedOffsets);
};

// A query a pair is compared with, and how many of the pair's states it is
// compared with.
struct ComparedQuery {
  std::int32_t query = 0;
  std::uint32_t states = 0;
};

// Appends to compared each query a pair of residue sum less one
// residueMass with the listed states is compared with, and how many times
// the walk would compare it. False where the walk would do more than
// count: a query that scores the pair or reads more than its mass
// (patterns, composition, tags), error-tolerant work, masses past 32 bits.
bool comparePairStates(const MatchInputs& inputs, std::int32_t massSet,
                       const PairStateMasses& states, std::uint32_t residueMass,
                       std::vector<ComparedQuery>& compared);
// comparePairStates leaving out which queries score the pair: compared
// gets every query the states reach, scoring or not, for a caller that
// knows more cheaply than the screen's lists which queries may score it.
bool comparePairStatesByMass(const MatchInputs& inputs, std::int32_t massSet,
                             const PairStateMasses& states, std::uint32_t residueMass,
                             std::vector<ComparedQuery>& compared);

// The windows of the mass set's queries that partner admits, laid out by
// the buckets of the set's bins (each query in the buckets the bins give
// it, as comparePairStatesByMass reads them), with isotopeErrors steps of
// the set's isotope spacing below each window. Empty when a query the
// partner admits asks more of a state than its mass (patterns,
// composition, tags) or has no window: such a query stops the comparison
// wherever a state reaches its buckets, which only the bins tell.
QueryWindowTable queryWindowTable(std::span<const MatchQuery> queries, const MatchMassSet& set,
                                  std::int32_t massSet, std::int32_t isotopeErrors,
                                  const CrosslinkPartner& partner);

// The residue masses (a candidate's residue sum less one, as the matcher
// takes it) that can bring some modification state of a candidate into a
// bucket a query of the mass set reaches. A candidate outside is one the
// matcher would pass over before its walk, with nothing recorded or
// counted, so the digestion need not hand it over at all.
struct ResidueReach {
  std::uint32_t low = 0;
  std::uint32_t high = std::numeric_limits<std::uint32_t>::max();
  // From here on a state's mass could pass 32 bits, which the matcher
  // walks whatever the buckets say.
  std::uint32_t walkedFrom = std::numeric_limits<std::uint32_t>::max();

  bool reaches(std::uint32_t residueMass) const {
    return (residueMass >= low && residueMass <= high) || residueMass >= walkedFrom;
  }
};

// The reach of the mass set for every candidate, bounded by the
// modification limits alone (a candidate's own sites only narrow it);
// everything where the matcher walks every candidate (crosslinked pairs,
// error-tolerant work, error-tolerant tag queries, no occupied-bucket
// table).
ResidueReach residueReach(const MatchMassSet& set, const MatchLimits& limits, bool partner);

}  // namespace korvex
