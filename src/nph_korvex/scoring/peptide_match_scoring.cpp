/*
 * Scores one candidate peptide against one query's peaks and reports how good the match is.
 * ionScoreForMatch builds a MatchCall on the stack, whose run() fills the per-position marker and
 * delta arrays, sets up the work area, and then scores either the single unmodified form or each
 * arrangement of the variable modifications. Each arrangement passes through link set-up, ladder
 * building, series matching and the score computation, and is then tested for the result list and
 * for the caller's best. The thread's temporaries, the slot's records and the position arrays are
 * shared by all of these steps, so the steps depend on their order.
 */
#include "nph_korvex/scoring/peptide_match_scoring.h"

#include <algorithm>
#include <array>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/input/pep_neutral_loss_peaks.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/score_key.h"
#include "nph_korvex/scoring/search_thread_poll.h"
#include "nph_korvex/scoring/secondary_series.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex {

void pollJobControl(const ScoringJobPoll& poll) {
  // Either pointer being null turns polling off, so a caller without a job control file can leave
  // the structure unset.
  if (poll.controlWord == nullptr || poll.request == nullptr) return;
  // An atomic load: the word is written by another process through the
  // mapped control file, and the load must happen at every arrangement.
  if (tessolin::loadShared(*poll.controlWord) != kJobControlRun) {
    poll.request->poll(IAsyncRequest::kSearchThreadMode);
  }
}

namespace {

// Scores below this count as no score: 0.009 becomes 0.0, while 0.01 is kept.
constexpr double kMinScore = 0.01;
// Has to differ from -1, which setUpCrosslink uses as a real site, the N-terminus of the first
// peptide.
constexpr std::int32_t kNoSite = -2;

// Loop-link codes of LoopLinkInfo.
constexpr std::int32_t kOpens = -1;
// The three codes for an opened terminus (991, 993, 995) are written into LoopLinkInfo::sites at
// the residue that closes the loop. That array otherwise holds an opening position + 1, so the
// codes must stay above any position a scored peptide can have.
constexpr std::int32_t kNTermOpened = 991;
constexpr std::int32_t kNTermOpenedWithPartner = 993;
constexpr std::int32_t kCTermCloses = 992;
constexpr std::int32_t kCTermClosesWithPartner = 996;
constexpr std::int32_t kJunctionCloses = 994;
constexpr std::int32_t kJunctionOpened = 995;

double floorScore(double score) { return score < kMinScore ? 0.0 : score; }

// Presents a summary through the result list's interface. It keeps a reference, so the summary
// must outlive the view; offer() builds both the view and the call that reads it in one scope.
class IonSummaryView : public IonSummary {
 public:
  explicit IonSummaryView(const ionMatchSummary& summary) : m_summary(summary) {}
  IonSummaryValues values() const override {
    IonSummaryValues v;
    v.ionsMatched = m_summary.matchedCount;
    v.peaksUsed[0] = m_summary.rankCounts.bothOrNeither;
    v.peaksUsed[1] = m_summary.rankCounts.nSideOnly;
    v.peaksUsed[2] = m_summary.rankCounts.cSideOnly;
    v.peaksUsed[3] = m_summary.rankCounts.all;
    v.seriesA = m_summary.chosenSeries;
    v.seriesB = m_summary.significantSeries;
    return v;
  }

 private:
  const ionMatchSummary& m_summary;
};

// A link site's name and, for a terminus, its extended name (the name, a
// blank and the residue at the peptide's other end). Fixed buffers: the
// names are built per arrangement.
struct SiteName {
  // The longest name, "Protein N-term", has 14 characters and its extended form 16, so 24 is
  // enough. The views returned below point into these buffers and are valid only as long as the
  // SiteName itself.
  std::array<char, 24> text{};
  std::size_t size = 0;
  std::array<char, 24> extended{};
  std::size_t extendedSize = 0;

  std::string_view name() const { return {text.data(), size}; }
  std::string_view extendedName() const { return {extended.data(), extendedSize}; }

  // Leaves the extended name empty, which sitesMayPair takes as "no extended name to test".
  static SiteName residue(char letter) {
    SiteName s;
    s.text[0] = letter;
    s.size = 1;
    return s;
  }
  // For a peptide N-terminus with K as otherEnd this gives the name "N-term" and the extended name
  // "N-term K".
  static SiteName terminus(bool nTerminus, bool atProtein, char otherEnd) {
    SiteName s;
    std::string_view n = nTerminus ? (atProtein ? "Protein N-term" : "N-term")
                                   : (atProtein ? "Protein C-term" : "C-term");
    std::copy(n.begin(), n.end(), s.text.begin());
    s.size = n.size();
    std::copy(n.begin(), n.end(), s.extended.begin());
    s.extended[n.size()] = ' ';
    s.extended[n.size() + 1] = otherEnd;
    s.extendedSize = n.size() + 2;
    return s;
  }
};

// Without pair rules every two sites may be linked.
bool sitesPair(const MatchModComponent& c, const SiteName& first, const SiteName& second) {
  const DoesNotPairWith* rules = c.pairRules;
  if (rules == nullptr || rules->empty()) return true;
  return sitesMayPair(*rules, first.name(), first.extendedName(), second.name(),
                      second.extendedName());
}

// The per-call state of ionScoreForMatch and its arrangements.
class MatchCall {
 public:
  // The slot selects the records and the positional modification without a bounds check, so the
  // caller must have sized those tables. Only references are kept; the request, the scorer and
  // both outputs must outlive the object.
  MatchCall(const PeptideMatchScorer& scorer, const PeptideMatchRequest& request,
            ionMatchSummary& summary, CModdedPeptide& best)
      : m_scorer(scorer),
        m_request(request),
        m_query(*request.query),
        m_temps(*scorer.temps),
        m_area(*scorer.temps->ionWorkArea),
        m_record(scorer.temps->arrangementRecords[static_cast<std::size_t>(request.slot)]),
        m_finished(scorer.temps->finishedRecords[static_cast<std::size_t>(request.slot)]),
        m_positional(scorer.temps->positionalMods[static_cast<std::size_t>(request.slot)]),
        m_summary(summary),
        m_best(best) {
    const auto slot = static_cast<std::size_t>(request.slot);
    // m_alternatives stays null unless the slot really has neutral loss alternatives, and null is
    // what sends scoreArrangement down the plain path without losses.
    if (slot < m_temps.modAlternatives.size() && m_temps.modAlternatives[slot] &&
        m_temps.modAlternatives[slot]->hasAlternatives) {
      m_alternatives = m_temps.modAlternatives[slot].get();
    }
  }

  double run();

 private:
  const MatchModComponent& mods() const { return *m_scorer.mods; }
  std::int32_t length() const { return m_request.length; }
  const char* peptide() const { return m_request.residues + m_request.start; }

  void preparePositions();
  void resetLossState(CModdedPeptide& record);
  // False when a required loss has no peak among the ten ranks.
  bool chooseStartRank();
  void excludeLossPeaks();
  template <typename F>
  void forEachLossGroup(F&& f) const;

  void walkArrangements();
  void walkCrosslinkArrangements();
  void scoreOneArrangement(std::int32_t number);
  void pollJobControl() const;

  // The score of the current arrangement into summary (0: none).
  double scoreArrangement(bool arrangementMode, ionMatchSummary& summary,
                          std::int32_t arrangementNumber);
  bool loopLinkSetUp(LoopLinkInfo& loop) const;
  void runPhases(bool mapped, bool withLosses, const LadderLossFlags* lossFlags,
                 const LadderPositionMaps* maps, ionMatchSummary& summary, double& score);
  void finishArrangementRecord();
  void offer(double score, const ionMatchSummary& summary, const CModdedPeptide& record,
             std::int32_t arrangementNumber);

  const PeptideMatchScorer& m_scorer;
  const PeptideMatchRequest& m_request;
  const IonScoreQuery& m_query;
  CThreadLocalTemps& m_temps;
  CIonScoreWorkArea& m_area;
  CModdedPeptide& m_record;
  CModdedPeptide& m_finished;
  const PositionalMod& m_positional;
  CModAlternatives* m_alternatives = nullptr;
  ionMatchSummary& m_summary;
  CModdedPeptide& m_best;

  // Per position of the peptide, and zero for the three after it: set by
  // preparePositions for the peptide's length alone, not cleared whole per
  // call (a kilobyte and a half for one query's candidate).
  std::array<std::int32_t, kPositionArraySize> m_modDelta;
  // -1 is a free residue, -2 one held by the positional modification, and 0 or more is the index
  // in variableMods of the modification placed there. The arrangement walker gets this array and
  // m_modDelta by pointer, and scoring reads both after each step.
  std::array<std::int8_t, kPositionArraySize> m_modMarker;
  std::array<char, kPositionArraySize> m_lossDigits;
  // CModAlternatives::start receives the address of this and of m_lossDigits; both are copied into
  // the record when an alternative gives the best score so far.
  std::int32_t m_chosenAlternative = 0;
  std::int32_t m_nTerm = 0;
  std::int32_t m_cTerm = 0;
  std::int32_t m_startRank = 0;
  double m_totalIntensity = 0.0;
  double m_bestScore = 0.0;             // best of every arrangement scored
  double m_bestArrangementScore = 0.0;  // best that was handed to the caller
  // Keeps finishArrangementRecord from running twice when an arrangement both enters the result
  // list and becomes the caller's best.
  bool m_finishedDone = false;
  // One-based link sites, filled by setUpCrosslink and passed on by offer() for the same
  // arrangement.
  std::array<std::int32_t, 2> m_linkSites{};
  ionMatchSummary m_arrangementSummary;
};

// Residue i is kept at slot i + 1 of the record. A residue marked there as placed gets -2 rather
// than -1, so that neither the walker, whose free mark is -1, nor the search for link sites puts a
// second modification on it.
void MatchCall::preparePositions() {
  const std::int32_t L = length();
  const char* marks = m_record.positions;
  for (std::int32_t i = 0; i < L; ++i) {
    const bool marked = marks != nullptr && i + 1 < m_record.slotCapacity() &&
                        marks[i + 1] == CModdedPeptide::kPlaced;
    m_modMarker[static_cast<std::size_t>(i)] = marked ? -2 : -1;
    m_modDelta[static_cast<std::size_t>(i)] = marked ? m_positional.fragmentDelta : 0;
  }
  const auto end = std::min<std::size_t>(static_cast<std::size_t>(L) + 3, kPositionArraySize);
  std::fill(m_modMarker.begin() + L, m_modMarker.begin() + end, 0);
  std::fill(m_modDelta.begin() + L, m_modDelta.begin() + end, 0);
  std::fill(m_lossDigits.begin(), m_lossDigits.begin() + end, '0');
}

// The range covers slot 0, the L residues and one slot after them, cut to the record's capacity.
// The codes are the character '0', not a zero byte.
void MatchCall::resetLossState(CModdedPeptide& record) {
  record.lossFlags = 0;
  if (record.hasLossStrings && record.lossCodes != nullptr) {
    const auto n = std::min<std::int64_t>(length() + 2, record.slotCapacity());
    std::fill(record.lossCodes, record.lossCodes + n, '0');
  }
  if (record.hasPeptideLosses) {
    record.pepLossCode[0] = record.pepLossCode[1] = '0';
  }
}

// Calls f for the loss peaks of each modification the candidate carries: fixed, positional,
// terminal and variable. A fixed modification on three residues is passed three times, so f must
// tolerate repeats. Both users do: one takes a maximum, the other skips windows already excluded.
template <typename F>
void MatchCall::forEachLossGroup(F&& f) const {
  const PrecursorLossGroups* groups = m_scorer.lossGroups;
  if (groups == nullptr) return;
  const MatchModComponent& c = mods();
  const auto fixed = [&](std::int32_t index) {
    // An index outside the table contributes nothing, so a negative index can stand for no fixed
    // modification.
    if (groups->fixedMods != nullptr && index >= 0 && index < groups->fixedCount) {
      f(groups->fixedMods[index]);
    }
  };
  fixed(c.fixedNTermMod);
  fixed(c.fixedCTermMod);
  if (c.fixedResidueMod != nullptr) {
    for (std::int32_t i = 0; i < length(); ++i) {
      // The cast keeps the table index from going negative where char is signed.
      fixed(c.fixedResidueMod[static_cast<unsigned char>(peptide()[i])]);
    }
  }
  if (m_positional.kind != 0 && groups->positional != nullptr) f(*groups->positional);
  if (m_request.terminalIndex > 0 && groups->terminal != nullptr &&
      m_request.terminalIndex < groups->terminalCount) {
    f(groups->terminal[m_request.terminalIndex]);
  }
  if (groups->variable != nullptr && m_request.copies != nullptr) {
    for (std::int32_t i = 0; i < std::min(m_request.variableCount, groups->variableCount); ++i) {
      if (m_request.copies[i] > 0) f(groups->variable[i]);
    }
  }
}

// The strictest group decides: with required ranks 2 and 5 the start rank is 5, which
// computeIonScore later receives. Without required losses it stays 0.
bool MatchCall::chooseStartRank() {
  m_startRank = 0;
  if (!mods().hasRequiredPeptideLosses) return true;
  forEachLossGroup([&](const CPepNeutralLossPeaks& group) {
    m_startRank = std::max(m_startRank, group.requiredRank);
  });
  return m_startRank <= kRankCount - 1;
}

// Needs m_area.init and m_totalIntensity to be done first, because it lowers the usable peak
// counts and the intensity total that they set. The exclusions then hold for all arrangements of
// this call.
void MatchCall::excludeLossPeaks() {
  if (!mods().hasPeptideLosses) return;
  std::vector<std::int32_t>& excluded = m_temps.excludedWindows;
  excluded.clear();
  forEachLossGroup([&](const CPepNeutralLossPeaks& group) {
    excludePrecursorLossPeaks(m_temps, m_query, group, excluded, m_totalIntensity);
  });
  if (excluded.empty()) return;
  // Each exclusion lowered only its own rank's entry: make the counts
  // cumulative again.
  std::array<std::int32_t, kRankCount> atRank{};
  // With excluded peaks at ranks 1, 1 and 4, the first pass has lowered entry 1 by 2 and entry 4
  // by 1. The loop below then takes 2 from entries 2 to 4 and 3 from each later one, so entry 4
  // ends up 3 lower in total.
  for (const std::int32_t w : excluded) {
    const int rank = m_query.peakWindows[w].level;
    if (rank >= 0 && rank < kRankCount) ++atRank[static_cast<std::size_t>(rank)];
  }
  std::int32_t below = 0;
  for (int m = 1; m < kRankCount; ++m) {
    below += atRank[static_cast<std::size_t>(m - 1)];
    m_area.usablePeaksThroughRank[static_cast<std::size_t>(m)] -= below;
  }
}

void MatchCall::pollJobControl() const { korvex::pollJobControl(m_scorer.jobPoll); }

// Returns the best score of all arrangements, even if it does not beat the query's earlier best.
// The early returns leave before recordScore, so nothing is recorded for them.
double MatchCall::run() {
  const std::int32_t L = length();
  const IonScoreQuery& q = m_query;
  // Longer strings (a crosslinked pair of two long peptides) would run past
  // the ladders and the position arrays: no score, nothing recorded.
  if (L < 1 || L > kMaxScoredLength) return 0.0;

  preparePositions();
  resetLossState(m_record);

  const MatchModComponent& c = mods();
  TerminalGroupMasses groups;
  if (c.terminalGroups != nullptr && m_request.terminalIndex >= 0 &&
      m_request.terminalIndex < c.terminalGroupCount) {
    groups = c.terminalGroups[m_request.terminalIndex];
  }
  // A positional modification of kind 2 adds its mass at the N-terminus and one of kind 3 at the
  // C-terminus.
  m_nTerm = groups.nTermMass + (m_positional.kind == 2 ? m_positional.fragmentDelta : 0);
  m_cTerm = groups.cTermMass + (m_positional.kind == 3 ? m_positional.fragmentDelta : 0);

  m_area.init(c.tableDimension, q);
  m_totalIntensity = q.totalIntensity;
  // Must come before the exclusion and the scoring: a missing required loss rules the candidate
  // out whatever its fragments match.
  if (!chooseStartRank()) return 0.0;
  excludeLossPeaks();

  bool anyVariable = false;
  for (std::int32_t i = 0; i < m_request.variableCount && m_request.copies != nullptr; ++i) {
    anyVariable = anyVariable || m_request.copies[i] > 0;
  }
  // With no variable copy to place there is exactly one form, and it is scored straight into the
  // caller's summary.
  if (!anyVariable) {
    m_bestScore = scoreArrangement(false, m_summary, 0);
  } else if (m_request.crosslink != nullptr) {
    walkCrosslinkArrangements();
  } else {
    walkArrangements();
  }
  if (m_scorer.results != nullptr) m_scorer.results->recordScore(q.queryNumber, m_bestScore);
  return m_bestScore;
}

// The summary is cleared each time so that an arrangement that leaves early, for example on a
// refused link, does not show the ions of the one before.
void MatchCall::scoreOneArrangement(std::int32_t number) {
  pollJobControl();
  m_arrangementSummary = {};
  scoreArrangement(true, m_arrangementSummary, number);
}

void MatchCall::walkArrangements() {
  CModArrangements& walker = *m_temps.arrangements;
  // A request limit of 1 or more takes precedence over the configured one, and the result is
  // raised to at least 1: a request of 0 with a configured 0 still allows one arrangement.
  walker.limit =
      m_request.arrangementLimit >= 1 ? m_request.arrangementLimit : mods().maxPepModArrangements;
  walker.limit = std::max(walker.limit, 1);
  // These two must agree with the marker array: -1 is what preparePositions writes for a free
  // residue, and with base 0 the markers can be used directly as indices into variableMods.
  walker.freeMark = -1;
  walker.codeBase = 0;
  // The end index is inclusive, hence the - 1; buildLadders in scoreArrangement takes an exclusive
  // one.
  walker.reset(m_request.residues, m_request.start, m_request.start + length() - 1,
               reinterpret_cast<char*>(m_modMarker.data()), m_modDelta.data(),
               m_request.variableCount, m_request.variableMods);
  // If the copies cannot be placed at all, nothing is scored and the best score stays 0.
  if (!walker.first(m_request.copies)) return;
  do {
    scoreOneArrangement(walker.produced);
  } while (walker.nextArrangement());
}

// Both peptides are held as one string: residues 0 to A - 1 are the first, A to L - 1 the partner.
// Link modifications are placed here, one site per peptide, and the walker distributes the
// ordinary modifications around them.
void MatchCall::walkCrosslinkArrangements() {
  const CrosslinkedPeptides& pair = *m_request.crosslink;
  const std::int32_t L = length();
  const std::int32_t A = pair.firstLength;
  const char* residues = peptide();
  // A peptide linked through one of its termini needs no link residue, so the number of residue
  // sites wanted is 0, 1 or 2.
  const bool firstNeeds = !pair.terminalLinks[0] && !pair.terminalLinks[1];
  const bool partnerNeeds = !pair.terminalLinks[2] && !pair.terminalLinks[3];
  const std::int32_t need = (firstNeeds ? 1 : 0) + (partnerNeeds ? 1 : 0);

  // The link modifications the state uses, in order; their copies must
  // cover exactly the peptides that need a residue link site.
  std::array<std::int32_t, 2> linkMods{-1, -1};
  std::int32_t linkCount = 0;
  std::int32_t linkCopies = 0;
  std::array<std::int32_t, 64> copies{};
  const std::int32_t n = std::min<std::int32_t>(m_request.variableCount, copies.size());
  for (std::int32_t i = 0; i < n; ++i) {
    copies[static_cast<std::size_t>(i)] = m_request.copies[i];
    // Ordinary copies stay in the list given to the walker, while link copies are set to 0 there;
    // otherwise the walker would place them a second time.
    if (pair.isLinkMod == nullptr || !pair.isLinkMod[i] || m_request.copies[i] <= 0) continue;
    if (linkCount == 2) return;
    linkMods[static_cast<std::size_t>(linkCount++)] = i;
    linkCopies += m_request.copies[i];
    copies[static_cast<std::size_t>(i)] = 0;
  }
  // If the first peptide is linked through its N-terminus and the partner through a residue, need
  // is 1, and a state with two link copies is dropped.
  if (linkCopies != need) return;

  // Candidate sites of modification mod on one side of the boundary.
  using Sites = std::array<std::int16_t, kPositionArraySize>;
  // Collects the residues of one peptide that mod can modify and that are still free, so a residue
  // held by the positional modification is not offered as a link site.
  const auto candidates = [&](std::int32_t mod, bool firstSide, Sites& out) {
    std::int32_t count = 0;
    if (mod < 0) return count;
    const CModification* m = m_request.variableMods[mod];
    const std::int32_t from = firstSide ? 0 : A;
    const std::int32_t to = firstSide ? A : L;
    for (std::int32_t i = from; i < to; ++i) {
      if (m_modMarker[static_cast<std::size_t>(i)] == -1 && m->modifies(residues[i])) {
        out[static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(i);
      }
    }
    return count;
  };

  CModArrangements& walker = *m_temps.arrangements;
  walker.limit =
      m_request.arrangementLimit >= 1 ? m_request.arrangementLimit : mods().maxPepModArrangements;
  walker.limit = std::max(walker.limit, 1);
  walker.freeMark = -1;
  walker.codeBase = 0;

  std::int32_t number = 0;
  // One assignment of link modifications to the two peptides, walked like
  // an odometer (the partner's site fastest).
  const auto walkAssignment = [&](std::int32_t firstMod, std::int32_t partnerMod) {
    Sites firstSites{};
    Sites partnerSites{};
    // A peptide linked by its terminus counts as having one site, so that its loop runs once;
    // place and unplace then do nothing for it.
    const std::int32_t firstCount = firstNeeds ? candidates(firstMod, true, firstSites) : 1;
    const std::int32_t partnerCount =
        partnerNeeds ? candidates(partnerMod, false, partnerSites) : 1;
    if (firstCount == 0 || partnerCount == 0) return false;
    for (std::int32_t f = 0; f < firstCount; ++f) {
      for (std::int32_t p = 0; p < partnerCount; ++p) {
        // The marker keeps the walker off the link site and lets setUpCrosslink find it; the delta
        // puts the linker's mass into the ladders.
        const auto place = [&](bool needed, std::int32_t mod, std::int16_t site) {
          if (!needed) return;
          m_modMarker[static_cast<std::size_t>(site)] = static_cast<std::int8_t>(mod);
          m_modDelta[static_cast<std::size_t>(site)] = m_request.variableMods[mod]->delta;
        };
        const auto unplace = [&](bool needed, std::int16_t site) {
          if (!needed) return;
          m_modMarker[static_cast<std::size_t>(site)] = -1;
          m_modDelta[static_cast<std::size_t>(site)] = 0;
        };
        const std::int16_t fs = firstSites[static_cast<std::size_t>(f)];
        const std::int16_t ps = partnerSites[static_cast<std::size_t>(p)];
        place(firstNeeds, firstMod, fs);
        place(partnerNeeds, partnerMod, ps);
        // The reset follows the placing of both links, because the walker has to find those
        // residues occupied.
        walker.reset(m_request.residues, m_request.start, m_request.start + L - 1,
                     reinterpret_cast<char*>(m_modMarker.data()), m_modDelta.data(), n,
                     m_request.variableMods);
        if (walker.first(copies.data())) {
          do {
            // The number runs on over all site pairs and both assignments, so each arrangement of
            // the call is offered under its own number.
            scoreOneArrangement(++number);
          } while (walker.nextArrangement());
          walker.clearPositions();
        }
        // The link sites were set by hand and not by the walker, so they must also be freed by
        // hand before the next pair is tried.
        unplace(firstNeeds, fs);
        unplace(partnerNeeds, ps);
      }
    }
    return true;
  };

  // No link modification together with the test above means that need is 0: both peptides are
  // linked through their termini, and only ordinary modifications vary.
  if (linkCount == 0) {
    walkAssignment(-1, -1);
    return;
  }
  const std::int32_t early = linkMods[0];
  // One link modification with two copies serves both peptides, so early and late are then equal
  // and the second assignment is skipped. With modifications 3 and 5, both (3, 5) and (5, 3) are
  // walked.
  const std::int32_t late = linkCount == 2 ? linkMods[1] : linkMods[0];
  if (need == 1) {
    walkAssignment(firstNeeds ? early : -1, partnerNeeds ? early : -1);
    return;
  }
  // Two sites: the earlier modification on the first peptide, the later on
  // the partner, and, when they differ, the other way round as well.
  walkAssignment(early, late);
  if (early != late) walkAssignment(late, early);
}

// Reads the string once with at most one loop open, so sites pair in sequence: the first with the
// second, the third with the fourth. False means that a site found no partner or that the rules
// refuse the pair, and the arrangement then gets no score.
bool MatchCall::loopLinkSetUp(LoopLinkInfo& loop) const {
  loop = LoopLinkInfo{};
  const CrosslinkedPeptides* pair = m_request.crosslink;
  const std::int32_t L = length();
  const std::int32_t A = pair != nullptr ? pair->firstLength : -1;
  const char* residues = peptide();
  const bool* loopMods = m_request.isLoopLinkMod;
  bool open = false;
  // The value the closing residue will store, naming where the open loop began.
  std::int32_t f = 0;
  SiteName opening;

  // Fails both when there is nothing to close and when the pair rules forbid the two sites.
  const auto closeSite = [&](const SiteName& closing) {
    if (!open || !sitesPair(mods(), opening, closing)) return false;
    open = false;
    return true;
  };
  const bool firstAtN = pair != nullptr ? pair->firstAtProteinN : m_request.atProteinN;
  if (m_request.loopLinkAtNTerm) {
    loop.nTermCode = kOpens;
    f = pair != nullptr ? kNTermOpenedWithPartner : kNTermOpened;
    opening = SiteName::terminus(true, firstAtN, residues[0]);
    open = true;
  }
  for (std::int32_t i = 0; i < L; ++i) {
    // A loop may not run from one peptide into the other, so at the boundary an open loop must
    // either close on the first peptide's C-terminus or fail the arrangement.
    if (pair != nullptr && i == A) {
      if (m_request.loopLinkAtCTerm) {
        if (!closeSite(SiteName::terminus(false, pair->firstAtProteinC, residues[i]))) return false;
        loop.junctionClosing = kJunctionCloses;
      } else if (open) {
        return false;
      }
      // The terminal flags hold for both peptides of a pair, so the partner's N-terminus opens a
      // loop of its own. The block above has made sure that none is open.
      if (m_request.loopLinkAtNTerm) {
        loop.junctionOpening = kOpens;
        f = kJunctionOpened;
        opening = SiteName::terminus(true, pair->partnerAtProteinN, residues[i]);
        open = true;
      }
    }
    const std::int32_t marker = m_modMarker[static_cast<std::size_t>(i)];
    if (marker < 0 || loopMods == nullptr || !loopMods[marker]) continue;
    if (open) {
      if (!closeSite(SiteName::residue(residues[i]))) return false;
      // For loop sites at residues 2 and 6, counted from 0, entry 2 is -1 and entry 6 is 3. A loop
      // opened at the N-terminus of a single peptide stores 991 here instead.
      loop.sites[static_cast<std::size_t>(i)] = f;
    } else {
      loop.sites[static_cast<std::size_t>(i)] = kOpens;
      // The opening position + 1, so that a loop opened at the first
      // residue still reads as a closing (a positive entry).
      f = i + 1;
      opening = SiteName::residue(residues[i]);
      open = true;
    }
  }
  if (m_request.loopLinkAtCTerm) {
    const bool lastAtC = pair != nullptr ? pair->partnerAtProteinC : m_request.atProteinC;
    if (!closeSite(SiteName::terminus(false, lastAtC, residues[L - 1]))) return false;
    loop.cTermCode = pair != nullptr ? kCTermClosesWithPartner : kCTermCloses;
  }
  return !open;
}

// Matches the primary series, finds which are significant and only then matches the secondary
// series and computes the score. Without a significant series the score is 0 and summary is left
// as it was. withLosses requires m_alternatives to be set.
void MatchCall::runPhases(bool mapped, bool withLosses, const LadderLossFlags* lossFlags,
                          const LadderPositionMaps* maps, ionMatchSummary& summary, double& score) {
  const IonScoreContext& context = *m_scorer.context;
  const FragmentMasses& component = *m_scorer.component;
  const std::int32_t L = length();
  m_temps.clearFragments();
  // The ladders are reused for each loss alternative, but the match counts must start anew, or
  // peaks matched under the previous alternative would be counted again.
  m_area.resetCounts(m_query, m_query.windowCount);
  if (withLosses) {
    // Loads the current alternative's losses into the work area and has to precede the matching,
    // which gets no alternative of its own in the primary step.
    m_alternatives->applyCurrent(true, m_area.nLoss.data(), m_area.cLoss.data(),
                                 m_area.lossFirstPos, m_area.lossLastPos);
    if (mapped) {
      matchPrimarySeriesMappedWithLosses(context, component, m_temps, m_query, L, maps);
    } else {
      matchPrimarySeriesWithLosses(context, component, m_temps, m_query, L);
    }
  } else if (mapped) {
    matchPrimarySeriesMapped(context, component, m_temps, m_query, L);
  } else {
    matchPrimarySeries(context, component, m_temps, m_query, L);
  }
  score = 0.0;
  if (!m_area.findSignificantSeries(m_query)) return;
  const char* residues = peptide();
  if (withLosses) {
    if (mapped) {
      matchSecondarySeriesMappedWithLosses(context, component, m_temps, residues, m_query, L,
                                           lossFlags, maps, m_alternatives);
    } else {
      matchSecondarySeriesWithLosses(context, component, m_temps, residues, m_query, L,
                                     m_alternatives);
    }
  } else if (mapped) {
    matchSecondarySeriesMapped(context, component, m_temps, residues, m_query, L, lossFlags);
  } else {
    matchSecondarySeries(context, component, m_temps, residues, m_query, L);
  }
  m_area.resolvePeakOwners(m_query);
  m_area.buildPositionTable(m_query, L);
  score = floorScore(
      computeIonScore(context, m_area, m_query, L, summary, m_startRank, m_totalIntensity));
}

// Scores the state now in the marker and delta arrays. arrangementMode selects how the outcome is
// reported: a single form uses the slot's record as it stands, while an arrangement first needs
// its modifications written into a copy.
double MatchCall::scoreArrangement(bool arrangementMode, ionMatchSummary& summary,
                                   std::int32_t arrangementNumber) {
  const std::int32_t L = length();
  CrosslinkLadderInfo link;
  const CrosslinkLadderInfo* linkPtr = nullptr;
  if (m_request.crosslink != nullptr) {
    if (!setUpCrosslink(*m_request.crosslink, mods(), peptide(), L, m_request.terminalIndex,
                        m_modMarker.data(), m_modDelta.data(), m_nTerm, m_cTerm, link,
                        m_linkSites)) {
      return 0.0;
    }
    // The record says which terminus, if any, carries the link.
    for (std::size_t k = 0; k < 4; ++k) {
      m_record.summaryCodes[k] = m_request.crosslink->terminalLinks[k] ? 1 : 0;
    }
    linkPtr = &link;
  }
  // The loop-link and crosslink tables (a kilobyte each) live in the work
  // area and are cleared only for the arrangements that read them.
  const LoopLinkInfo* loopPtr = nullptr;
  if (mods().loopLink) {
    if (!loopLinkSetUp(m_area.loopLinks)) return 0.0;
    loopPtr = &m_area.loopLinks;
  }
  // Either kind of link needs the mapped matchers.
  const bool mapped = linkPtr != nullptr || loopPtr != nullptr;

  bool withAlternatives = false;
  if (m_alternatives != nullptr) {
    // The last argument is the one-based position where the partner begins, the same value
    // setUpCrosslink stores as junction, or -1 for a single peptide.
    m_alternatives->start(peptide(), L, m_modMarker.data(), m_record.modIndex,
                          m_positional.kind == 2, m_positional.kind == 3, m_request.terminalIndex,
                          m_lossDigits.data(), &m_chosenAlternative,
                          linkPtr != nullptr ? m_request.crosslink->firstLength + 1 : -1);
    withAlternatives = m_alternatives->active;
  }

  const IonSeriesColumns& columns = m_scorer.context->series(m_query);
  LadderLossFlags* flagsPtr = nullptr;
  // These tables are cleared for each arrangement that uses them, since the work area still holds
  // the previous contents. A null pointer tells the later steps that they are not in use.
  if (linkPtr != nullptr && (columns.hasAmmoniaLossSeries || columns.hasWaterLossSeries)) {
    m_area.ladderLossFlags = {};
    flagsPtr = &m_area.ladderLossFlags;
  }
  LadderPositionMaps* mapsPtr = nullptr;
  if (linkPtr != nullptr && withAlternatives) {
    m_area.ladderPositionMaps = {};
    mapsPtr = &m_area.ladderPositionMaps;
  }
  if (!m_area.buildLadders(m_query, m_request.start, m_request.start + L, m_nTerm, m_cTerm, nullptr,
                           m_modDelta.data(), m_request.residues, linkPtr, flagsPtr, mapsPtr,
                           loopPtr)) {
    return 0.0;
  }

  double score = 0.0;
  if (!withAlternatives) {
    runPhases(mapped, false, flagsPtr, mapsPtr, summary, score);
    if (scoreKey(score) > 0) {
      // An earlier arrangement of this call may have had loss alternatives and left its codes in
      // the record, and they do not belong to this score.
      resetLossState(m_record);
      m_temps.keepBestFragments();
    }
  } else {
    // Each alternative is scored into scratch, so that summary keeps the ions of the best one; it
    // is cleared first in case none scores.
    ionMatchSummary scratch;
    summary = {};
    while (m_alternatives->mainRemains()) {
      double current = 0.0;
      runPhases(mapped, true, flagsPtr, mapsPtr, scratch, current);
      // The comparison is strict, so on equal keys the earlier alternative stays. Its flags,
      // digits and fragments are saved before increment moves on to the next.
      if (scoreKey(current) > scoreKey(score)) {
        score = current;
        summary = scratch;
        m_record.lossFlags = m_chosenAlternative;
        if (m_record.hasLossStrings && m_record.lossCodes != nullptr) {
          const auto n = std::min<std::int64_t>(L + 3, m_record.slotCapacity());
          std::copy(m_lossDigits.begin(), m_lossDigits.begin() + n, m_record.lossCodes);
        }
        m_temps.keepBestFragments();
      }
      m_alternatives->increment(true);
    }
  }

  m_bestScore = std::max(m_bestScore, score);
  CResultsBase* results = m_scorer.results;
  const std::int32_t q = m_query.queryNumber;
  if (!arrangementMode) {
    if (results != nullptr && results->scoreReachesTop(q, score)) {
      offer(score, summary, m_record, 0);
    }
    // For a single form the record goes to the caller only if it beats the query's best so far,
    // although summary has been filled either way.
    if (scoreKey(score) > scoreKey(m_request.queryBestScore)) {
      CModdedPeptide::copy(m_best, m_record);
    }
    return score;
  }
  m_finishedDone = false;
  // The result list and the caller's best are separate tests: an arrangement may enter the list
  // without being the best, and the reverse.
  if (results != nullptr && results->scoreReachesTop(q, score)) {
    finishArrangementRecord();
    offer(score, summary, m_finished, arrangementNumber);
  }
  // With a query best of 30 and arrangements scoring 25, 34 and 32, only the 34 reaches the
  // caller. With a query best of 40 none does, yet run() still records and returns 34.
  if (scoreKey(score) > scoreKey(std::max(m_bestArrangementScore, m_request.queryBestScore))) {
    if (!m_finishedDone) finishArrangementRecord();
    m_bestArrangementScore = score;
    m_summary = summary;
    CModdedPeptide::copy(m_best, m_finished);
  }
  return score;
}

// Variable modifications are written into a copy, because the slot's record is the common starting
// point for all arrangements and must not keep the marks of one.
void MatchCall::finishArrangementRecord() {
  CModdedPeptide::copy(m_finished, m_record);
  m_finishedDone = true;
  if (m_finished.positions == nullptr) return;
  const std::int64_t capacity = m_finished.slotCapacity();
  for (std::int32_t i = 0; i < length() && i + 1 < capacity; ++i) {
    const std::int32_t marker = m_modMarker[static_cast<std::size_t>(i)];
    // Free residues and those of the positional modification are passed over; the copy already
    // holds the latter's mark.
    if (marker < 0 || marker >= m_request.variableCount) continue;
    const CModification* m = m_request.variableMods[marker];
    m_finished.positions[i + 1] = static_cast<char>(m->code);
    // Only a code still at '0' is raised to '1', so that a digit chosen by the loss alternatives
    // is kept.
    if (m->hasNeutralLosses && m_finished.hasLossStrings && m_finished.lossCodes != nullptr &&
        m_finished.lossCodes[i + 1] == '0') {
      m_finished.lossCodes[i + 1] = '1';
    }
  }
}

// The caller must have checked that results is set. The offer points at two views on this stack
// frame, which are valid only during the addPeptideMatch call.
void MatchCall::offer(double score, const ionMatchSummary& summary, const CModdedPeptide& record,
                      std::int32_t arrangementNumber) {
  const IonSummaryView ions(summary);
  const ModdedPeptideView modded(record);
  PeptideMatchOffer o;
  o.entry = m_request.entry;
  o.work = m_request.work;
  o.position = m_request.position;
  o.ions = &ions;
  o.modded = &modded;
  o.query = m_query.queryNumber;
  o.tagQuery = (m_request.queryFlags & 0x100) != 0;
  o.errorTolerantTag = (m_request.queryFlags & 0x200) != 0;
  o.score = score;
  o.peptideMass = m_request.peptideMass;
  o.tieValue = m_request.tieValue;
  o.missedCleavages = m_request.missedCleavages;
  o.instrument = m_query.instrument;
  if (m_request.crosslink != nullptr) {
    o.crosslink = m_request.crosslink->candidate;
    o.crosslinkSites = m_linkSites;
  }
  o.permutationCycle = arrangementNumber;
  m_scorer.results->addPeptideMatch(o);
}

}  // namespace

// Finds the two link sites and works out the mass each carries from the other peptide. False means
// that this arrangement is no valid crosslink. It is false for a missing, surplus or misplaced
// link, too many modifications on one peptide, or a refused pair.
bool setUpCrosslink(const CrosslinkedPeptides& pair, const MatchModComponent& c,
                    const char* residues, std::int32_t L, std::int32_t terminalIndex,
                    const std::int8_t* modMarker, const std::int32_t* modDelta, std::int32_t nTerm,
                    std::int32_t cTerm, CrosslinkLadderInfo& link,
                    std::array<std::int32_t, 2>& linkSites) {
  const std::int32_t A = pair.firstLength;
  // Each peptide must have at least one residue.
  if (A < 1 || A >= L) return false;

  std::int32_t firstSite = kNoSite;
  std::int32_t partnerSite = kNoSite;
  // With A = 5 and L = 12, the first peptide's termini are sites -1 and 5 and the partner's are 5
  // and 12. Site 5 is also the partner's first residue, so siteName has to look at
  // terminalLinks[2] to tell the two apart.
  if (pair.terminalLinks[0]) firstSite = -1;
  if (pair.terminalLinks[1]) firstSite = A;
  if (pair.terminalLinks[2]) partnerSite = A;
  if (pair.terminalLinks[3]) partnerSite = L;
  std::array<std::int32_t, 2> modMass{};
  // The linked terminus gives up its fixed modification, so that mass is taken off what this
  // peptide brings along.
  if (pair.terminalLinks[0]) modMass[0] = -c.fixedNTermMass;
  if (pair.terminalLinks[1]) modMass[0] = -c.fixedCTermMass;
  if (pair.terminalLinks[2]) modMass[1] = -c.fixedNTermMass;
  if (pair.terminalLinks[3]) modMass[1] = -c.fixedCTermMass;
  std::array<std::uint64_t, 2> distinct{};
  std::array<std::int32_t, 2> distinctCount{};
  std::array<std::int32_t, 2> modified{};

  for (std::int32_t i = 0; i < L; ++i) {
    const std::int32_t marker = modMarker[i];
    if (marker < 0) continue;
    const std::size_t side = i < A ? 0 : 1;
    // Links are taken in string order. The first one found must lie on the first peptide unless
    // its terminus is linked, and the next must lie on the partner. Two links on one peptide
    // therefore fail.
    if (pair.isLinkMod != nullptr && pair.isLinkMod[marker]) {
      if (firstSite == kNoSite) {
        if (side == 1) return false;
        firstSite = i;
      } else {
        if (partnerSite != kNoSite || side == 0) return false;
        partnerSite = i;
      }
    } else {
      modMass[side] += modDelta[i];
      // One bit per modification, so several copies of the same one count once towards the limit.
      // Link modifications do not get here.
      const std::uint64_t bit = std::uint64_t{1} << (marker & 63);
      if ((distinct[side] & bit) == 0) {
        distinct[side] |= bit;
        if (++distinctCount[side] > c.maxPepNumVarMods) return false;
      }
    }
    // Counts the link residue as well, hence the + 1: with a limit of 2, two ordinary
    // modifications and the link pass, and a fourth modified residue fails.
    if (++modified[side] > c.maxPepNumModifiedSites + 1) return false;
  }
  if (firstSite == kNoSite || partnerSite == kNoSite) return false;

  const auto siteName = [&](std::int32_t site, bool first) {
    if (first && site == -1) {
      return SiteName::terminus(true, pair.firstAtProteinN, residues[A - 1]);
    }
    if (first && site == A) return SiteName::terminus(false, pair.firstAtProteinC, residues[0]);
    if (!first && site == A && pair.terminalLinks[2]) {
      return SiteName::terminus(true, pair.partnerAtProteinN, residues[L - 1]);
    }
    if (!first && site == L) return SiteName::terminus(false, pair.partnerAtProteinC, residues[A]);
    return SiteName::residue(residues[site]);
  };
  if (!sitesPair(c, siteName(firstSite, true), siteName(partnerSite, false))) return false;

  std::int32_t groupN = 0;
  std::int32_t groupC = 0;
  if (c.terminalGroups != nullptr && terminalIndex >= 0 && terminalIndex < c.terminalGroupCount) {
    groupN = c.terminalGroups[terminalIndex].nTermMass;
    groupC = c.terminalGroups[terminalIndex].cTermMass;
  }
  // Adding as unsigned lets an overflow wrap around, where signed addition would be undefined.
  const auto add = [](std::int32_t a, std::int32_t b, std::int32_t d, std::int32_t e) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b) +
                                     static_cast<std::uint32_t>(d) + static_cast<std::uint32_t>(e));
  };
  link.partnerNTermLink = pair.terminalLinks[2];
  link.firstCTermLink = pair.terminalLinks[1];
  link.nTermGroupMass = groupN;
  link.cTermGroupMass = groupC;
  // Fragments that include the first peptide's link site carry the whole partner: its residues,
  // its modifications, the group on its N-terminus and cTerm, the C-terminal mass of the joined
  // string. The partner's side below mirrors this with groupC and nTerm.
  link.firstSiteCarries = add(pair.partnerResidueMass, groupN, cTerm, modMass[1]);
  link.partnerLinkPosition = partnerSite + 1;
  link.partnerSiteCarries = add(pair.firstResidueMass, groupC, nTerm, modMass[0]);
  // Positions count from 1, so a link on the first peptide's N-terminus gives 0. With A = 5 and
  // link residues 3 and 8, the positions are 4 and 9 and the junction is 6.
  link.firstLinkPosition = firstSite + 1;
  link.junction = A + 1;
  // A link on a terminus has no residue whose delta holds the linker: the
  // fragments beyond it take the linker with the other peptide.
  const bool firstAtTerminus = pair.terminalLinks[0] || pair.terminalLinks[1];
  const bool partnerAtTerminus = pair.terminalLinks[2] || pair.terminalLinks[3];
  // If the first peptide is linked through its terminus and the partner at residue 8, the linker's
  // mass is in modDelta[8], and it is added to what the first site carries.
  if (firstAtTerminus && partnerSite >= 0 && partnerSite < L) {
    link.firstSiteCarries = add(link.firstSiteCarries, modDelta[partnerSite], 0, 0);
  } else if (partnerAtTerminus && firstSite >= 0 && firstSite < L) {
    link.partnerSiteCarries = add(link.partnerSiteCarries, modDelta[firstSite], 0, 0);
  }
  linkSites = {firstSite + 1, partnerSite + 1};
  return true;
}

// Has to run before ionScoreForMatch uses a slot, because MatchCall reads the slot's
// hasAlternatives when it is constructed.
void buildSlotAlternatives(CThreadLocalTemps& temps, const CModRowSource& rows,
                           std::span<const std::int32_t> rowOfSlot, CModification* const* fixedMods,
                           std::int32_t fixedCount) {
  std::vector<std::unique_ptr<CModAlternatives>>& slots = temps.modAlternatives;
  // The table only grows and its objects are built anew in place, which saves allocations between
  // calls. Slots beyond rowOfSlot keep what they held.
  if (slots.size() < rowOfSlot.size()) slots.resize(rowOfSlot.size());
  for (std::size_t s = 0; s < rowOfSlot.size(); ++s) {
    if (!slots[s]) slots[s] = std::make_unique<CModAlternatives>();
    slots[s]->build(rows.rowLists(rowOfSlot[s]), fixedMods, fixedCount);
  }
}

// Returns 0.0 for a candidate that cannot be scored. When arrangements are walked, summary and
// best change only if one of them beats request.queryBestScore, so the caller may pass in its
// current best.
double ionScoreForMatch(const PeptideMatchScorer& scorer, const PeptideMatchRequest& request,
                        ionMatchSummary& summary, CModdedPeptide& best) {
  MatchCall call(scorer, request, summary, best);
  return call.run();
}

// Lowers only the entry of each window's own rank, so usablePeaksThroughRank is not cumulative
// again until the caller has corrected the higher ranks.
void excludePrecursorLossPeaks(CThreadLocalTemps& temps, const IonScoreQuery& query,
                               const CPepNeutralLossPeaks& group,
                               std::vector<std::int32_t>& excluded, double& totalIntensity) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  for (std::int32_t k = 0; k < group.count; ++k) {
    const std::int32_t w = group.peaks[static_cast<std::size_t>(k)];
    if (w < 0 || w >= query.windowCount) continue;
    // The list is kept sorted so that a window shared by several groups is taken out once: with
    // {4, 9}, window 4 is skipped and window 6 gives {4, 6, 9}. Taking it out twice would lower
    // the count and the intensity twice.
    const auto at = std::lower_bound(excluded.begin(), excluded.end(), w);
    if (at != excluded.end() && *at == w) continue;
    excluded.insert(at, w);
    const SelectedPeak& window = query.peakWindows[w];
    area.excludeWindow(w);
    if (window.level >= 0 && window.level < kRankCount) {
      --area.usablePeaksThroughRank[static_cast<std::size_t>(window.level)];
    }
    area.exclusionsApplied = 1;
    totalIntensity -= window.intensity;
  }
}

// Any refusal among the names tested forbids the pair. An empty extended name, as a residue has,
// is left out of the test.
bool sitesMayPair(const DoesNotPairWith& rules, std::string_view first,
                  std::string_view firstExtended, std::string_view partner,
                  std::string_view partnerExtended) {
  if (rules.empty()) return true;
  const auto refuses = [&](std::string_view x, std::string_view y) {
    const auto it = rules.find(x);
    return it != rules.end() && it->second.find(y) != it->second.end();
  };
  // Rules are looked up both ways round: if "K" lists "N-term", the pair is refused whichever of
  // the two comes first.
  const auto either = [&](std::string_view x, std::string_view y) {
    return refuses(x, y) || refuses(y, x);
  };
  if (either(first, partner)) return false;
  if (!firstExtended.empty()) {
    if (either(firstExtended, partner)) return false;
    if (!partnerExtended.empty() && either(firstExtended, partnerExtended)) return false;
  } else if (!partnerExtended.empty() && either(first, partnerExtended)) {
    return false;
  }
  return true;
}

}  // namespace korvex
