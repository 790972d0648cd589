/*
 * Scores peptides against synthetic spectra and checks what reaches the caller and the result
 * list. The MatchScoring fixture wires one scorer to its own tables, work space and recording
 * list; a test adds modifications, builds a spectrum and calls score(), which fills the request
 * and runs ionScoreForMatch. The list's counters show how the walk over modification arrangements
 * went: one reach call for each arrangement scored, then one recorded score at the end.
 * Crosslinked pairs use the same path with a pair attached to the request, while the set-up and
 * pairing rules are also tested directly. Counters add up over calls, so tests that score again
 * first assign a fresh list.
 */
#include "nph_korvex/scoring/peptide_match_scoring.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/mods/mods_fixtures.h"
#include "nph_korvex/input/pep_neutral_loss_peaks.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/process/job_control.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::SyntheticPeak;
using test::SyntheticQuery;
using test::SyntheticSearch;
using test::toUnits;

// A result list that keeps what it is told.
class RecordingResults : public CResultsBase {
 public:
  // A copy of one offer, with strings indexed by slot: 0 is the N-terminus, 1 to length the
  // residues, length + 1 the C-terminus. Residue index 5 is therefore slot 6.
  struct Offer {
    double score;
    std::int32_t arrangement;
    std::string positions;  // slot codes as digits, '.' for none
    std::string lossCodes;
    std::vector<std::int32_t> crosslinkSites;
  };

  CProteinWorkRecord* getWorkRecord() override { return nullptr; }
  void reset() override {}
  void incrementCount(int) override {}
  std::int64_t getCount(int) const override { return 0; }
  // Answering true lets every score through to addPeptideMatch. The callback runs after the count
  // goes up, so it sees 1 for the first arrangement and can change the job control word in the
  // middle of a walk.
  bool scoreReachesTop(int, double) const override {
    ++reachCalls;
    if (onReach) onReach(reachCalls);
    return true;
  }
  // An offer without a modified peptide record leaves positions and lossCodes empty; a record
  // without loss strings leaves just lossCodes empty.
  void addPeptideMatch(const PeptideMatchOffer& offer) override {
    const auto* source = dynamic_cast<const ModdedPeptideSource*>(offer.modded);
    Offer o{offer.score, offer.permutationCycle, {}, {}, {}};
    if (source != nullptr) {
      const CModdedPeptide& r = source->record();
      for (std::int32_t s = 0; s < length + 2; ++s) {
        // Only the last digit of a code is kept, so the tests use codes from 1 to 9 to tell
        // modifications apart.
        o.positions += r.positions[s] == 0 ? '.' : static_cast<char>('0' + r.positions[s] % 10);
        if (r.lossCodes != nullptr) o.lossCodes += r.lossCodes[s];
      }
    }
    o.crosslinkSites.assign(offer.crosslinkSites.begin(), offer.crosslinkSites.end());
    offers.push_back(o);
  }
  void recordScore(int, double score) override { recorded.push_back(score); }

  std::int32_t length = 0;
  mutable int reachCalls = 0;
  std::function<void(int)> onReach;
  std::vector<Offer> offers;
  std::vector<double> recorded;
};

// The poller: a pause is lifted at once (the word goes back to 0), a kill
// ends the thread.
class FakePoller : public IAsyncRequest {
 public:
  explicit FakePoller(std::int32_t& word, const RecordingResults& results)
      : m_word(word), m_results(results) {}
  // The reach count noted here tells how many arrangements were scored before the poll. Setting
  // the word back to run lets the walk go on without polling again at the next arrangement.
  void poll(int mode) override {
    EXPECT_EQ(mode, CAsyncRequest::kSearchThreadMode);
    polledAt.push_back(m_results.reachCalls);
    if (m_word == kJobControlKill) throw CFinishThreadException();
    m_word = kJobControlRun;
  }
  std::vector<int> polledAt;

 private:
  std::int32_t& m_word;
  const RecordingResults& m_results;
};

// Builds a residue modification without neutral losses, hence the equal delta and deltaLessLoss.
// Tests that need losses fill the loss lists afterwards. The code is the digit that later shows up
// in Offer::positions.
std::unique_ptr<CModification> variableMod(const std::string& letters, double deltaDa, int code) {
  auto m = std::make_unique<CModification>(nullptr);
  m->isMono = true;
  m->kind = CModification::kResidueKind;
  m->residues = letters;
  // The cast keeps a negative char from indexing before the table.
  for (char c : letters) m->residueFlags[static_cast<unsigned char>(c)] = 1;
  m->delta = m->deltaLessLoss = toUnits(deltaDa);
  m->code = code;
  return m;
}

class MatchScoring : public ::testing::Test {
 protected:
  // The sizes have to be set before temps.init, which allocates from them. The scorer and the
  // component then hold pointers to other members, so those members must stay in place; groups
  // must not grow once its data() has been taken.
  MatchScoring() : search(test::rulesOn({5, 8, 13})) {
    ThreadTempsSizing sizing = search.sizing();
    sizing.maxPepModArrangements = 64;
    sizing.maxPepNumModifiedSites = 5;
    CModdedPeptideOptions options;
    // Loss strings are switched on here because several tests read the loss digits of the offers
    // and of bestRecord.
    options.hasLossStrings = true;
    temps.init(sizing, true, 0, 1, false, options, true);
    groups = {{search.masses.hydrogen, search.masses.water - search.masses.hydrogen}};
    component.terminalGroups = groups.data();
    component.terminalGroupCount = 1;
    component.tableDimension = search.tables.view.maxIons;
    scorer.context = &search.context;
    scorer.component = &search.masses;
    scorer.mods = &component;
    scorer.lossGroups = &lossGroups;
    scorer.temps = &temps;
    scorer.results = &results;
    bestRecord.init(CIonScoreWorkArea::kMaxLength, options);
  }

  // A query holding the b and y ions of peptide with deltas (Da) at
  // residue indexes.
  SyntheticQuery spectrum(const std::string& peptide,
                          std::vector<std::pair<int, double>> mods = {}) {
    // Deltas go by residue index, not by slot: a modification at index 5 here appears in slot 6 of
    // an offer.
    std::vector<double> delta(peptide.size(), 0.0);
    for (auto [i, d] : mods) delta[static_cast<std::size_t>(i)] = d;
    const double h = test::toDa(search.masses.hydrogen);
    const double water = test::toDa(search.masses.water);
    std::vector<SyntheticPeak> peaks;
    double b = h;
    double total = 0;
    // The full residue sum is needed first, since each y ion is what remains of it after the
    // matching b prefix.
    for (std::size_t i = 0; i < peptide.size(); ++i) {
      total += test::toDa(search.masses.residue(peptide[i])) + delta[i];
    }
    int rank = 0;
    // Stops one short of the end, as the whole peptide is no fragment. Eight residues give 7 b and
    // 7 y peaks, with ranks 0 to 9 and then 0 to 3.
    for (std::size_t i = 0; i + 1 < peptide.size(); ++i) {
      b += test::toDa(search.masses.residue(peptide[i])) + delta[i];
      peaks.push_back({b, 10.0, rank++ % 10});
      // b - h is the plain prefix sum, so this is the remaining residues plus water and one
      // hydrogen.
      peaks.push_back({total - (b - h) + water + h, 10.0, rank++ % 10});
    }
    SyntheticQuery q(peaks, 0.02, total + water, 1);
    q.view.queryNumber = 1;
    return q;
  }

  double score(const SyntheticQuery& q, const std::string& peptide) {
    // Copied into a member because the request keeps a pointer to the characters after this
    // function's argument may be gone.
    residues = peptide;
    results.length = static_cast<std::int32_t>(peptide.size());
    CModdedPeptide& record = temps.arrangementRecords[0];
    record.length = static_cast<std::int32_t>(peptide.size());
    request.query = &q.view;
    request.residues = residues.c_str();
    request.start = 0;
    request.length = static_cast<std::int32_t>(peptide.size());
    request.variableMods = modPointers.data();
    request.variableCount = static_cast<std::int32_t>(modPointers.size());
    // Keeps the counts given to addMod and only adds zeros for modifications without one. The
    // pointer is taken afterwards because resizing may move the data.
    copies.resize(modPointers.size(), 0);
    request.copies = copies.data();
    return ionScoreForMatch(scorer, request, summary, bestRecord);
  }

  // The raw pointer is stored before ownership moves to owned, which keeps the modification alive.
  // A later call may move modPointers, so a row that uses modPointers.data() must be filled after
  // the last addMod.
  CModification* addMod(std::unique_ptr<CModification> m, std::int32_t copyCount) {
    modPointers.push_back(m.get());
    owned.push_back(std::move(m));
    copies.push_back(copyCount);
    return modPointers.back();
  }

  SyntheticSearch search;
  CThreadLocalTemps temps;
  std::vector<TerminalGroupMasses> groups;
  MatchModComponent component;
  PrecursorLossGroups lossGroups;
  RecordingResults results;
  PeptideMatchScorer scorer;
  PeptideMatchRequest request;
  ionMatchSummary summary;
  CModdedPeptide bestRecord;
  std::string residues;
  std::vector<std::unique_ptr<CModification>> owned;
  std::vector<CModification*> modPointers;
  std::vector<std::int32_t> copies;
};

TEST_F(MatchScoring, ASlotWithoutVariableModificationsIsScoredOnce) {
  const SyntheticQuery q = spectrum("GAVLKEDR");
  const double s = score(q, "GAVLKEDR");
  EXPECT_GT(s, 0.0);
  EXPECT_EQ(results.reachCalls, 1);
  ASSERT_EQ(results.offers.size(), 1u);
  EXPECT_EQ(results.offers[0].arrangement, 0);
  EXPECT_EQ(results.recorded, (std::vector<double>{s}));
  EXPECT_GT(summary.matchedCount, 0);
}

// One copy on five S sites gives five arrangements. A positive query limit wins over the default;
// 0 and -1 both fall back to it, so {0, 2} stops at 2 and {-1, 4} at 4.
TEST_F(MatchScoring, OnceForEveryArrangementUpToTheLimit) {
  const std::string peptide = "GSGSGSGSGSK";  // five sites, one copy
  addMod(variableMod("S", 80.0, 5), 1);
  const SyntheticQuery q = spectrum(peptide);
  const struct {
    std::int32_t queryLimit;
    std::int32_t defaultLimit;
    int expected;
  } kCases[] = {{0, 64, 5}, {3, 64, 3}, {0, 2, 2}, {-1, 4, 4}};
  for (const auto& c : kCases) {
    results = RecordingResults{};
    request.arrangementLimit = c.queryLimit;
    component.maxPepModArrangements = c.defaultLimit;
    score(q, peptide);
    EXPECT_EQ(results.reachCalls, c.expected) << c.queryLimit << " " << c.defaultLimit;
    // One score is recorded for each peptide, not for each arrangement.
    EXPECT_EQ(results.recorded.size(), 1u);
  }
}

TEST_F(MatchScoring, TheBestArrangementsSummaryAndFinishedRecordReachTheCaller) {
  const std::string peptide = "GAKGAKGR";
  addMod(variableMod("K", 42.010565, 7), 1);
  // The spectrum has the modification on the second K (residue index 5).
  const SyntheticQuery q = spectrum(peptide, {{5, 42.010565}});
  const double s = score(q, peptide);
  ASSERT_GT(s, 0.0);
  ASSERT_EQ(results.offers.size(), 2u);
  const auto& best =
      results.offers[0].score > results.offers[1].score ? results.offers[0] : results.offers[1];
  // Slot 6 is the second K. The ten characters cover eight residues and the two termini.
  EXPECT_EQ(best.positions, "......7...");
  EXPECT_DOUBLE_EQ(best.score, s);
  EXPECT_EQ(bestRecord.positions[6], 7);
  // The caller's record must hold the winner alone, with no trace of the arrangement on the first
  // K (slot 3).
  EXPECT_EQ(bestRecord.positions[3], 0);
  EXPECT_GT(summary.matchedCount, 0);
  EXPECT_EQ(results.recorded, (std::vector<double>{s}));
}

TEST_F(MatchScoring, OfTwoEqualAlternativesTheFirstIsKept) {
  const std::string peptide = "GASGAVLK";
  CModification* m = addMod(variableMod("S", 80.0, 3), 1);
  // Both alternatives lose nothing, so they give the same masses and the same score; only the
  // order can decide between them.
  m->residueLossIntMono = {0, 0};
  m->residueLossMaster = {1, 1};
  m->hasNeutralLosses = true;
  temps.modAlternatives.push_back(std::make_unique<CModAlternatives>());
  CModRowLists row;
  row.counted = modPointers.data();
  row.countedCount = 1;
  temps.modAlternatives[0]->build(row, nullptr, 0);
  const SyntheticQuery q = spectrum(peptide, {{2, 80.0}});
  const double s = score(q, peptide);
  ASSERT_GT(s, 0.0);
  // The alternatives compete inside one arrangement, so the list sees a single offer with the
  // winner's digit. Digits count from 1, and the S at residue index 2 is slot 3.
  ASSERT_EQ(results.offers.size(), 1u);
  EXPECT_EQ(results.offers[0].lossCodes.substr(0, 10), "0001000000");
  EXPECT_EQ(bestRecord.lossCodes[3], '1');
}

TEST_F(MatchScoring, SlotsGetTheAlternativesOfTheirRowsOnlyWhereARowHasThem) {
  test::FakeRows rows;
  auto withLosses = variableMod("S", 80.0, 3);
  withLosses->residueLossIntMono = {0, toUnits(98.0)};
  withLosses->residueLossMaster = {1, 1};
  rows.addCounted(std::move(withLosses));
  // Both slots use row 0, so each of them must end up with that row's alternatives.
  const std::vector<std::int32_t> rowOfSlot = {0, 0};
  buildSlotAlternatives(temps, rows, rowOfSlot, nullptr, 0);
  ASSERT_EQ(temps.modAlternatives.size(), 2u);
  EXPECT_TRUE(temps.modAlternatives[1]->hasAlternatives);
  test::FakeRows plain;
  // The same temps are filled again from rows without modifications: the flag set by the first
  // call must not survive.
  buildSlotAlternatives(temps, plain, rowOfSlot, nullptr, 0);
  EXPECT_FALSE(temps.modAlternatives[0]->hasAlternatives);
}

TEST_F(MatchScoring, APauseHaltsTheWalkAtItsNextArrangementAndAKillEndsIt) {
  const std::string peptide = "GSGSGSGSGSK";
  addMod(variableMod("S", 80.0, 5), 1);
  const SyntheticQuery q = spectrum(peptide);
  std::int32_t word = kJobControlRun;
  FakePoller poller(word, results);
  scorer.jobPoll = {&word, &poller};

  // The word changes during the second reach call and is seen before the third arrangement, so the
  // poll finds a count of 2. The pause is then lifted and all five arrangements are scored.
  results.onReach = [&](int calls) {
    if (calls == 2) word = kJobControlPause;
  };
  score(q, peptide);
  EXPECT_EQ(poller.polledAt, (std::vector<int>{2}));
  EXPECT_EQ(results.reachCalls, 5);

  // The fresh list has no callback, so onReach must be set after this assignment. The poller
  // refers to the same object and reads the new counter.
  results = RecordingResults{};
  poller.polledAt.clear();
  results.onReach = [&](int calls) {
    if (calls == 3) word = kJobControlKill;
  };
  EXPECT_THROW(score(q, peptide), CFinishThreadException);
  EXPECT_EQ(results.reachCalls, 3);
  // The score is recorded after the walk, and the exception leaves before that.
  EXPECT_TRUE(results.recorded.empty());
}

TEST_F(MatchScoring, ARequiredLossWithoutAPeakGivesNoScoreAndRecordsNothing) {
  std::vector<CPepNeutralLossPeaks> fixed(1);
  fixed[0].requiredRank = CPepNeutralLossPeaks::kNoPeakRank;
  lossGroups.fixedMods = fixed.data();
  lossGroups.fixedCount = 1;
  // Index of the N-terminal modification's entry in lossGroups.fixedMods.
  component.fixedNTermMod = 0;
  component.hasRequiredPeptideLosses = true;
  const SyntheticQuery q = spectrum("GAVLKEDR");
  EXPECT_EQ(score(q, "GAVLKEDR"), 0.0);
  // Unlike a loop link that can't close, which records 0.0, this refusal leaves no record at all.
  EXPECT_TRUE(results.recorded.empty());
  EXPECT_TRUE(results.offers.empty());
}

TEST_F(MatchScoring, APeakInTwoGroupsIsExcludedOnceAndTheCountsStayCumulative) {
  const SyntheticQuery q = spectrum("GAVLKEDR");
  // Window 2 in both groups, window 5 in the second.
  std::vector<CPepNeutralLossPeaks> fixed(2);
  // Peaks are indexes into the query's windows, the same ones used for q.windows and peakOwner.
  fixed[0].peaks = {2};
  fixed[0].count = 1;
  fixed[1].peaks = {2, 5};
  fixed[1].count = 2;
  lossGroups.fixedMods = fixed.data();
  lossGroups.fixedCount = 2;
  component.fixedNTermMod = 0;
  component.fixedCTermMod = 1;
  component.hasPeptideLosses = true;
  score(q, "GAVLKEDR");
  const CIonScoreWorkArea& area = *temps.ionWorkArea;
  const int rank2 = q.windows[2].level;
  const int rank5 = q.windows[5].level;
  for (int m = 0; m < kRankCount; ++m) {
    // Entry m counts the peaks of rank m or lower, so an excluded peak lowers its own rank's entry
    // and those above it. With levels 3 and 7, entries 0 to 2 lose nothing, 3 to 6 lose one and
    // later ones two.
    const int excluded = (rank2 <= m ? 1 : 0) + (rank5 <= m ? 1 : 0);
    EXPECT_EQ(area.usablePeaksThroughRank[static_cast<std::size_t>(m)],
              q.view.rankCounts[static_cast<std::size_t>(m)].all - excluded)
        << m;
  }
  EXPECT_EQ(area.peakOwner[2].usable, 0);
  EXPECT_EQ(area.peakOwner[5].usable, 0);

  // The total intensity drops by each window once.
  temps.ionWorkArea->init(search.tables.view.maxIons, q.view);
  // Shared by both calls, it ends as {2, 5} rather than {2, 2, 5}: the second group finds window 2
  // already taken.
  std::vector<std::int32_t> excluded;
  double total = 100.0;
  excludePrecursorLossPeaks(temps, q.view, fixed[0], excluded, total);
  excludePrecursorLossPeaks(temps, q.view, fixed[1], excluded, total);
  EXPECT_DOUBLE_EQ(total, 100.0 - q.windows[2].intensity - q.windows[5].intensity);
  EXPECT_EQ(excluded, (std::vector<std::int32_t>{2, 5}));
}

// 255 residues are scored and 256 are not. The refusal returns 0.0 before any arrangement is
// tried, so the list hears nothing.
TEST_F(MatchScoring, AStringLongerThanTheLaddersIsRefusedBeforeSetUp) {
  const std::string longest(255, 'G');
  const std::string tooLong(256, 'G');
  const SyntheticQuery q = spectrum("GAVLKEDR");
  score(q, longest);
  EXPECT_EQ(results.recorded.size(), 1u);
  results = RecordingResults{};
  EXPECT_EQ(score(q, tooLong), 0.0);
  EXPECT_TRUE(results.recorded.empty());
  EXPECT_EQ(results.reachCalls, 0);
}

// With the two termini, 254 residues need 256 loss digits. Both the variable and the fixed
// modification bring two losses, so alternatives exist at every residue.
TEST_F(MatchScoring, TheLongestPeptideKeepsItsLossDigitsInBounds) {
  // 254 residues, every one carrying a modification with two losses.
  const std::string peptide(254, 'S');
  CModification* m = addMod(variableMod("S", 80.0, 3), 0);
  m->residueLossIntMono = {0, toUnits(98.0)};
  m->residueLossMaster = {1, 1};
  auto fixed = variableMod("S", 80.0, 4);
  fixed->use = CModification::kGroupFixed;
  fixed->residueLossIntMono = {0, toUnits(98.0)};
  fixed->residueLossMaster = {1, 1};
  // Taken before the move below, after which fixed is null.
  CModification* fixedPtr = fixed.get();
  owned.push_back(std::move(fixed));
  temps.modAlternatives.push_back(std::make_unique<CModAlternatives>());
  CModRowLists row;
  row.counted = modPointers.data();
  row.countedCount = 1;
  temps.modAlternatives[0]->build(row, &fixedPtr, 1);
  // A spectrum of the first 20 residues is enough, as the test asks for a completed scoring and
  // not for a certain score.
  const SyntheticQuery q = spectrum(peptide.substr(0, 20));
  score(q, peptide);
  EXPECT_EQ(results.recorded.size(), 1u);
}

// Crosslinked pairs: GAKGR linked to AKGLR through their K.
class CrosslinkScoring : public MatchScoring {
 protected:
  // The pair is scored as one joined string, and firstLength says where the partner begins.
  // linkFlags runs parallel to the variable modifications, so a test marks a link by the order of
  // its addMod calls and has room for eight.
  CrosslinkScoring() {
    pair.firstLength = 5;
    pair.isLinkMod = linkFlags.data();
    request.crosslink = &pair;
    component.maxPepNumVarMods = 3;
    component.maxPepNumModifiedSites = 5;
  }
  std::array<bool, 8> linkFlags{};
  CrosslinkedPeptides pair;
};

TEST_F(CrosslinkScoring, TheLinkPositionsPlusOneReachTheResultList) {
  addMod(variableMod("K", 138.068, 9), 2);
  linkFlags[0] = true;
  const SyntheticQuery q = spectrum("GAKGRAKGLR");
  score(q, "GAKGRAKGLR");
  ASSERT_EQ(results.offers.size(), 1u);
  // The K residues have indexes 2 and 6 in the joined string, giving 3 and 7. The partner's site
  // isn't counted from its own start.
  EXPECT_EQ(results.offers[0].crosslinkSites, (std::vector<std::int32_t>{3, 7}));
  EXPECT_EQ(results.recorded.size(), 1u);
}

TEST_F(CrosslinkScoring, AlternativesOnAPairGoThroughThePositionMaps) {
  addMod(variableMod("K", 138.068, 9), 2);
  linkFlags[0] = true;
  CModification* phospho = addMod(variableMod("S", 80.0, 3), 1);
  phospho->residueLossIntMono = {0, toUnits(98.0)};
  phospho->residueLossMaster = {1, 1};
  temps.modAlternatives.push_back(std::make_unique<CModAlternatives>());
  CModRowLists row;
  row.counted = modPointers.data();
  row.countedCount = 2;
  temps.modAlternatives[0]->build(row, nullptr, 0);
  // This local hides the fixture's pair, which request.crosslink still points to. The partner is
  // now AKGLSR, with six residues, while firstLength stays 5.
  const std::string pair = "GSKGRAKGLSR";
  const SyntheticQuery q = spectrum(pair, {{1, 80.0}});
  score(q, pair);
  // The S of the first peptide or of the partner, each with its two
  // alternatives tried.
  EXPECT_EQ(results.reachCalls, 2);
  EXPECT_EQ(results.recorded.size(), 1u);
  for (const auto& o : results.offers) {
    EXPECT_EQ(o.crosslinkSites, (std::vector<std::int32_t>{3, 7}));
  }
}

// One copy each on G and A gives six arrangements, two of them with both on the first peptide. The
// link isn't counted against the limit: with a limit of 2 the first peptide may carry the link, G
// and A modifications together.
TEST_F(CrosslinkScoring, MoreDistinctModificationsThanAllowedRefuseThePair) {
  addMod(variableMod("K", 138.068, 9), 2);
  linkFlags[0] = true;
  addMod(variableMod("G", 14.0, 2), 1);
  addMod(variableMod("A", 28.0, 3), 1);
  const SyntheticQuery q = spectrum("GAKGRAKGLR");
  for (const std::int32_t limit : {1, 2}) {
    results = RecordingResults{};
    component.maxPepNumVarMods = limit;
    score(q, "GAKGRAKGLR");
    // Some arrangements put both on the first peptide; with a limit of 1
    // those are refused.
    std::size_t bothOnFirst = 0;
    for (const auto& o : results.offers) {
      // Slots 1 to 5 are the first peptide's residues; slot 0 is its N-terminus.
      const std::string first = o.positions.substr(1, 5);
      if (first.find('2') != std::string::npos && first.find('3') != std::string::npos) {
        ++bothOnFirst;
      }
    }
    if (limit == 1) {
      EXPECT_EQ(bothOnFirst, 0u);
    } else {
      EXPECT_GT(bothOnFirst, 0u);
    }
    EXPECT_EQ(results.recorded.size(), 1u);
  }
}

// The marker holds, for each residue of the joined string, the index of its variable modification
// or -1. Both modifications are flagged as links, so either index marks a link site.
TEST(CrosslinkSetUp, ASecondLinkModificationOnOnePeptideRefusesThePair) {
  MatchModComponent component;
  CrosslinkedPeptides pair;
  pair.firstLength = 5;
  const bool link[] = {true, true};
  pair.isLinkMod = link;
  const std::string residues = "GKKGRAKGLR";
  std::vector<std::int32_t> delta(10, 0);
  CrosslinkLadderInfo info;
  std::array<std::int32_t, 2> sites{};
  // One link site per peptide: accepted, and the positions + 1 come back.
  std::vector<std::int8_t> marker = {-1, 0, -1, -1, -1, -1, 1, -1, -1, -1};
  EXPECT_TRUE(setUpCrosslink(pair, component, residues.c_str(), 10, 0, marker.data(), delta.data(),
                             0, 0, info, sites));
  EXPECT_EQ(sites, (std::array<std::int32_t, 2>{2, 7}));
  // Here firstLength + 1, the slot where the partner's residues begin.
  EXPECT_EQ(info.junction, 6);
  // A second one on the first peptide.
  marker = {-1, 0, 1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_FALSE(setUpCrosslink(pair, component, residues.c_str(), 10, 0, marker.data(), delta.data(),
                              0, 0, info, sites));
  // A first-peptide terminal link and a residue link on the first peptide.
  pair.terminalLinks[0] = true;
  marker = {-1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_FALSE(setUpCrosslink(pair, component, residues.c_str(), 10, 0, marker.data(), delta.data(),
                              0, 0, info, sites));
}

TEST(CrosslinkSetUp, PairingRulesSeeResidueAndTerminalSiteNames) {
  DoesNotPairWith rules;
  MatchModComponent component;
  component.pairRules = &rules;
  CrosslinkedPeptides pair;
  pair.firstLength = 5;
  const bool link[] = {true};
  pair.isLinkMod = link;
  const std::string residues = "GAKGRAKGLR";
  std::vector<std::int32_t> delta(10, 0);
  std::vector<std::int8_t> marker(10, -1);
  marker[6] = 0;
  pair.terminalLinks[0] = true;  // the first peptide's N-terminus: "N-term", "N-term R"
  CrosslinkLadderInfo info;
  std::array<std::int32_t, 2> sites{};
  const auto pairs = [&] {
    return setUpCrosslink(pair, component, residues.c_str(), 10, 0, marker.data(), delta.data(), 0,
                          0, info, sites);
  };
  EXPECT_TRUE(pairs());
  // An N-terminal link is reported as 0, which the + 1 on residue indexes keeps free.
  EXPECT_EQ(sites, (std::array<std::int32_t, 2>{0, 7}));
  rules["K"].insert("N-term R");
  EXPECT_FALSE(pairs());
  // The first rule must go, or the next refusal wouldn't show that the second rule works by
  // itself. The two rules name the sites in opposite order, so both directions are looked up.
  rules.clear();
  rules["N-term"].insert("K");
  EXPECT_FALSE(pairs());
  // The site's plain name changes with this flag, so the rule for "N-term" no longer applies and
  // the pair is accepted.
  pair.firstAtProteinN = true;  // now "Protein N-term"
  EXPECT_TRUE(pairs());
}

// A rule matches the plain or the extended name of either site, in either order. "Protein N-term
// M" blocks Y only when the protein starts with M, so the same terminus with A may still pair.
TEST(SitePairing, RulesApplyToNamesAndExtendedNames) {
  DoesNotPairWith rules;
  rules["K"].insert("K");
  rules["N-term"].insert("S");
  rules["Protein N-term M"].insert("Y");
  const struct {
    const char* first;
    const char* firstExtended;
    const char* partner;
    const char* partnerExtended;
    bool pairs;
  } kCases[] = {
      {"K", "", "K", "", false},
      {"K", "", "S", "", true},
      {"S", "", "N-term", "N-term K", false},  // the rule read the other way round
      {"N-term", "N-term K", "T", "", true},
      {"Protein N-term", "Protein N-term M", "Y", "", false},
      {"Y", "", "Protein N-term", "Protein N-term M", false},
      {"Protein N-term", "Protein N-term A", "Y", "", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sitesMayPair(rules, c.first, c.firstExtended, c.partner, c.partnerExtended), c.pairs)
        << c.first << " / " << c.partner;
  }
  // Without rules, even a pair that the first case refuses is allowed.
  EXPECT_TRUE(sitesMayPair({}, "K", "", "K", ""));
}

TEST_F(MatchScoring, ALoopLinkWithoutAClosingSiteHasNoScore) {
  component.loopLink = true;
  addMod(variableMod("K", 138.068, 9), 1);
  const bool loopMods[] = {true};
  request.isLoopLinkMod = loopMods;
  const SyntheticQuery q = spectrum("GAKGAVLR");
  EXPECT_EQ(score(q, "GAKGAVLR"), 0.0);
  EXPECT_EQ(results.reachCalls, 0);
  // The peptide has one K and one copy, so no arrangement has the two sites a loop needs. The walk
  // scores nothing but still records a score of 0.0.
  EXPECT_EQ(results.recorded, (std::vector<double>{0.0}));
  // Two sites close the loop.
  results = RecordingResults{};
  // Changes the count in place, since another addMod would add a second modification. Two copies
  // on the two K of GKKGAVLR leave exactly one arrangement.
  copies[0] = 2;
  const SyntheticQuery q2 = spectrum("GKKGAVLR");
  score(q2, "GKKGAVLR");
  EXPECT_EQ(results.reachCalls, 1);
}

}  // namespace
}  // namespace korvex
