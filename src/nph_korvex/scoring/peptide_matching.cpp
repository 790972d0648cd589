#include "nph_korvex/scoring/peptide_matching.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "nph_korvex/input/query.h"
#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/scoring/crosslink_candidate_screen.h"

namespace korvex {

static_assert(
    kMatchHasWindow == int{kQueryHasMass} && kMatchHasPatterns == int{kQueryHasPatterns} &&
    kMatchNTermPattern == int{kQuerySeqKindA} && kMatchCTermPattern == int{kQuerySeqKindB} &&
    kMatchIonSeriesPattern == int{kQuerySeqKindC} && kMatchHasComposition == int{kQueryHasComp} &&
    kMatchAnywherePattern == int{kQuerySeqKindD} && kMatchHasIons == int{kQueryHasPeaks} &&
    kMatchHasTag == int{kQueryHasTags} && kMatchHasEtag == int{kQueryHasEtags});

void MatchScratch::reserve(std::size_t mods, std::size_t classes, std::size_t queries) {
  counts.assign(std::max(counts.size(), mods), 0);
  sites.assign(std::max(sites.size(), mods), 0);
  classSites.assign(std::max(classSites.size(), classes), 0);
  classUsed.assign(std::max(classUsed.size(), classes), 0);
  lowerLeast.assign(std::max(lowerLeast.size(), mods + 1), 0);
  lowerMost.assign(std::max(lowerMost.size(), mods + 1), 0);
  etagMatched.assign(std::max(etagMatched.size(), queries), 0);
}

namespace {

constexpr std::int64_t kLargestUnits = std::numeric_limits<std::uint32_t>::max();

// Where a state that reaches no query still has an effect (a crosslink
// partner, error-tolerant tag queries, an unsuspected modification to
// place) or no table tells the occupied buckets, every candidate is walked.
bool walksEveryCandidate(const MatchMassSet& set, const MatchLimits& limits, bool partner) {
  return set.bins.nextOccupied.empty() || partner || limits.firstEtagQuery >= 0 ||
         limits.manualErrorTolerant || limits.errorTolerantPass;
}

// Scores tie when they agree to 0.00001.
std::int64_t unclampedScoreKey(double score) { return static_cast<std::int64_t>(score * 100000.0); }

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

bool terminusAllows(TerminalKind kind, bool atProteinTerminus, const std::uint8_t* residues,
                    char residue) {
  const bool residueOk = residues != nullptr && residues[static_cast<unsigned char>(residue)] != 0;
  switch (kind) {
    case TerminalKind::kAny:
      return true;
    case TerminalKind::kProtein:
      return atProteinTerminus;
    case TerminalKind::kResidue:
      return residueOk;
    case TerminalKind::kProteinResidue:
      return atProteinTerminus && residueOk;
  }
  return false;
}

// The queries of the bucket that holds mass, first to last; -1s: none.
std::pair<std::int32_t, std::int32_t> bucketQueriesAt(const QueryBins& bins, std::uint32_t mass) {
  constexpr std::pair<std::int32_t, std::int32_t> kNone{-1, -1};
  if (mass < bins.binRangeLow || mass > bins.binRangeHigh) return kNone;
  const std::int64_t bin = std::int64_t{mass >> 15} - bins.firstBucket;
  if (bin < 0 || bin >= static_cast<std::int64_t>(bins.firstQuery.size()) ||
      bin >= static_cast<std::int64_t>(bins.lastQuery.size())) {
    return kNone;
  }
  const std::int32_t first = bins.firstQuery[static_cast<std::size_t>(bin)];
  const std::int32_t last = bins.lastQuery[static_cast<std::size_t>(bin)];
  return first < 0 || last < 0 ? kNone : std::pair{first, last};
}

// Whether mass lies in the query's window, or isotope steps below it.
bool inQueryWindow(const MatchQuery& query, std::uint32_t mass, std::int32_t isotopeErrors,
                   std::uint32_t isotopeSpacing) {
  if (mass >= query.low && mass <= query.high) return true;
  for (std::int32_t step = 1; step <= isotopeErrors; ++step) {
    const std::int64_t shift = std::int64_t{step} * isotopeSpacing;
    if (mass >= std::int64_t{query.low} - shift && mass <= std::int64_t{query.high} - shift) {
      return true;
    }
  }
  return false;
}

// Whether the query scores the pair, or only counts its states.
bool pairScoredBy(const CrosslinkPartner* partner, std::int32_t query) {
  if (partner == nullptr || partner->screen == nullptr) return true;
  if (partner->first == nullptr || partner->partner == nullptr) return true;
  return partner->screen->scoresPair(query, *partner->first, *partner->partner);
}

// Where a pair's compared states only count: no error-tolerant work, no
// tag queries.
bool comparesOnlyByMass(const MatchInputs& inputs) {
  const MatchLimits& limits = inputs.limits;
  return !limits.errorTolerantPass && !limits.manualErrorTolerant && !limits.tagQueries &&
         limits.firstEtagQuery < 0;
}

// Whether no bucket between low and high (masses in 1/65536 Da) holds a
// query.
bool bucketsEmptyBetween(const QueryBins& bins, bool partner, std::int64_t low,
                         std::int64_t high) {
  // A mass past 32 bits would wrap into the range, and so would a negative
  // one below the buckets' reach: walk such a candidate.
  if (high > std::numeric_limits<std::uint32_t>::max()) return false;
  if (low < 0 && partner) return false;
  low = std::max<std::int64_t>(low, bins.binRangeLow);
  high = std::min<std::int64_t>(high, bins.binRangeHigh);
  if (low > high) return true;
  const auto buckets = static_cast<std::int64_t>(
      std::min({bins.firstQuery.size(), bins.lastQuery.size(), bins.nextOccupied.size()}));
  const std::int64_t first = std::max<std::int64_t>(0, (low >> 15) - bins.firstBucket);
  const std::int64_t last = std::min(buckets - 1, (high >> 15) - bins.firstBucket);
  if (first > last) return true;
  return bins.nextOccupied[static_cast<std::size_t>(first)] > last;
}

// Whether no query a state between low and high would try holds any mass
// of that range in its window (or an isotope step below it): the half-dalton
// buckets are far wider than a precursor window, so most candidates whose
// states reach an occupied bucket still meet no query there. Each bucket's
// part of the range is compared with the windows of the queries the walk
// would try in it; only over a few buckets, where that is cheaper than the
// walk.
bool windowsMissBetween(const MatchInputs& inputs, const MatchMassSet& set, std::int32_t massSet,
                        std::int64_t low, std::int64_t high) {
  constexpr std::int64_t kMostBuckets = 4;
  constexpr std::int64_t kBucketUnits = std::int64_t{1} << 15;
  const QueryBins& bins = set.bins;
  if (high > std::numeric_limits<std::uint32_t>::max()) return false;
  low = std::max<std::int64_t>(low, bins.binRangeLow);
  high = std::min<std::int64_t>(high, bins.binRangeHigh);
  if (low > high) return true;
  if ((high >> 15) - (low >> 15) >= kMostBuckets) return false;
  const std::int64_t isotopeErrors = std::max(0, inputs.limits.isotopeErrors);
  const std::int64_t spacing = set.isotopeSpacing;
  const auto lastQuery = static_cast<std::int64_t>(inputs.queries.size()) - 1;
  for (std::int64_t from = low; from <= high; from = ((from >> 15) + 1) * kBucketUnits) {
    const std::int64_t to = std::min(high, (from | (kBucketUnits - 1)));
    const auto [first, last] = bucketQueriesAt(bins, static_cast<std::uint32_t>(from));
    if (first < 0) continue;
    for (std::int64_t q = first; q <= std::min<std::int64_t>(last, lastQuery); ++q) {
      const MatchQuery& query = inputs.queries[static_cast<std::size_t>(q)];
      if (query.massSet != massSet) continue;
      if ((query.flags & (kMatchHasEtag | kMatchHasWindow)) != kMatchHasWindow) return false;
      for (std::int64_t step = 0; step <= isotopeErrors; ++step) {
        const std::int64_t shift = step * spacing;
        if (std::int64_t{query.low} - shift <= to && std::int64_t{query.high} - shift >= from) {
          return false;
        }
      }
    }
  }
  return true;
}

// Whether no modification state of a candidate (not of a crosslinked pair)
// can reach a query: on a sparse query list most candidates reach none, and
// their walk of states would find every bucket empty, or no window in the
// buckets it meets. Asked before anything of the walk is set up. The states'
// masses lie between the residue mass with the lightest terminal group and
// every negative delta its sites can take, and with the heaviest group and
// every positive one. Only where a state that reaches no query has no other
// effect: no error-tolerant tag queries, no unsuspected modification to
// place. Once it has counted the candidate's sites of every modification
// into sites, sitesCounted says so: the walk then takes them as they are.
bool candidateOutOfReach(const MatchInputs& inputs, const MatchMassSet& set, std::int32_t massSet,
                         const PeptideSpan& candidate, std::int32_t* sites, bool& sitesCounted) {
  if (inputs.partner != nullptr || walksEveryCandidate(set, inputs.limits, false)) return false;
  const CSequenceInfo& entry = *inputs.entry;
  // The walk turns such a candidate away itself.
  if (candidate.length() <= 0 || candidate.end >= entry.length) return false;
  const std::uint32_t residueMass = entry.residueSum(candidate.start, candidate.end) - 1;
  std::int64_t low = residueMass;
  std::int64_t high = residueMass;
  if (!set.terminals.empty()) {
    const auto [lightest, heaviest] = std::minmax_element(
        set.terminals.begin(), set.terminals.end(),
        [](const TerminalGroup& a, const TerminalGroup& b) { return a.mass < b.mass; });
    low += lightest->mass;
    high += heaviest->mass;
  }
  const std::int32_t maxSites = inputs.limits.maxPepNumModifiedSites;
  for (std::size_t i = 0; i < set.mods.size(); ++i) {
    const VariableMod& mod = set.mods[i];
    sites[i] = entry.siteCountOf(static_cast<std::size_t>(set.slot),
                                 static_cast<std::size_t>(mod.siteTable), candidate.start,
                                 candidate.end);
    const std::int64_t copies = std::max(0, std::min(sites[i], maxSites));
    (mod.delta < 0 ? low : high) += copies * mod.delta;
  }
  sitesCounted = true;
  return bucketsEmptyBetween(set.bins, false, low, high) ||
         windowsMissBetween(inputs, set, massSet, low, high);
}

// The work of one call: the candidate's modification states and the
// queries each state's mass reaches.
class CandidateMatcher {
 public:
  // sitesCounted: scratch.sites holds the candidate's sites already.
  CandidateMatcher(const MatchInputs& inputs, MatchScratch& scratch, const PeptideSpan& candidate,
                   std::int32_t missedCleavages, std::int32_t massSet, bool sitesCounted = false)
      : m_in(inputs),
        m_scratch(scratch),
        m_entry(*inputs.entry),
        m_candidate(candidate),
        m_missed(missedCleavages),
        m_massSetIndex(massSet),
        m_set(inputs.massSets[static_cast<std::size_t>(massSet)]),
        m_sitesCounted(sitesCounted) {}

  bool run();
  // Instead of scanning, lists the offset of every state the walk would
  // scan, whatever its bucket; false past maxStates states.
  bool listStates(std::vector<std::int64_t>& offsets, std::size_t maxStates);

 private:
  void deltaWindow();
  bool pairReachesNoQuery();
  bool bucketsEmptyBetween(std::int64_t low, std::int64_t high) const {
    return korvex::bucketsEmptyBetween(m_set.bins, m_partner != nullptr, low, high);
  }
  void boundLowerDigits();
  bool lowerDigitsMiss(std::size_t i) const;
  bool lowerDigitsMeetNoQuery(std::size_t i) const;
  bool advance();
  bool nextPlacement();
  bool terminalGroupApplies(const TerminalGroup& group) const;
  std::int32_t groupCount() const;
  const TerminalGroup& groupAt(std::int32_t index) const;
  bool loopLinksClose() const;
  // On a crosslinked pair the two link sites of one crosslinker share it.
  bool sharesLinker(const VariableMod& mod) const {
    return m_partner != nullptr && mod.crosslinker;
  }
  // Whether the state links a pair: a link site on each peptide that no
  // crosslinker site group links at a terminus (always true without a
  // partner).
  bool pairLinked() const;
  // The queries of the state's bucket, first to last; -1s: none.
  std::pair<std::int32_t, std::int32_t> bucketQueries() const {
    return bucketQueriesAt(m_set.bins, m_mass);
  }
  // False only when scan would try no query: no tag queries and none in
  // the state's bucket.
  bool mayScanSomething() const { return m_firstTagQuery >= 0 || bucketQueries().first >= 0; }
  void scan();
  void scanRange(std::int32_t first, std::int32_t last, bool skipEtagRange);
  void tryQuery(std::int32_t index);
  bool inWindow(const MatchQuery& query) const;
  bool hasX() const;
  const char* text();
  void record(const MatchQuery& query, QueryMatch& match, std::int32_t error, double score,
              double ionScore, const IonSummaryValues& summary);
  MatchState state();

  const MatchInputs& m_in;
  MatchScratch& m_scratch;
  const CSequenceInfo& m_entry;
  const PeptideSpan& m_candidate;
  std::int32_t m_missed;
  std::int32_t m_massSetIndex;
  const MatchMassSet& m_set;
  bool m_sitesCounted = false;
  CProteinWorkRecord* m_record = nullptr;
  const CrosslinkPartner* m_partner = nullptr;
  // The partner's junction termini, added to every state's terminal mass,
  // and the fixed terminal mass taken off the states after the first.
  std::uint32_t m_partnerTerminals = 0;
  std::uint32_t m_fixedTerminal = 0;
  // The modification limits; a crosslinked pair has two peptides' worth.
  std::int32_t m_maxVarMods = 0;
  std::int32_t m_maxSites = 0;

  std::int32_t m_length = 0;
  std::uint32_t m_residueMass = 0;
  std::uint32_t m_terminalMass = 0;
  std::uint32_t m_mass = 0;
  std::int64_t m_lowDelta = 0;
  std::int64_t m_highDelta = 0;
  std::int64_t m_deltaSum = 0;
  std::int32_t m_placementDelta = 0;
  // The placements' tolerance at the state's mass, once per state.
  bool m_toleranceKnown = false;
  std::uint32_t m_toleranceMass = 0;
  std::int32_t m_tolerance = 0;
  std::int32_t m_group = 0;
  std::int32_t m_total = 0;
  std::int32_t m_inUse = 0;
  std::int32_t m_firstTagQuery = -1;
  // Whether a state whose bucket holds no query scans nothing.
  bool m_bucketsTellAll = false;
  bool m_textReady = false;
  bool m_any = false;
  // Set while listing states: every state is handed over, none scanned.
  std::vector<std::int64_t>* m_listed = nullptr;
  std::size_t m_maxListed = 0;
  bool m_listFailed = false;
  // The state's mass less the residue mass (the walk's first state keeps
  // the fixed terminal mass).
  std::int64_t m_offset = 0;
};

bool CandidateMatcher::run() {
  m_length = m_candidate.length();
  if (m_length <= 0 || m_candidate.end >= m_entry.length) return false;
  if (m_in.results == nullptr) return false;
  m_record = m_in.workRecord != nullptr ? m_in.workRecord : m_in.results->getWorkRecord();
  if (m_record == nullptr) return false;

  m_partner = m_in.partner;
  const std::int32_t factor = m_partner != nullptr ? 2 : 1;
  m_maxVarMods = m_in.limits.maxPepNumVarMods * factor;
  m_maxSites = m_in.limits.maxPepNumModifiedSites * factor;
  if (m_partner != nullptr) {
    m_partnerTerminals = m_partner->defaultTerminalMass;
    m_fixedTerminal = m_partner->fixedTerminalMass;
  }
  m_residueMass = m_entry.residueSum(m_candidate.start, m_candidate.end) - 1;
  m_terminalMass = (m_set.terminals.empty() ? 0 : m_set.terminals[0].mass) + m_partnerTerminals;
  m_mass = m_residueMass + m_terminalMass;
  m_offset = m_terminalMass;

  const std::size_t mods = m_set.mods.size();
  for (std::size_t i = 0; i < mods; ++i) {
    if (!m_sitesCounted) {
      m_scratch.sites[i] = m_entry.siteCountOf(static_cast<std::size_t>(m_set.slot),
                                               static_cast<std::size_t>(m_set.mods[i].siteTable),
                                               m_candidate.start, m_candidate.end);
    }
    m_scratch.counts[i] = 0;
  }
  // A single peptide's reach was judged before the walk was made
  // (candidateOutOfReach); a pair's, most of which end here, from its own
  // bounds.
  if (m_listed == nullptr && m_partner != nullptr &&
      !walksEveryCandidate(m_set, m_in.limits, false) && pairReachesNoQuery()) {
    return false;
  }
  deltaWindow();
  // A pair's reach was judged from these bounds already.
  if (m_partner == nullptr || m_listed != nullptr) boundLowerDigits();

  // An unsuspected modification the tolerances cannot tell from none.
  const CModdedPeptide* work = m_set.workRecord;
  // Whether it is tried depends on the state's mass: no list serves all.
  if (m_listed != nullptr && work != nullptr && work->frameKind != 3) {
    m_listFailed = true;
    return false;
  }
  if (work != nullptr && work->frameKind != 3 && m_in.services.tolerance != nullptr) {
    const std::int32_t tolerance = m_in.services.tolerance(m_in.services.self, m_mass);
    if (std::llabs(std::int64_t{work->massCorrection}) < tolerance) return false;
  }

  for (std::size_t k = 0; k < m_set.classSiteTables.size(); ++k) {
    m_scratch.classSites[k] = m_entry.siteCountOf(
        static_cast<std::size_t>(m_set.slot), static_cast<std::size_t>(m_set.classSiteTables[k]),
        m_candidate.start, m_candidate.end);
    m_scratch.classUsed[k] = 0;
  }
  m_inUse = m_set.terminals.empty() ? 0 : m_set.terminals[0].modCount;

  const MatchLimits& limits = m_in.limits;
  const auto queryCount = static_cast<std::int32_t>(m_in.queries.size());
  if (limits.firstEtagQuery >= 0 && m_in.services.findTagMatches != nullptr) {
    const MatchState current = state();
    for (std::int32_t q = limits.firstEtagQuery; q < queryCount; ++q) {
      const bool matched = m_in.services.findTagMatches(m_in.services.self, current, q, true);
      m_scratch.etagMatched[static_cast<std::size_t>(q)] = matched ? 1 : 0;
      if (matched && m_firstTagQuery < 0) m_firstTagQuery = q;
    }
  }

  m_bucketsTellAll =
      m_listed == nullptr && !walksEveryCandidate(m_set, limits, false) && m_firstTagQuery < 0;

  const bool positional =
      (limits.manualErrorTolerant || (limits.errorTolerantPass && m_candidate.fullySpecific())) &&
      work != nullptr && m_in.services.placeNext != nullptr;
  bool pending = positional && work->modIndex != -1;
  for (;;) {
    if (m_in.services.poll != nullptr) m_in.services.poll(m_in.services.self);
    const bool plain = work == nullptr || work->modIndex == -2;
    // The walk hands over every terminal group's first state, most of them
    // outside the buckets on a crosslinked pair: scan would find nothing,
    // so the site rules are not asked.
    if (m_listed != nullptr) {
      if (loopLinksClose() && pairLinked()) {
        if (m_listed->size() == m_maxListed) {
          m_listFailed = true;
          return false;
        }
        m_listed->push_back(m_offset);
      }
    } else if (!(limits.errorTolerantPass && m_candidate.fullySpecific() && plain) &&
               mayScanSomething() && loopLinksClose() && pairLinked()) {
      scan();
    }
    if (pending && nextPlacement()) continue;
    pending = false;
    m_placementDelta = 0;
    if (!advance()) break;
    m_mass =
        m_residueMass + m_terminalMass + static_cast<std::uint32_t>(m_deltaSum) - m_fixedTerminal;
    m_offset = std::int64_t{m_terminalMass} + m_deltaSum - m_fixedTerminal;
    pending = positional && work->modIndex != -1;
  }
  return m_any;
}

// The next placement of the unsuspected modification worth a scan: one
// that keeps the mass positive and that the tolerances can tell from none.
bool CandidateMatcher::nextPlacement() {
  const MatchServices& services = m_in.services;
  const std::uint32_t stateMass =
      m_residueMass + m_terminalMass + static_cast<std::uint32_t>(m_deltaSum);
  // Every placement of a state asks at the state's mass.
  if (!m_toleranceKnown || m_toleranceMass != stateMass) {
    m_tolerance = services.tolerance != nullptr ? services.tolerance(services.self, stateMass) : 0;
    m_toleranceMass = stateMass;
    m_toleranceKnown = true;
  }
  const std::int32_t tolerance = m_tolerance;
  std::int32_t delta = 0;
  for (;;) {
    m_placementDelta = 0;
    m_mass = stateMass;
    const MatchState current = state();
    if (!services.placeNext(services.self, current, tolerance, m_lowDelta - m_deltaSum,
                            m_highDelta - m_deltaSum, delta)) {
      m_mass = stateMass;
      return false;
    }
    const std::int64_t mass = std::int64_t{m_residueMass} + m_terminalMass + m_deltaSum + delta;
    if (mass < 0 || std::llabs(std::int64_t{delta} - m_set.placementTerminalMass) < tolerance) {
      continue;
    }
    m_placementDelta = delta;
    m_mass = static_cast<std::uint32_t>(mass);
    return true;
  }
}

bool CandidateMatcher::listStates(std::vector<std::int64_t>& offsets, std::size_t maxStates) {
  offsets.clear();
  m_listed = &offsets;
  m_maxListed = maxStates;
  m_listFailed = false;
  run();
  m_listed = nullptr;
  return !m_listFailed;
}

void CandidateMatcher::deltaWindow() {
  // Listing hands over every state: no delta falls outside.
  if (m_listed != nullptr) {
    m_lowDelta = -kLargestUnits;
    m_highDelta = kLargestUnits;
    return;
  }
  const std::int64_t base = std::int64_t{m_residueMass} + m_terminalMass;
  m_lowDelta = std::int64_t{m_set.bins.binRangeLow} - base - 1;
  m_highDelta = std::int64_t{m_set.bins.binRangeHigh} - base - 1;
}

// A crosslinked pair's states: its first keeps the fixed terminal mass, the
// later ones take it off, and its crosslinker site groups are groups too. A
// pair none of whose states lands in an occupied bucket compares no state,
// so leaving it unwalked changes no count; most pairs a precursor window
// offers are such pairs.
bool CandidateMatcher::pairReachesNoQuery() {
  boundLowerDigits();
  const std::int64_t kept = std::int64_t{m_partnerTerminals};
  const std::int64_t takenOff = kept - std::int64_t{m_fixedTerminal};
  std::int64_t lightest = std::min(kept, takenOff);
  std::int64_t heaviest = std::max(kept, takenOff);
  for (std::int32_t g = 0; g < groupCount(); ++g) {
    const std::int64_t mass = groupAt(g).mass;
    lightest = std::min(lightest, mass + std::min(kept, takenOff));
    heaviest = std::max(heaviest, mass + std::max(kept, takenOff));
  }
  const std::size_t mods = m_set.mods.size();
  return bucketsEmptyBetween(m_residueMass + lightest + m_scratch.lowerLeast[mods],
                             m_residueMass + heaviest + m_scratch.lowerMost[mods]);
}

// What the modifications before each one can add to a state's delta, at
// most their site counts each (a shared linker once): the odometer passes
// over the runs of its faster digits that cannot reach the window. On a
// crosslinked pair, with twice the limits, those runs are most of the walk.
void CandidateMatcher::boundLowerDigits() {
  std::int64_t least = 0;
  std::int64_t most = 0;
  for (std::size_t i = 0; i < m_set.mods.size(); ++i) {
    m_scratch.lowerLeast[i] = least;
    m_scratch.lowerMost[i] = most;
    const VariableMod& mod = m_set.mods[i];
    const std::int64_t copies =
        sharesLinker(mod) ? 1 : std::max(0, std::min(m_scratch.sites[i], m_maxSites));
    const std::int64_t added = copies * mod.delta;
    (added < 0 ? least : most) += added;
  }
  m_scratch.lowerLeast[m_set.mods.size()] = least;
  m_scratch.lowerMost[m_set.mods.size()] = most;
}

// Whether every setting of the digits faster than i puts the state in a
// bucket no query reaches (digit 0: the state itself). Such states would
// scan nothing, so the walk need not hand them over; only where a state's
// bucket is all a scan reads.
bool CandidateMatcher::lowerDigitsMeetNoQuery(std::size_t i) const {
  if (!m_bucketsTellAll) return false;
  const std::int64_t base = std::int64_t{m_residueMass} + m_terminalMass + m_deltaSum;
  return bucketsEmptyBetween(base + m_scratch.lowerLeast[i] - m_fixedTerminal,
                             base + m_scratch.lowerMost[i]);
}

// Whether no setting of the digits faster than i brings the current delta
// into the window.
bool CandidateMatcher::lowerDigitsMiss(std::size_t i) const {
  return m_deltaSum + m_scratch.lowerMost[i] < m_lowDelta ||
         m_deltaSum + m_scratch.lowerLeast[i] > m_highDelta;
}

bool CandidateMatcher::terminalGroupApplies(const TerminalGroup& group) const {
  const char* residues = m_entry.residues;
  if (group.linkTerminus >= 0) {
    const bool atProtein[4] = {m_partner->atProteinN, m_partner->firstAtProteinC,
                               m_partner->partnerAtProteinN, m_partner->atProteinC};
    return (!group.linkAtProteinOnly || atProtein[group.linkTerminus]) &&
           group.modCount <= m_maxVarMods &&
           static_cast<std::int32_t>(m_residueMass + group.mass) > 0;
  }
  // A crosslinked pair's ends lie where its candidate records say.
  const bool atN = m_partner != nullptr
                       ? m_partner->atProteinN
                       : m_candidate.start == 0 || (m_candidate.start == 1 && residues[0] == 'M');
  const bool atC =
      m_partner != nullptr ? m_partner->atProteinC : m_candidate.end == m_entry.length - 1;
  return terminusAllows(group.nKind, atN, group.nResidues, residues[m_candidate.start]) &&
         terminusAllows(group.cKind, atC, group.cResidues, residues[m_candidate.end]) &&
         group.modCount <= m_maxVarMods &&
         static_cast<std::int32_t>(m_residueMass + group.mass) > 0;
}

// The mass set's terminal groups, then, on a crosslinked pair, its
// crosslinker site groups.
std::int32_t CandidateMatcher::groupCount() const {
  const auto linkerGroups = m_partner != nullptr ? m_partner->linkerSiteGroups.size() : 0;
  return static_cast<std::int32_t>(m_set.terminals.size() + linkerGroups);
}

const TerminalGroup& CandidateMatcher::groupAt(std::int32_t index) const {
  const auto i = static_cast<std::size_t>(index);
  return i < m_set.terminals.size() ? m_set.terminals[i]
                                    : m_partner->linkerSiteGroups[i - m_set.terminals.size()];
}

bool CandidateMatcher::pairLinked() const {
  if (m_partner == nullptr) return true;
  const std::int32_t terminalLinks =
      m_group >= static_cast<std::int32_t>(m_set.terminals.size()) ? 1 : 0;
  std::int32_t linkSites = 0;
  bool linkerInSet = false;
  for (std::size_t i = 0; i < m_set.mods.size(); ++i) {
    if (!m_set.mods[i].crosslinker) continue;
    linkerInSet = true;
    linkSites += m_scratch.counts[i];
  }
  // A set without a crosslinker leaves the link to the scorer.
  return !linkerInSet || linkSites + terminalLinks == 2;
}

// Every loop-link modification in use needs a second site to close its
// loop. The closings of modification j may go to the sites of any
// loop-link modification (n^n ways for n of them); the state is matched
// when one way keeps every modification within its sites and all of them,
// closings included, within the modified-site limit.
bool CandidateMatcher::loopLinksClose() const {
  if (!m_in.limits.loopLinks) return true;
  // A loop opened at one terminus of the terminal group closes at a
  // residue (at both, the termini close it themselves).
  std::int32_t spare = 0;
  if (m_group < static_cast<std::int32_t>(m_set.terminals.size())) {
    const TerminalGroup& group = m_set.terminals[static_cast<std::size_t>(m_group)];
    spare = group.loopAtN != group.loopAtC ? 1 : 0;
  }
  constexpr std::size_t kMaxLoopMods = 8;
  std::array<std::size_t, kMaxLoopMods> loop{};
  std::size_t n = 0;
  std::int32_t closings = spare;
  for (std::size_t i = 0; i < m_set.mods.size(); ++i) {
    if (!m_set.mods[i].loopLink) continue;
    if (m_scratch.counts[i] == 0 && (spare == 0 || m_scratch.sites[i] == 0)) continue;
    if (n == kMaxLoopMods) return false;
    loop[n++] = i;
    closings += m_scratch.counts[i];
  }
  if (closings == 0) return true;
  if (n == 0 || m_total + closings > m_maxSites) return false;
  // choice[j]: whose sites close the loops of loop[j]; choice[n]: whose
  // site closes the terminal loop. An odometer over the digits in use.
  const std::size_t digits = n + static_cast<std::size_t>(spare);
  std::array<std::size_t, kMaxLoopMods + 1> choice{};
  for (;;) {
    std::array<std::int32_t, kMaxLoopMods> used{};
    for (std::size_t j = 0; j < n; ++j) {
      used[j] += m_scratch.counts[loop[j]];
      used[choice[j]] += m_scratch.counts[loop[j]];
    }
    if (spare != 0) used[choice[n]] += 1;
    bool fits = true;
    for (std::size_t j = 0; j < n && fits; ++j) fits = used[j] <= m_scratch.sites[loop[j]];
    if (fits) return true;
    std::size_t digit = 0;
    while (digit < digits && ++choice[digit] == n) choice[digit++] = 0;
    if (digit == digits) return false;
  }
}

// The next modification state: the counts as an odometer (digit 0 fastest),
// bounded by each modification's sites, its class's free sites, the total
// and the number of modifications in use; then the next terminal group.
bool CandidateMatcher::advance() {
  const MatchLimits& limits = m_in.limits;
  std::vector<std::int32_t>& counts = m_scratch.counts;
  const std::size_t mods = m_set.mods.size();
  // From a group's first state the rest of its walk is every setting of
  // all the digits: a group whose deltas cannot reach the window is done.
  const bool groupMisses = m_total == 0 && limits.firstEtagQuery < 0 &&
                           (lowerDigitsMiss(mods) || lowerDigitsMeetNoQuery(mods));
  for (std::size_t i = groupMisses ? mods : 0; i < mods;) {
    if (counts[i] == 0 && m_inUse >= m_maxVarMods) {
      ++i;
      continue;
    }
    const VariableMod& mod = m_set.mods[i];
    const auto siteClass = static_cast<std::size_t>(mod.siteClass);
    const std::int64_t next = m_deltaSum + (sharesLinker(mod) && counts[i] > 0 ? 0 : mod.delta);
    const bool linkFree = !sharesLinker(mod) || counts[i] <= 1;
    if (counts[i] < m_scratch.sites[i] &&
        m_scratch.classUsed[siteClass] < m_scratch.classSites[siteClass] && m_total < m_maxSites &&
        linkFree && fitsInt32(next)) {
      if (counts[i]++ == 0) ++m_inUse;
      ++m_scratch.classUsed[siteClass];
      ++m_total;
      m_deltaSum = next;
      const bool inRange = m_deltaSum >= m_lowDelta && m_deltaSum <= m_highDelta;
      if (limits.firstEtagQuery >= 0 || (inRange && !lowerDigitsMeetNoQuery(0))) return true;
      if (!lowerDigitsMiss(i)) {
        // Within the buckets' range, but where no query is the faster
        // digits are passed over: on to this one's next copy.
        if (lowerDigitsMeetNoQuery(i)) continue;
        i = 0;
        continue;
      }
      // Every setting of the faster digits misses the window too: they are
      // passed over. When further copies of this one only move away from
      // the window, so is the rest of its run.
      const std::int64_t further = sharesLinker(mod) ? 0 : mod.delta;
      const bool below = m_deltaSum + m_scratch.lowerMost[i] < m_lowDelta;
      if (below ? further > 0 : further < 0) continue;
    }
    if (counts[i] > 0) {
      m_deltaSum -= std::int64_t{sharesLinker(mod) ? 1 : counts[i]} * mod.delta;
      m_scratch.classUsed[siteClass] -= counts[i];
      m_total -= counts[i];
      --m_inUse;
      counts[i] = 0;
    }
    ++i;
  }
  while (++m_group < groupCount()) {
    const TerminalGroup& group = groupAt(m_group);
    if (!terminalGroupApplies(group)) continue;
    m_terminalMass = group.mass + m_partnerTerminals;
    m_inUse = group.modCount;
    deltaWindow();
    return true;
  }
  return false;
}

void CandidateMatcher::scan() {
  if (m_firstTagQuery >= 0) {
    scanRange(m_firstTagQuery, static_cast<std::int32_t>(m_in.queries.size()) - 1, false);
  }
  const auto [first, last] = bucketQueries();
  if (first < 0) return;
  scanRange(first, last, m_firstTagQuery >= 0);
}

void CandidateMatcher::scanRange(std::int32_t first, std::int32_t last, bool skipEtagRange) {
  last = std::min(last, static_cast<std::int32_t>(m_in.queries.size()) - 1);
  for (std::int32_t q = first; q <= last; ++q) {
    // The error-tolerant tag queries were scanned already.
    if (skipEtagRange && q >= m_firstTagQuery) break;
    // Most queries of a bucket are another mass set's or miss the state's
    // mass: tryQuery's own first tests, made here without the call.
    const MatchQuery& query = m_in.queries[static_cast<std::size_t>(q)];
    if (query.massSet != m_massSetIndex) continue;
    if ((query.flags & (kMatchHasEtag | kMatchHasWindow)) == kMatchHasWindow &&
        !inWindow(query)) {
      continue;
    }
    tryQuery(q);
  }
}

bool CandidateMatcher::inWindow(const MatchQuery& query) const {
  return inQueryWindow(query, m_mass, m_in.limits.isotopeErrors, m_set.isotopeSpacing);
}

// The entry's running X counts follow its residues through substitutions
// and variants (run has checked the span lies within the entry).
bool CandidateMatcher::hasX() const {
  const std::vector<std::uint32_t>& x = m_entry.xCounts;
  const auto end = static_cast<std::size_t>(m_candidate.end) + 1;
  if (end >= x.size()) {
    return std::memchr(m_entry.residues + m_candidate.start, 'X',
                       static_cast<std::size_t>(m_length)) != nullptr;
  }
  return x[end] != x[static_cast<std::size_t>(m_candidate.start)];
}

const char* CandidateMatcher::text() {
  if (!m_textReady) {
    const std::int32_t n = std::min(m_length, MatchScratch::kMaxPeptideTextLength);
    std::memcpy(m_scratch.peptide.data(), m_entry.residues + m_candidate.start,
                static_cast<std::size_t>(n));
    m_scratch.peptide[static_cast<std::size_t>(n)] = 0;
    if (m_in.limits.tagQueries) {
      for (std::int32_t i = 0; i < n; ++i) {
        m_scratch.reversed[static_cast<std::size_t>(i)] =
            m_scratch.peptide[static_cast<std::size_t>(n - 1 - i)];
      }
      m_scratch.reversed[static_cast<std::size_t>(n)] = 0;
    }
    m_textReady = true;
  }
  return m_scratch.peptide.data();
}

MatchState CandidateMatcher::state() {
  MatchState current;
  current.candidate = &m_candidate;
  current.massSet = m_massSetIndex;
  current.mass = m_mass;
  current.terminalGroup = m_group;
  current.counts = m_scratch.counts.data();
  current.peptide = text();
  current.reversed = m_in.limits.tagQueries ? m_scratch.reversed.data() : nullptr;
  current.length = m_length;
  current.missedCleavages = m_missed;
  current.placementDelta = m_placementDelta;
  return current;
}

void CandidateMatcher::tryQuery(std::int32_t index) {
  const MatchQuery& query = m_in.queries[static_cast<std::size_t>(index)];
  if (query.massSet != m_massSetIndex) return;
  if (m_partner != nullptr && !m_partner->admits(query)) return;
  const MatchServices& services = m_in.services;
  const MatchLimits& limits = m_in.limits;
  // Read here, and touched (noted for the next reset) only once the state
  // may write it: a query the state misses is left as it is.
  const QueryMatch& untouched = m_record->queries[static_cast<std::size_t>(query.slot)];
  const std::int32_t flags = query.flags;
  const bool ions = (flags & kMatchHasIons) != 0;
  const bool tag = (flags & kMatchHasTag) != 0;
  const bool etag = (flags & kMatchHasEtag) != 0;
  const bool massOnly = !ions && !tag && !etag;
  const std::int64_t difference = std::int64_t{m_mass} - query.precursor;
  const auto error = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::llabs(difference), std::numeric_limits<std::int32_t>::max()));

  const bool patterns = (flags & kMatchHasPatterns) != 0;
  const bool composition = (flags & kMatchHasComposition) != 0;
  // A mass-only query with seq() or comp() terms compares every peptide in
  // its window against them: each one it tries counts, as an ions or tag
  // query counts each peptide it scores.
  const bool countsComparisons = massOnly && (patterns || composition);
  bool fartherThanKept = false;
  if (etag) {
    if (m_scratch.etagMatched[static_cast<std::size_t>(index)] == 0) return;
    const std::int64_t delta = -difference - 1;
    if (delta < limits.minEtagDelta || delta > limits.maxEtagDelta) return;
  } else if ((flags & kMatchHasWindow) != 0) {
    if (!inWindow(query)) return;
    // Mass-only queries keep the closest peptide.
    fartherThanKept = massOnly && untouched.massError < error;
    if (fartherThanKept && !countsComparisons) return;
  }
  QueryMatch& match = m_record->touchQuery(query.slot);
  if (!etag && (flags & kMatchHasWindow) != 0 && !fartherThanKept) ++match.matchFlags;

  if (patterns) {
    static constexpr std::int32_t kGroups[] = {kMatchNTermPattern, kMatchCTermPattern,
                                               kMatchIonSeriesPattern, kMatchAnywherePattern};
    const char* peptide = text();
    const std::int32_t length = std::min(m_length, MatchScratch::kMaxPeptideTextLength);
    for (std::int32_t group : kGroups) {
      if ((flags & group) == 0) continue;
      if (services.testPattern == nullptr ||
          !services.testPattern(services.self, query.patterns, group, peptide, length)) {
        return;
      }
    }
  } else if (massOnly && hasX()) {
    return;
  }
  if (composition) {
    for (const CompositionTerm& term : query.composition) {
      std::int32_t sum = 0;
      for (std::int32_t i = m_candidate.start; i <= m_candidate.end; ++i) {
        if (std::strchr(term.residues, m_entry.residues[i]) != nullptr) ++sum;
      }
      if (term.count == CompositionTerm::kAnyPositive ? sum <= 0 : sum != term.count) return;
    }
  }
  if (tag && !etag) {
    if (services.findTagMatches == nullptr ||
        !services.findTagMatches(services.self, state(), index, false)) {
      return;
    }
  }

  const bool longEnough = m_length >= limits.minPepLenInSearch;
  if (countsComparisons) {
    if (longEnough) m_in.results->incrementCount(query.slot);
    if (fartherThanKept) return;
  }
  const bool unconstrained = !patterns && !composition;
  double tagScore = 0.0;
  if ((tag || etag) && longEnough) {
    if (services.tagScore != nullptr) tagScore = services.tagScore(services.self, state(), index);
    m_in.results->incrementCount(query.slot);
    if (tagScore == 0.0 && hasX() && unconstrained) return;
  }
  double ionScore = 0.0;
  IonSummaryValues summary;
  if (ions && longEnough) {
    if (!pairScoredBy(m_partner, index)) {
      m_in.results->incrementCount(query.slot);
      return;
    }
    if (services.ionScore != nullptr) {
      ionScore = services.ionScore(services.self, state(), index, summary);
    }
    m_in.results->incrementCount(query.slot);
    if (ionScore == 0.0 && hasX() && unconstrained) return;
  }
  if (!limits.recordShortPeptides && !longEnough) return;

  const double score = tagScore + ionScore;
  const std::int64_t key = unclampedScoreKey(score);
  const std::int64_t best = unclampedScoreKey(match.matchScore);
  const bool better = massOnly || key > best || (!etag && match.matched == 0) ||
                      (etag && tagScore > 0.0 && key >= best && error < match.massError);
  if (better) record(query, match, error, score, ionScore, summary);
}

void CandidateMatcher::record(const MatchQuery& query, QueryMatch& match, std::int32_t error,
                              double score, double ionScore, const IonSummaryValues& summary) {
  m_record->hasMatches = true;
  m_any = true;
  match.start = m_candidate.start;
  match.end = m_candidate.end + 1;
  match.matchCode = static_cast<std::int32_t>(m_mass);
  match.massError = error;
  match.matched = m_missed < 1 ? 2 : 1;
  match.modificationCount = m_missed;
  match.matchScore = score;
  if (ionScore > 0.0) match.ionSummary = summary;
  match.substitutions = m_entry.substitutions();
  const bool massOnly = (query.flags & (kMatchHasIons | kMatchHasTag | kMatchHasEtag)) == 0;
  // The quantitation mapping below reads the stored record at once.
  const bool mapped = query.quantitationIndex >= 0 && m_in.services.mapModString != nullptr;
  if (score <= 0.0 && m_in.services.storeModifications != nullptr &&
      (massOnly || mapped || m_in.limits.keepUnscoredModifications)) {
    m_in.services.storeModifications(m_in.services.self, state(), query, match);
  }
  if (mapped) {
    m_in.services.mapModString(m_in.services.self, query, match);
  }
  const std::int32_t n = std::min(m_length, kMaxPeptideText);
  std::memcpy(match.peptide.data(), m_entry.residues + m_candidate.start,
              static_cast<std::size_t>(n));
  match.peptide[static_cast<std::size_t>(n)] = 0;
  match.bytes[0] = static_cast<std::uint8_t>(
      m_candidate.start > 0 ? m_entry.residues[m_candidate.start - 1] : '-');
  match.bytes[1] = static_cast<std::uint8_t>(
      m_candidate.end + 1 < m_entry.length ? m_entry.residues[m_candidate.end + 1] : '-');
}

}  // namespace

// The bounds of candidateOutOfReach taken with every modification at the
// modified-site limit, the heaviest terminal group for the lightest
// candidate and the lightest for the heaviest: a residue mass outside
// [low, high] gives a state range that misses every occupied bucket.
ResidueReach residueReach(const MatchMassSet& set, const MatchLimits& limits, bool partner) {
  ResidueReach reach;
  if (walksEveryCandidate(set, limits, partner)) return reach;
  const QueryBins& bins = set.bins;
  std::int64_t lightest = 0;
  std::int64_t heaviest = 0;
  if (!set.terminals.empty()) {
    const auto [light, heavy] = std::minmax_element(
        set.terminals.begin(), set.terminals.end(),
        [](const TerminalGroup& a, const TerminalGroup& b) { return a.mass < b.mass; });
    lightest = light->mass;
    heaviest = heavy->mass;
  }
  const std::int64_t copies = std::max(0, limits.maxPepNumModifiedSites);
  std::int64_t negative = 0;
  std::int64_t positive = 0;
  for (const VariableMod& mod : set.mods) {
    (mod.delta < 0 ? negative : positive) += copies * mod.delta;
  }
  const auto clampToUnits = [](std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kLargestUnits));
  };
  // Past this residue mass the heaviest state may exceed 32 bits.
  const std::int64_t walkedFrom = kLargestUnits - heaviest - positive + 1;
  if (walkedFrom <= 0) return reach;
  reach.walkedFrom = clampToUnits(walkedFrom);
  const auto buckets = static_cast<std::int64_t>(
      std::min({bins.firstQuery.size(), bins.lastQuery.size(), bins.nextOccupied.size()}));
  std::int64_t firstOccupied = buckets > 0 ? bins.nextOccupied.front() : 0;
  std::int64_t lastOccupied = -1;
  for (std::int64_t b = buckets - 1; b >= firstOccupied; --b) {
    if (bins.nextOccupied[static_cast<std::size_t>(b)] == b) {
      lastOccupied = b;
      break;
    }
  }
  if (lastOccupied < firstOccupied) {
    reach.low = 1;
    reach.high = 0;
    return reach;
  }
  const std::int64_t leastReached =
      std::max<std::int64_t>(bins.binRangeLow, (firstOccupied + bins.firstBucket) << 15);
  const std::int64_t greatestReached =
      std::min<std::int64_t>(bins.binRangeHigh, ((lastOccupied + bins.firstBucket + 1) << 15) - 1);
  const std::int64_t low = leastReached - heaviest - positive;
  const std::int64_t high = greatestReached - lightest - negative;
  if (high < 0 || high < low) {
    reach.low = 1;
    reach.high = 0;
    return reach;
  }
  reach.low = clampToUnits(low);
  reach.high = clampToUnits(high);
  return reach;
}

namespace {

// Whether the matcher walks any state of set on the entry: a set with
// modifications needs the entry's site slot.
bool entryHoldsSetSites(const MatchInputs& inputs, const MatchMassSet& set) {
  return set.mods.empty() || static_cast<std::size_t>(set.slot) < inputs.entry->siteSlotCount();
}

// Sized once per search; grows only when a larger mass set comes along.
void reserveScratchFor(const MatchInputs& inputs, const MatchMassSet& set, MatchScratch& scratch) {
  if (scratch.counts.size() < set.mods.size() ||
      scratch.classSites.size() < set.classSiteTables.size() ||
      scratch.etagMatched.size() < inputs.queries.size()) {
    scratch.reserve(set.mods.size(), set.classSiteTables.size(), inputs.queries.size());
  }
}

}  // namespace

bool listPairStates(const MatchInputs& inputs, MatchScratch& scratch, const PeptideSpan& candidate,
                    std::int32_t massSet, std::size_t maxStates,
                    std::vector<std::int64_t>& offsets) {
  offsets.clear();
  if (inputs.partner == nullptr || !comparesOnlyByMass(inputs) || inputs.entry == nullptr ||
      massSet < 0 || static_cast<std::size_t>(massSet) >= inputs.massSets.size()) {
    return false;
  }
  const MatchMassSet& set = inputs.massSets[static_cast<std::size_t>(massSet)];
  if (!entryHoldsSetSites(inputs, set)) return true;  // no state to list
  reserveScratchFor(inputs, set, scratch);
  if (!CandidateMatcher(inputs, scratch, candidate, 0, massSet).listStates(offsets, maxStates)) {
    return false;
  }
  std::sort(offsets.begin(), offsets.end());
  return true;
}

PairStateMasses PairStateMasses::of(std::span<const std::int64_t> sortedOffsets) {
  PairStateMasses out;
  for (const std::int64_t offset : sortedOffsets) {
    if (!out.offsets.empty() && out.offsets.back() == offset) {
      ++out.states.back();
      continue;
    }
    out.offsets.push_back(offset);
    out.states.push_back(1);
  }
  return out;
}

bool comparePairStates(const MatchInputs& inputs, std::int32_t massSet,
                       const PairStateMasses& states, std::uint32_t residueMass,
                       std::vector<ComparedQuery>& compared) {
  const std::size_t before = compared.size();
  if (!comparePairStatesByMass(inputs, massSet, states, residueMass, compared)) return false;
  return std::none_of(
      compared.begin() + static_cast<std::ptrdiff_t>(before), compared.end(),
      [&](const ComparedQuery& c) { return pairScoredBy(inputs.partner, c.query); });
}

namespace {

// Patterns, composition and tags ask more of a state than its mass.
bool asksOnlyMass(const MatchQuery& query) {
  constexpr std::int32_t kMoreThanMass =
      kMatchHasPatterns | kMatchHasComposition | kMatchHasTag | kMatchHasEtag;
  return (query.flags & kMatchHasWindow) != 0 && (query.flags & kMoreThanMass) == 0;
}

// Counts one more (query, state mass) comparison of sharing states; a
// query the previous mass also reached keeps its one entry.
void addCompared(std::vector<ComparedQuery>& compared, std::int32_t query, std::uint32_t sharing) {
  if (!compared.empty() && compared.back().query == query) {
    compared.back().states += sharing;
  } else {
    compared.push_back({query, sharing});
  }
}

// The first offset from at on that is at least value. A class mostly has
// a few offsets: they are read in turn, where a search by halves would
// guess most of its steps wrong.
std::vector<std::int64_t>::const_iterator firstOffsetFrom(
    std::vector<std::int64_t>::const_iterator at, std::vector<std::int64_t>::const_iterator end,
    std::int64_t value) {
  constexpr std::ptrdiff_t kReadInTurn = 16;
  if (end - at > kReadInTurn) return std::lower_bound(at, end, value);
  while (at != end && *at < value) ++at;
  return at;
}

// The states at base plus each offset against the queries of their
// buckets. False where a query the partner admits asks more than a mass.
bool compareThroughBins(const MatchInputs& inputs, std::int32_t massSet,
                        const PairStateMasses& states, std::int64_t base,
                        std::vector<ComparedQuery>& compared) {
  const CrosslinkPartner& partner = *inputs.partner;
  const MatchMassSet& set = inputs.massSets[static_cast<std::size_t>(massSet)];
  const std::vector<std::int64_t>& offsets = states.offsets;
  const QueryBins& bins = set.bins;
  const auto buckets =
      static_cast<std::int64_t>(std::min(bins.firstQuery.size(), bins.lastQuery.size()));
  const auto lastQuery = static_cast<std::int32_t>(inputs.queries.size()) - 1;
  auto at = firstOffsetFrom(offsets.begin(), offsets.end(), std::int64_t{bins.binRangeLow} - base);
  while (at != offsets.end()) {
    const auto mass = static_cast<std::uint32_t>(base + *at);
    if (mass > bins.binRangeHigh) break;
    const std::int64_t bin = std::int64_t{mass >> 15} - bins.firstBucket;
    if (bin >= buckets) break;
    const auto [first, last] = bucketQueriesAt(bins, mass);
    if (first < 0) {
      // On to the next bucket some query reaches.
      if (bin >= 0 && static_cast<std::size_t>(bin) < bins.nextOccupied.size()) {
        const std::int64_t next = bins.nextOccupied[static_cast<std::size_t>(bin)];
        if (next >= buckets) break;
        if (next > bin) {
          at = firstOffsetFrom(at, offsets.end(), ((next + bins.firstBucket) << 15) - base);
          continue;
        }
      }
      ++at;
      continue;
    }
    const std::uint32_t sharing = states.states[static_cast<std::size_t>(at - offsets.begin())];
    for (std::int32_t q = first; q <= std::min(last, lastQuery); ++q) {
      const MatchQuery& query = inputs.queries[static_cast<std::size_t>(q)];
      if (query.massSet != massSet || !partner.admits(query)) continue;
      if (!asksOnlyMass(query)) return false;
      if (!inQueryWindow(query, mass, inputs.limits.isotopeErrors, set.isotopeSpacing)) continue;
      addCompared(compared, q, sharing);
    }
    ++at;
  }
  return true;
}

// The same comparison read from the set's window runs: a state's bucket
// holds only windows that reach it, so nearly every window read counts.
void compareThroughWindowRuns(const MatchMassSet& set, const PairStateMasses& states,
                              std::int64_t base, std::vector<ComparedQuery>& compared) {
  const QueryBins& bins = set.bins;
  const QueryWindowRuns& runs = set.windowRuns;
  const auto runCount = static_cast<std::int64_t>(runs.runStarts.size()) - 1;
  const std::vector<std::int64_t>& offsets = states.offsets;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::int64_t at = base + offsets[i];
    if (at < std::int64_t{bins.binRangeLow}) continue;
    if (at > std::int64_t{bins.binRangeHigh}) break;
    const std::int64_t bin = (at >> 15) - bins.firstBucket - runs.firstRunBucket;
    if (bin < 0) continue;
    if (bin >= runCount) break;
    const auto mass = static_cast<std::uint32_t>(at);
    const auto run = static_cast<std::size_t>(bin);
    // A query's windows sit side by side in a run; the first that holds
    // the mass counts it.
    std::int32_t counted = -1;
    for (std::uint32_t w = runs.runStarts[run]; w < runs.runStarts[run + 1]; ++w) {
      const QueryWindow& window = runs.windows[w];
      if (!window.holds(mass) || window.query == counted) continue;
      counted = window.query;
      addCompared(compared, counted, states.states[i]);
    }
  }
}

// Drops the empty runs before the first window and after the last.
void trimEmptyRuns(QueryWindowTable& table) {
  std::vector<std::uint32_t>& starts = table.runStarts;
  const auto firstHeld = std::upper_bound(starts.begin(), starts.end(), 0u);
  const auto pastLastHeld = std::lower_bound(starts.begin(), starts.end(),
                                             static_cast<std::uint32_t>(table.windows.size()));
  if (firstHeld == starts.end()) {
    // No window at all: one empty run keeps the table in use.
    starts.assign(1, 0);
    return;
  }
  table.firstRunBucket = firstHeld - starts.begin() - 1;
  starts.erase(pastLastHeld + 1, starts.end());
  starts.erase(starts.begin(), firstHeld - 1);
  starts.shrink_to_fit();
}

}  // namespace

bool QueryWindowRuns::servesPairsOf(const MatchInputs& inputs) const {
  const CrosslinkPartner* partner = inputs.partner;
  return !runStarts.empty() && partner != nullptr &&
         partner->minPrecursorMr == laidOutFor.minPrecursorMr &&
         partner->minCharge == laidOutFor.minCharge &&
         inputs.limits.isotopeErrors == laidOutFor.isotopeErrors &&
         inputs.queries.size() == laidOutFor.queryCount;
}

QueryWindowTable queryWindowTable(std::span<const MatchQuery> queries, const MatchMassSet& set,
                                  std::int32_t massSet, std::int32_t isotopeErrors,
                                  const CrosslinkPartner& partner) {
  const auto counted = [&](const MatchQuery& query) {
    return query.massSet == massSet && partner.admits(query);
  };
  QueryWindowTable table;
  if (std::any_of(queries.begin(), queries.end(),
                  [&](const MatchQuery& q) { return counted(q) && !asksOnlyMass(q); })) {
    return table;
  }
  table.laidOutFor = {partner.minPrecursorMr, partner.minCharge, isotopeErrors, queries.size()};
  const QueryBins& bins = set.bins;
  const std::size_t buckets = std::min(bins.firstQuery.size(), bins.lastQuery.size());
  const auto lastQuery = static_cast<std::int32_t>(queries.size()) - 1;
  table.runStarts.reserve(buckets + 1);
  for (std::size_t b = 0; b < buckets; ++b) {
    table.runStarts.push_back(static_cast<std::uint32_t>(table.windows.size()));
    const std::int32_t first = bins.firstQuery[b];
    const std::int32_t last = std::min(bins.lastQuery[b], lastQuery);
    if (first < 0) continue;
    const std::int64_t bucketLow = (static_cast<std::int64_t>(b) + bins.firstBucket) << 15;
    const std::int64_t bucketHigh = bucketLow + (std::int64_t{1} << 15) - 1;
    for (std::int32_t q = first; q <= last; ++q) {
      const MatchQuery& query = queries[static_cast<std::size_t>(q)];
      if (!counted(query)) continue;
      for (std::int32_t step = 0; step <= std::max(isotopeErrors, 0); ++step) {
        const std::int64_t shift = std::int64_t{step} * set.isotopeSpacing;
        const std::int64_t low = std::max(std::int64_t{query.low} - shift, bucketLow);
        const std::int64_t high = std::min(std::int64_t{query.high} - shift, bucketHigh);
        if (low > high) continue;
        table.windows.push_back(
            {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high - low), q});
      }
    }
  }
  table.runStarts.push_back(static_cast<std::uint32_t>(table.windows.size()));
  trimEmptyRuns(table);
  return table;
}

bool comparePairStatesByMass(const MatchInputs& inputs, std::int32_t massSet,
                             const PairStateMasses& states, std::uint32_t residueMass,
                             std::vector<ComparedQuery>& compared) {
  const CrosslinkPartner* partner = inputs.partner;
  if (partner == nullptr || !comparesOnlyByMass(inputs) || massSet < 0 ||
      static_cast<std::size_t>(massSet) >= inputs.massSets.size()) {
    return false;
  }
  const std::vector<std::int64_t>& offsets = states.offsets;
  if (offsets.empty()) return true;
  const MatchMassSet& set = inputs.massSets[static_cast<std::size_t>(massSet)];
  const std::int64_t base = residueMass;
  // The walk's masses wrap at 32 bits; the sorted offsets would not.
  if (base + offsets.front() < 0 || base + offsets.back() > kLargestUnits) return false;
  if (!set.windowRuns.servesPairsOf(inputs)) {
    return compareThroughBins(inputs, massSet, states, base, compared);
  }
  compareThroughWindowRuns(set, states, base, compared);
  return true;
}

bool stateMeetsAQuery(std::span<const MatchQuery> queries, const QueryBins& bins,
                      std::int32_t massSet, std::int32_t isotopeErrors,
                      std::uint32_t isotopeSpacing, std::uint32_t mass) {
  const auto [first, last] = bucketQueriesAt(bins, mass);
  if (first < 0) return false;
  const auto end = std::min<std::int64_t>(last, static_cast<std::int64_t>(queries.size()) - 1);
  for (std::int64_t q = first; q <= end; ++q) {
    const MatchQuery& query = queries[static_cast<std::size_t>(q)];
    if (query.massSet != massSet) continue;
    if ((query.flags & kMatchHasWindow) == 0 ||
        inQueryWindow(query, mass, isotopeErrors, isotopeSpacing)) {
      return true;
    }
  }
  return false;
}

bool matchPeptideToQueries(const MatchInputs& inputs, MatchScratch& scratch,
                           const PeptideSpan& candidate, std::int32_t missedCleavages,
                           std::int32_t massSet) {
  if (inputs.entry == nullptr || massSet < 0 ||
      static_cast<std::size_t>(massSet) >= inputs.massSets.size()) {
    return false;
  }
  const MatchMassSet& set = inputs.massSets[static_cast<std::size_t>(massSet)];
  if (!entryHoldsSetSites(inputs, set)) return false;
  reserveScratchFor(inputs, set, scratch);
  bool sitesCounted = false;
  if (candidateOutOfReach(inputs, set, massSet, candidate, scratch.sites.data(), sitesCounted)) {
    return false;
  }
  return CandidateMatcher(inputs, scratch, candidate, missedCleavages, massSet, sitesCounted)
      .run();
}

}  // namespace korvex
