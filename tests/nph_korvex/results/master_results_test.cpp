/*
 * Checks how a chunk's per-thread result lists become one master result and what is then computed
 * from it. Fixtures offer peptide matches to thread lists, a grid of thread by modification group
 * hands the lists to mergeThreadMatches(), and only after that merge are ranks, counts and best
 * scores read or thresholds computed. Later tests take significant matches from those thresholds,
 * rescore shuffled peptides, choose the best iteration of protein hits, and add histograms and
 * database counts. The peptide shuffler and the threshold estimate are also tested alone.
 */
#include "nph_korvex/results/master_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::FakeContext;

using test::FakeQueryState;

// Two queries with a slot each. The entry, work area, ions and modification state are shared by
// the offers, so a test that wants another state changes it before it calls offer().
class MasterResultsTest : public ::testing::Test {
 protected:
  MasterResultsTest() : queries(2) {
    context.queries = 2;
    context.slots = 2;
  }

  std::unique_ptr<CSeqIterateResults> makeList() {
    auto list = std::make_unique<CSeqIterateResults>(context, true);
    list->init(false, false, false, false, false);
    return list;
  }

  std::unique_ptr<CMasterResults> makeMaster(MasterSettings settings = {}) {
    settings.accessionWidth = 32;
    auto master = std::make_unique<CMasterResults>(context, queries, std::move(settings));
    // The chunk state is cleared before init(), and init() takes context.pmf, so a test has to set
    // the context before it asks for a master.
    master->clearChunkState();
    master->init(context.pmf, false, false, false, false);
    return master;
  }

  // Offers peptide to query q of list as found in entry `entryNumber`.
  void offer(CSeqIterateResults& list, const std::string& peptide, double score, int q,
             int entryNumber, int start = 1) {
    // The peptide is put behind start K's and before an R, so that start and the inclusive end are
    // true positions in the sequence: PEPTIDE with start 1 gives KPEPTIDER and positions 1 to 7.
    entry.sequence = std::string(static_cast<std::size_t>(start), 'K') + peptide + "R";
    entry.number = entryNumber;
    PeptideMatchOffer o;
    o.entry = &entry;
    o.work = &work;
    o.position.start = start;
    o.position.end = start + static_cast<std::int32_t>(peptide.size()) - 1;
    o.ions = &ions;
    o.modded = &modded;
    o.query = q;
    o.score = score;
    // One offer stands for a whole scoring step: the match, its best score and one candidate
    // counted. Tests rely on that count when they work out what getCount() should give.
    list.reset();
    list.addPeptideMatch(o);
    list.recordScore(q, score);
    list.incrementCount(q);
  }

  static ContextGrid grid(const std::vector<CSeqIterateResults*>& threads) {
    ContextGrid g;
    for (CSeqIterateResults* list : threads) g.push_back({ContextLists{list, false}});
    return g;
  }

  static std::vector<int> entries(CSeqIterateResults& list, int q, int rank) {
    std::vector<int> out;
    for (const Occurrence& o : list.ranks(q)[static_cast<std::size_t>(rank)]->occurrences()) {
      out.push_back(o.entry);
    }
    return out;
  }

  FakeContext context;
  FakeQueryState queries;
  test::FakeEntry entry;
  test::FakeWorkArea work;
  test::FakeIons ions;
  test::FakeModdedPeptide modded;
};

TEST_F(MasterResultsTest, SamePeptideOfTwoThreadsTakesSecondThreadsOccurrencesReversed) {
  auto a = makeList();
  auto b = makeList();
  offer(*a, "PEPTIDE", 40.0, 0, 1);
  offer(*a, "PEPTIDE", 40.0, 0, 2);
  offer(*b, "PEPTIDE", 40.0, 0, 3);
  offer(*b, "PEPTIDE", 40.0, 0, 4);
  auto master = makeMaster();
  master->mergeThreadMatches(grid({a.get(), b.get()}), -1);
  ASSERT_EQ(master->rankCount(0), 1);
  // Thread a's entries stay in order and b's 3, 4 are appended as 4, 3, so a change to the joining
  // order shows here.
  EXPECT_EQ(entries(*master, 0, 0), (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(master->rankCount(1), 0);
}

TEST_F(MasterResultsTest, RanksInterleaveByScoreAndTiesKeepTheLowerThread) {
  auto a = makeList();
  auto b = makeList();
  offer(*a, "AAAK", 30.0, 0, 1);
  offer(*b, "CCCK", 50.0, 0, 2);
  // 0.000001 above AAAK counts as a tie, so DDDK of the second thread ranks after it in spite of
  // the larger value.
  offer(*b, "DDDK", 30.000001, 0, 3);
  auto master = makeMaster();
  master->mergeThreadMatches(grid({a.get(), b.get()}), -1);
  ASSERT_EQ(master->rankCount(0), 3);
  EXPECT_EQ(master->ranks(0)[0]->peptide(), "CCCK");
  EXPECT_EQ(master->ranks(0)[1]->peptide(), "AAAK");
  EXPECT_EQ(master->ranks(0)[2]->peptide(), "DDDK");
}

// The same finds split over 1 and over 4 threads merge to the same lists.
TEST_F(MasterResultsTest, OneAndFourThreadsGiveIdenticalMasterLists) {
  struct Find {
    std::string peptide;
    double score;
    int query;
    int entry;
  };
  std::vector<Find> finds;
  const char* peptides[] = {"AAAK", "CCCK", "DDDK", "EEEK", "FFFK", "GGGK"};
  for (int e = 0; e < 24; ++e) {
    // As 7 leaves 1 on division by 6, p is e % 6: each peptide is found by four entries with one
    // score, and goes to one query, since p and e are odd or even together.
    const int p = (e * 7) % 6;
    finds.push_back({peptides[p], 20.0 + 5.0 * p, e % 2, e});
  }
  const auto run = [&](int threads) {
    std::vector<std::unique_ptr<CSeqIterateResults>> lists;
    for (int t = 0; t < threads; ++t) lists.push_back(makeList());
    // Entries are handed out in turn, as the shared counter does.
    for (const Find& f : finds) {
      offer(*lists[static_cast<std::size_t>(f.entry % threads)], f.peptide, f.score, f.query,
            f.entry);
    }
    std::vector<CSeqIterateResults*> raw;
    for (auto& l : lists) raw.push_back(l.get());
    auto master = makeMaster();
    master->mergeThreadMatches(grid(raw), -1);
    std::vector<std::tuple<int, std::string, double, std::vector<int>>> ranks;
    std::vector<std::int64_t> counts;
    std::vector<std::vector<double>> best;
    for (int q = 0; q < 2; ++q) {
      for (int k = 0; k < master->rankCount(q); ++k) {
        CPeptideMatch* m = master->ranks(q)[static_cast<std::size_t>(k)];
        // The joining order depends on which thread found what, so the occurrences are sorted
        // before the runs are compared.
        m->sortOccurrences();
        ranks.emplace_back(q, std::string(m->peptide()), m->score, entries(*master, q, k));
      }
      counts.push_back(master->getCount(q));
      best.emplace_back(master->bestScores(q).begin(), master->bestScores(q).end());
    }
    return std::make_tuple(ranks, counts, best);
  };
  const auto one = run(1);
  const auto four = run(4);
  EXPECT_EQ(std::get<0>(one), std::get<0>(four));
  EXPECT_EQ(std::get<1>(one), std::get<1>(four));
  EXPECT_EQ(std::get<2>(one), std::get<2>(four));
  EXPECT_EQ(std::get<1>(one), (std::vector<std::int64_t>{12, 12}));
}

// Shares of the queries merged side by side, however many (one, fewer
// than the queries, one a query, more shares than queries, most of them
// empty), give the lists the merge in turn gives: the ranks, their
// occurrences in their order, the counts and the best scores.
TEST_F(MasterResultsTest, MergingInSharesGivesTheListsOfTheMergeInTurn) {
  constexpr int kQueries = 7;
  context.queries = kQueries;
  context.slots = kQueries;
  queries = FakeQueryState(kQueries);
  const char* peptides[] = {"AAAK", "CCCK", "DDDK", "EEEK", "FFFK", "GGGK"};
  using Lists = std::tuple<std::vector<std::tuple<int, std::string, double, std::vector<int>>>,
                           std::vector<std::int64_t>, std::vector<std::vector<double>>>;
  // The merge joins occurrences into the threads' own records: each merge
  // has threads' lists of its own.
  const auto merge = [&](const QueryShares& shares) {
    std::vector<std::unique_ptr<CSeqIterateResults>> lists;
    for (int t = 0; t < 4; ++t) lists.push_back(makeList());
    for (int e = 0; e < 120; ++e) {
      // p is e % 6 again, and e % 3 follows from it, so a peptide keeps one score. Query 0 gets
      // AAAK from entries 0, 42 and 84, found by threads 0, 2 and 0.
      const int p = (e * 7) % 6;
      // Every peptide is found by several threads, so occurrences are joined.
      offer(*lists[static_cast<std::size_t>(e % 4)], peptides[p],
            20.0 + 5.0 * p + (e % 3) * 0.25, e % kQueries, e);
    }
    std::vector<CSeqIterateResults*> raw;
    for (auto& l : lists) raw.push_back(l.get());
    auto master = makeMaster();
    master->mergeThreadMatches(grid(raw), -1, shares);
    Lists out;
    for (int q = 0; q < kQueries; ++q) {
      for (int k = 0; k < master->rankCount(q); ++k) {
        const CPeptideMatch* m = master->ranks(q)[static_cast<std::size_t>(k)];
        // Occurrences are not sorted here: their order is part of what must agree.
        std::get<0>(out).emplace_back(q, std::string(m->peptide()), m->score,
                                      entries(*master, q, k));
      }
      std::get<1>(out).push_back(master->getCount(q));
      std::get<2>(out).emplace_back(master->bestScores(q).begin(), master->bestScores(q).end());
    }
    return out;
  };
  const Lists inTurn = merge({});
  ASSERT_FALSE(std::get<0>(inTurn).empty());
  for (const int shareCount : {1, 3, kQueries, 12}) {
    SCOPED_TRACE(shareCount);
    std::atomic<int> calls{0};
    const QueryShares shares = [&](int n, const std::function<void(int, int)>& range) {
      std::vector<std::thread> threads;
      for (int s = 0; s < shareCount; ++s) {
        threads.emplace_back([&, s] {
          ++calls;
          // Neighbouring shares meet without gap or overlap: 3 shares of 7 queries start at 0, 2
          // and 4. With 12 shares, share 0 runs from 0 to 0 and is empty.
          range(n * s / shareCount, n * (s + 1) / shareCount);
        });
      }
      // Returning before the threads end would let the master be read while its lists are still
      // being written.
      for (std::thread& t : threads) t.join();
    };
    EXPECT_EQ(merge(shares), inTurn);
    EXPECT_EQ(calls, shareCount);
  }
}

TEST_F(MasterResultsTest, BestScoreListsMergeToFiftyDistinctValues) {
  auto a = makeList();
  auto b = makeList();
  // a holds 100 down to 61, b the half steps below them and a near twin of each of a's. Twins fall
  // together, leaving 80 values of which 50 are kept: odd places hold 99.5, 98.5 and so on, so
  // place 49 holds 99.5 - 24 = 75.5.
  for (int i = 0; i < 40; ++i) {
    a->recordScore(0, 100.0 - i);
    b->recordScore(0, 100.0 - i - 0.5);
    b->recordScore(0, 100.0 - i + 0.000001);  // same integer form as a's
  }
  auto master = makeMaster();
  master->mergeThreadMatches(grid({a.get(), b.get()}), -1);
  const auto s = master->bestScores(0);
  ASSERT_EQ(s.size(), 50u);
  // Equal integer forms: the larger value sorts first and is the one kept.
  EXPECT_DOUBLE_EQ(s[0], 100.000001);
  EXPECT_DOUBLE_EQ(s[1], 99.5);
  EXPECT_DOUBLE_EQ(s[49], 75.5);
  for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i], s[i - 1]);
}

TEST_F(MasterResultsTest, CandidateCountsSumAndHonourNodeCounts) {
  auto a = makeList();
  auto b = makeList();
  for (int i = 0; i < 3; ++i) a->incrementCount(0);
  a->incrementCount(1);
  b->setNodeCandidateCounts({5});  // a node that knew query 0 only
  // These nine do not count: once node counts are set the list answers from them, and query 1 lies
  // past their end. Query 0 sums to 3 + 5 = 8 and query 1 to 1 + 0.
  for (int i = 0; i < 9; ++i) b->incrementCount(1);
  auto master = makeMaster();
  master->mergeThreadMatches(grid({a.get(), b.get()}), -1);
  EXPECT_EQ(master->getCount(0), 8);
  EXPECT_EQ(master->getCount(1), 1);
}

TEST_F(MasterResultsTest, OnlyTheChosenModificationGroupIsMerged) {
  auto g0 = makeList();
  auto g1 = makeList();
  offer(*g0, "AAAK", 20.0, 0, 1);
  offer(*g1, "CCCK", 30.0, 0, 2);
  // One thread with two modification groups. Choosing group 0 yields AAAK alone; -1 merges both
  // groups.
  ContextGrid g{{ContextLists{g0.get(), false}, ContextLists{g1.get(), false}}};
  MasterSettings settings;
  settings.modGroupCount = 2;
  auto master = makeMaster(settings);
  master->mergeThreadMatches(g, 0);
  ASSERT_EQ(master->rankCount(0), 1);
  EXPECT_EQ(master->ranks(0)[0]->peptide(), "AAAK");
  master->mergeThreadMatches(g, -1);
  EXPECT_EQ(master->rankCount(0), 2);
}

TEST(EstimateScoreThreshold, Cases) {
  // With n = 1 the top is also the last score, so the spread is 0 and the result 30 + 0 + 13. A
  // list of zeros gives 0 instead of 13.
  const std::vector<double> single{30.0};
  EXPECT_DOUBLE_EQ(estimateScoreThreshold(single, 1), 43.0);
  const std::vector<double> none{0.0, 0.0};
  EXPECT_DOUBLE_EQ(estimateScoreThreshold(none, 2), 0.0);
  // spread (64 - 0) / 16 = 4, cut 60: 62 is above, 40 is the first not.
  const std::vector<double> spread{64.0, 62.0, 40.0, 0.0};
  EXPECT_DOUBLE_EQ(estimateScoreThreshold(spread, 4), 40.0 + 4.0 + 13.0);
  // Every score above the cut: the last of the n.
  const std::vector<double> close{64.0, 63.0};
  EXPECT_DOUBLE_EQ(estimateScoreThreshold(close, 2), 63.0 + 1.0 / 16.0 + 13.0);
}

TEST(HomologyPermutationsOption, Parsing) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", -1}, {"abc", -1}, {"20000", -1}, {"-2", -1}, {"-1", -1},
      {"0", 0}, {"10000", 10000}, {"250", 250}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parseHomologyPermutations(text), want) << text;
}

TEST(ShufflePeptide, KeptEndsStayAndSeedRepeats) {
  Substitutions none;
  const auto a = shufflePeptide("MPEPTIDEK", none, true, false, 1234u, 50);
  const auto b = shufflePeptide("MPEPTIDEK", none, true, false, 1234u, 50);
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(a, b);
  bool changed = false;
  for (const std::string& s : a) {
    EXPECT_EQ(s.front(), 'M');
    std::string sorted = s;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, "DEEIKMPPT");
    changed = changed || s != "MPEPTIDEK";
  }
  EXPECT_TRUE(changed);
  for (const std::string& s : shufflePeptide("MK", none, true, true, 99u, 20)) EXPECT_EQ(s, "MK");
  Substitutions x;
  // Position 1, counted from 0, replaces the X by L; with one residue between two kept ends the
  // result is fixed.
  x.count = 1;
  x.positions[0] = 1;
  x.replacementResidues[0] = 'L';
  for (const std::string& s : shufflePeptide("AXA", x, true, true, 5u, 3)) EXPECT_EQ(s, "ALA");
}

TEST(ShufflePeptide, DrawsFollowTheTwister) {
  // Two shuffled residues: one draw, j = floor(u * 2) swaps exactly when
  // the twister's first output has its top bit clear.
  Substitutions none;
  std::mt19937 twister(42u);
  const bool swaps = (twister() >> 31) == 0;
  EXPECT_EQ(shufflePeptide("AB", none, false, false, 42u, 1).front(), swaps ? "BA" : "AB");
}

// Runs one query through offer, merge and threshold computation, then works the threshold back out
// of the expectation that the collected record holds.
class ThresholdTest : public MasterResultsTest {
 protected:
  // Query 0 with `candidates` candidates and one rank of score `score`.
  std::unique_ptr<CMasterResults> searchOne(std::int64_t candidates, double score,
                                            MasterSettings settings,
                                            const std::vector<double>& bestScores = {}) {
    list = makeList();
    offer(*list, "PEPTIDE", score, 0, 11);
    for (std::int64_t i = 1; i < candidates; ++i) list->incrementCount(0);
    for (double v : bestScores) list->recordScore(0, v);
    auto master = makeMaster(std::move(settings));
    master->mergeThreadMatches(grid({list.get()}), -1);
    master->computeQueryThresholds(true, nullptr);
    return master;
  }
  static double thresholdOf(const FdrEntry& e, double score) {
    // Solves expectation = 0.05 * 10^((threshold - score) / 10) for the threshold: a score of 50
    // with expectation 0.0005 gives 50 + 10 * log10(0.01) = 30.
    return score + 10.0 * std::log10(e.expectation / 0.05);
  }
  // Kept in the fixture because the merge works on the thread's own records, which must outlive
  // the master's use of them. The next searchOne() replaces the list, so a test has to be done
  // with the earlier master by then.
  std::unique_ptr<CSeqIterateResults> list;
};

TEST_F(ThresholdTest, FewCandidatesNeverUseTheHomologyThreshold) {
  MasterSettings s;
  s.decoySearch = true;
  s.autoSelectCharge = false;
  // 80 candidates give 10 * log10(80), about 19.03. The homology estimate would be 50 / 16 + 13 =
  // 16.125, which is lower, so using it would show in the result.
  auto master = searchOne(80, 50.0, s);
  FdrQueryData data;
  master->collectSignificantMatches(false, false, &data);
  // Records count queries from 1, so query 0 of the master is found at 1.
  ASSERT_NE(data.at(1), nullptr);
  EXPECT_NEAR(thresholdOf(*data.at(1), 50.0), 10.0 * std::log10(80.0), 1e-9);
  EXPECT_EQ(data.count, 1);
  EXPECT_EQ(data.at(1)->proteins.size(), 1u);
  EXPECT_EQ(data.at(1)->proteins[0].entry, 11);
}

TEST_F(ThresholdTest, HomologyThresholdBelowAndAboveTheIdentityThreshold) {
  MasterSettings s;
  s.decoySearch = true;
  s.autoSelectCharge = false;
  // One best score x (the rest 0) estimates x / 16 + 13.
  for (const auto& [top, want] : {std::pair{272.0, 30.0}, {432.0, 10.0 * std::log10(2000.0)}}) {
    // The lower threshold is used, and 2000 candidates give an identity threshold of about 33.01.
    // A top of 272 gives 272 / 16 + 13 = 30, which is taken; 432 gives 40, so the identity
    // threshold stands.
    auto master = searchOne(2000, top, s);
    EXPECT_DOUBLE_EQ(master->homologyThreshold(0), top / 16.0 + 13.0);
    FdrQueryData data;
    master->collectSignificantMatches(false, true, &data);
    ASSERT_NE(data.at(1), nullptr);
    EXPECT_TRUE(data.at(1)->decoy);
    EXPECT_NEAR(thresholdOf(*data.at(1), top), want, 1e-9);
  }
}

TEST_F(ThresholdTest, LowTopScoreAndErrorTolerantPassRecordNothing) {
  MasterSettings s;
  s.decoySearch = true;
  s.automaticErrorTolerant = true;
  int added = 0;
  s.addErrorTolerantProtein = [&](int, int) { ++added; };
  auto low = searchOne(50, 12.5, s);
  FdrQueryData data;
  low->collectSignificantMatches(false, false, &data);
  EXPECT_EQ(data.count, 0);
  auto high = searchOne(50, 60.0, s);
  // The first argument marks the error-tolerant pass, which records nothing with or without query
  // data, although 60 lies well above 10 * log10(50), about 17.
  high->collectSignificantMatches(true, false, &data);
  high->collectSignificantMatches(true, false, nullptr);
  EXPECT_EQ(data.count, 0);
  EXPECT_EQ(added, 0);
  // Without query data a significant match marks its proteins.
  high->collectSignificantMatches(false, false, nullptr);
  EXPECT_EQ(added, 1);
}

TEST_F(ThresholdTest, AutoSelectChargeKeepsTheEarlierQueryOnATie) {
  queries.groups = {{{0, 1}}};  // one precursor entry, two charges
  auto a = makeList();
  // The two scores differ by 0.000004, which counts as a tie, so the slightly larger one of query
  // 1 does not win.
  offer(*a, "PEPTIDEK", 45.000001, 0, 1);
  offer(*a, "PEPTIDER", 45.000005, 1, 2);
  // Query 1 gets more candidates, but the entry still chooses query 0, whose count then covers
  // both charges: 1 + 1 + 4 = 6.
  for (int i = 0; i < 4; ++i) a->incrementCount(1);
  MasterSettings s;
  s.decoySearch = true;
  auto master = makeMaster(s);
  master->mergeThreadMatches(grid({a.get()}), -1);
  master->computeQueryThresholds(true, nullptr);
  EXPECT_EQ(master->getQueryUnitCount(), 1);
  EXPECT_EQ(master->entryQuery(0), 0);
  EXPECT_EQ(master->getCount(0), 6);
  FdrQueryData data;
  master->collectSignificantMatches(false, false, &data);
  EXPECT_EQ(data.count, 1);
  ASSERT_NE(data.at(1), nullptr);
  EXPECT_EQ(data.at(1)->proteins[0].entry, 1);
}

TEST_F(ThresholdTest, FewPeaksGiveNoHomologyThreshold) {
  queries.peaks[0] = 5;
  auto master = searchOne(2000, 272.0, {});
  EXPECT_DOUBLE_EQ(master->homologyThreshold(0), 0.0);
}

// Keeps what it was asked and the shuffles the request stands for.
class CountingScorer : public ShuffledPeptideScorer {
 public:
  std::vector<std::vector<double>> scoreShuffles(const ShuffleRequest& r) override {
    ++calls;
    request = r;
    made.clear();
    PeptideShuffler shuffler(r.rankOne->peptide(), r.rankOne->substitutions, r.keepFirst,
                             r.keepLast, r.seed);
    for (int p = 0; p < r.count; ++p) made.emplace_back(shuffler.next());
    // Two score lists, the first of them fifty zeros, so the 320 is the one score that can move
    // the threshold.
    return {std::vector<double>(50, 0.0), {320.0}};
  }
  int calls = 0;
  ShuffleRequest request;
  std::vector<std::string> made;
};

TEST_F(ThresholdTest, PermutationsApplyOnlyWithinTheCandidateLimit) {
  // 0 and -1 both lead to no permutations, and the limit is inclusive: with 20 set, 21 candidates
  // are too many and 20 are not.
  for (const auto& [p, candidates, calls] :
       {std::tuple{0, 1, 0}, {-1, 1, 0}, {20, 21, 0}, {20, 20, 1}}) {
    MasterSettings s;
    s.homologyPermutations = p;
    auto master = searchOne(candidates, 60.0, s);
    CountingScorer scorer;
    master->computeQueryThresholds(false, &scorer);
    EXPECT_EQ(scorer.calls, calls) << p << " " << candidates;
    if (calls == 1) {
      EXPECT_EQ(scorer.made.size(), 20u);
      // Own list {60} merged with the shuffles' {320}: spread 320 / 16 over
      // n = 20, the first score not above 300 is 60.
      EXPECT_DOUBLE_EQ(master->homologyThreshold(0), 60.0 + 20.0 + 13.0);
    }
  }
  MasterSettings big;
  big.homologyPermutations = 20000;
  EXPECT_EQ(makeMaster(big)->homologyPermutations(), -1);
}

TEST_F(ThresholdTest, ShufflesOfAnNTerminallyModifiedPeptideKeepItsFirstResidue) {
  MasterSettings s;
  s.homologyPermutations = 30;
  // Set before searchOne(), as the offer made there passes modded on.
  modded.summed[0] = 7;  // a modification on the N-terminus
  auto master = searchOne(10, 60.0, s);
  CountingScorer scorer;
  master->computeQueryThresholds(false, &scorer);
  ASSERT_EQ(scorer.calls, 1);
  EXPECT_TRUE(scorer.request.keepFirst);
  EXPECT_FALSE(scorer.request.keepLast);
  // Seeded by the peptide: asking again gives the same shuffles.
  const std::vector<std::string> first = scorer.made;
  master->computeQueryThresholds(false, &scorer);
  EXPECT_EQ(scorer.made, first);
  bool changed = false;
  for (const std::string& shuffle : first) {
    EXPECT_EQ(shuffle.front(), 'P') << shuffle;
    changed = changed || shuffle != "PEPTIDE";
  }
  EXPECT_TRUE(changed);
}

TEST_F(ThresholdTest, QueriesWithTooFewPeaksAreNotShuffled) {
  MasterSettings s;
  s.homologyPermutations = 30;
  // Ten candidates lie within the limit of 30, so it is the peak count that stops the shuffling.
  queries.peaks[0] = 5;
  auto master = searchOne(10, 60.0, s);
  CountingScorer scorer;
  master->computeQueryThresholds(false, &scorer);
  EXPECT_EQ(scorer.calls, 0);
  EXPECT_DOUBLE_EQ(master->homologyThreshold(0), 0.0);
}

class BestIterationTest : public MasterResultsTest {
 protected:
  // Hits with the given scores per iteration.
  std::unique_ptr<CMasterResults> withHits(const std::vector<std::vector<double>>& scores,
                                           MasterSettings s) {
    // Set before makeMaster(), which hands context.pmf to init(). The first row decides the number
    // of iterations, so the rows must be of one length.
    context.pmf = true;
    context.iterations = static_cast<int>(scores.front().size());
    context.hits = 5;
    s.reportsProteinHits = true;
    auto master = makeMaster(std::move(s));
    int number = 1;
    for (const auto& row : scores) {
      CProteinWorkRecord* r = master->getWorkRecord();
      for (std::size_t i = 0; i < row.size(); ++i) r->iterationScore[i] = row[i];
      r->entry = number++;
      master->hitList()->insert(r);
    }
    return master;
  }
};

TEST_F(BestIterationTest, BestFirstHitWinsAndTiesKeepTheEarlier) {
  MasterSettings s;
  s.intensityIteration = true;
  auto master = withHits({{10.0, 30.0, 30.0}, {20.0, 5.0, 40.0}, {40.0, 25.0, 0.0}}, s);
  master->chooseBestIteration(false);
  EXPECT_EQ(master->bestIteration(), 0);  // 40 in iterations 0 and 2
  // Hits are ordered by their score in the chosen iteration: 40 of entry 3, 20 of entry 2, 10 of
  // entry 1.
  const auto kept = master->hitList()->kept();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]->entry, 3);
  EXPECT_EQ(kept[1]->entry, 2);
  EXPECT_EQ(kept[2]->entry, 1);
  master->chooseBestIteration(true);
  EXPECT_EQ(master->bestIteration(), 0);
}

// Answers with a prepared score for the iteration last run, so bestMixtureScore() follows from the
// run() before it. scores needs a value for each iteration.
class FakeMixture : public MixtureSearch {
 public:
  explicit FakeMixture(std::vector<double> scores) : scores(std::move(scores)) {}
  void clear() override {}
  void addHits(std::span<CProteinWorkRecord* const>, int) override {}
  bool run(int iteration, std::int64_t) override {
    current = iteration;
    return true;
  }
  double bestMixtureScore() const override { return scores[static_cast<std::size_t>(current)]; }
  std::vector<double> scores;
  int current = 0;
};

TEST_F(BestIterationTest, AMixtureCanChooseTheIteration) {
  MasterSettings s;
  s.intensityIteration = true;
  s.mixtureMode = true;
  // Single hits favour iteration 0, with 50 against 20, but the mixture's 99 in iteration 1 beats
  // both. The hits are then ordered by iteration 1, where entry 2 leads with 20.
  s.makeMixtureSearch = [] { return std::make_unique<FakeMixture>(std::vector{0.0, 99.0}); };
  auto master = withHits({{50.0, 10.0}, {40.0, 20.0}}, s);
  master->chooseBestIteration(false);
  EXPECT_EQ(master->bestIteration(), 1);
  EXPECT_EQ(master->hitList()->kept()[0]->entry, 2);
  EXPECT_DOUBLE_EQ(master->hitList()->kept()[0]->sortKey, 20.0);
}

TEST_F(MasterResultsTest, HistogramsAndDatabaseCountsAdd) {
  auto a = makeList();
  auto b = makeList();
  a->reset();
  a->accumulateScoreHistograms(1);
  b->reset();
  b->accumulateScoreHistograms(1);
  auto master = makeMaster();
  master->addThreadHistograms(grid({a.get(), b.get()}));
  EXPECT_EQ(master->histogram(0)[0], 2);
  const std::vector<ThreadDatabaseCounts> t{{10, 8, 1000, false}, {12, 9, 1100, true}};
  master->collectThreadCounts(1, t);
  // Database 1 sums its two threads: 10 + 12 = 22 searched and 8 + 9 = 17 after taxonomy. Database
  // 0 adds 2 to make 19 under -1, and a database without counts gives 0. One thread with taxonomy
  // set marks the whole database.
  master->addDatabaseCounts(0, 3, 30, 2);
  EXPECT_EQ(master->getSequencesAfterTaxonomy(1), 17);
  EXPECT_EQ(master->getSequencesAfterTaxonomy(-1), 19);
  EXPECT_EQ(master->getSequencesAfterTaxonomy(5), 0);
  EXPECT_EQ(master->sequencesSearched(), (std::vector<std::int32_t>{3, 22}));
  EXPECT_EQ(master->taxonomyApplied(), (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace korvex
