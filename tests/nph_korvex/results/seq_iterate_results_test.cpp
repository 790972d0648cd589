/*
 * Feeds made-up peptide matches into a CSeqIterateResults built over a fake search context, then
 * reads back its ranks, score lists, counters, histograms and records. A test sets the shared fake
 * entry, work area, ions and modifications, calls init, and passes an offer that points at those
 * fakes to addPeptideMatch. Ranks are then checked by peptide and score, and often by record
 * address, since reuse of records shows only there. The later tests alternate clear and init with
 * changed context values to pin down when records survive into the next chunk, when they are
 * dropped, and what a surviving record must have forgotten.
 */
#include "nph_korvex/results/seq_iterate_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/replaced_allocator.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::FakeContext;
using test::FakeModdedPeptide;

// Google Test builds a new fixture per test, so changed members do not leak between tests. Within
// one test they do persist: a marker or summed value set for one offer also applies to the next
// until it is set again.
class SeqIterateResultsTest : public ::testing::Test {
 protected:
  SeqIterateResultsTest() {
    // Two ion kinds, 1 and 2, so that a test can make one of them conditional and see it filtered
    // out while the other stays.
    work.ions = {{1, {1, 2, 3}}, {2, {4, 5, 6}}};
    ions.v.ionsMatched = 7;
    ions.v.peaksUsed[0] = 11;
    ions.v.peaksUsed[3] = 4;
    ions.v.seriesA = 0x3;
    // Bits 0 and 2 are set and bit 5 is not; the test of a filled rank relies on that gap, since
    // its conditional series is number 5.
    ions.v.seriesB = 0x5;
  }

  // Offers the peptide `peptide`, placed at the start of a fresh entry
  // sequence, to query q.
  void offer(CSeqIterateResults& results, const std::string& peptide, double score, int q = 0,
             int entryNumber = 7) {
    // The K and R around the peptide give it a neighbour on both sides, so the peptide starts at
    // index 1 rather than at the sequence's edge.
    entry.sequence = "K" + peptide + "R";
    entry.number = entryNumber;
    PeptideMatchOffer o = makeOffer(peptide.size(), score, q);
    results.addPeptideMatch(o);
  }

  // The offer holds pointers to the fixture's members, not copies, so the entry's sequence must be
  // set before the offer is added. A length of 0 gives start 1 and end 0, which is no usable
  // range; callers passing 0 set the position themselves.
  PeptideMatchOffer makeOffer(std::size_t length, double score, int q) {
    PeptideMatchOffer o;
    o.entry = &entry;
    o.work = &work;
    o.position.start = 1;
    // Both ends are inclusive: PEPTIDE in KPEPTIDER runs from 1 to 7, so with start 1 the end
    // equals the length.
    o.position.end = static_cast<std::int32_t>(length);
    o.ions = &ions;
    o.modded = &modded;
    o.query = q;
    o.score = score;
    o.peptideMass = 65536 * 800;
    o.tieValue = 17;
    o.missedCleavages = 1;
    o.permutationCycle = 3;
    return o;
  }

  static std::vector<std::string> peptides(CSeqIterateResults& results, int q) {
    std::vector<std::string> out;
    // Stops at rankCount because the positions behind it may be null or hold emptied records.
    for (int j = 0; j < results.rankCount(q); ++j) {
      out.emplace_back(results.ranks(q)[static_cast<std::size_t>(j)]->peptide());
    }
    return out;
  }

  // Ten ranks: peptides A..J as "AAAK".."JJJK", scores 100 down to 10.
  void fillTen(CSeqIterateResults& results) {
    for (int i = 0; i < 10; ++i) {
      const char c = static_cast<char>('A' + i);
      offer(results, std::string(3, c) + "K", 100.0 - 10.0 * i);
    }
  }

  FakeContext context;
  test::FakeEntry entry;
  test::FakeWorkArea work;
  test::FakeIons ions;
  FakeModdedPeptide modded;
};

// Scores compare in an integer form that fits cutting to whole hundred-thousandths: 12.345678 and
// 12.345679 both become 1234567, while 12.34566 becomes 1234566. Reaching the top needs at least
// the tenth's form, so a tie is enough.
TEST_F(SeqIterateResultsTest, ScoreReachesTopByIntegerForm) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  // With no matches the bar is an integer form above zero: 0.000009 is cut to 0 and fails, 0.00001
  // gives 1 and passes.
  EXPECT_FALSE(results.scoreReachesTop(0, 0.000009));
  EXPECT_FALSE(results.scoreReachesTop(0, -3.0));
  EXPECT_TRUE(results.scoreReachesTop(0, 0.00001));

  for (int i = 0; i < 9; ++i)
    offer(results, std::string(3, static_cast<char>('A' + i)) + "K", 50.0);
  // Nine matches at 50 and this one fill the ten ranks, which makes 12.345678 the score to reach.
  offer(results, "ZZZK", 12.345678);
  ASSERT_EQ(results.rankCount(0), 10);
  struct Case {
    double score;
    bool reaches;
  };
  for (const Case& c :
       {Case{12.345679, true}, Case{12.345678, true}, Case{12.34566, false}, Case{13.0, true}}) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(results.scoreReachesTop(0, c.score), c.reaches);
  }
}

TEST_F(SeqIterateResultsTest, RecordScoreKeepsFiftyBestDistinctScores) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  struct Case {
    const char* name;
    std::vector<double> scores;
    std::vector<double> head;  // expected leading scores; the rest are 0
  };
  // Equality is again by integer form, and the first score recorded wins: 30.000001 is cut to
  // 3000000 just like 30, and 12.345679 does not replace 12.345678.
  const std::vector<Case> cases = {
      {"below integer resolution", {0.000009}, {}},
      {"insertion positions", {10, 30, 20, 25, 5}, {30, 25, 20, 10, 5}},
      {"duplicates kept once", {30, 30, 10, 30.000001}, {30, 10}},
      {"same integer form kept once", {12.345678, 12.345679}, {12.345678}},
      {"negative ignored", {-4, 4}, {4}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    // Five cases over four queries, so the last lands on query 0 again; the init inside the loop
    // is what gives every case an empty list.
    const int q = static_cast<int>(k % 4);
    results.init(false, false, false, false, false);
    for (double s : cases[k].scores) results.recordScore(q, s);
    const auto best = results.bestScores(q);
    for (std::size_t i = 0; i < best.size(); ++i) {
      // Positions past the recorded scores must read exactly 0, so the whole list is checked and
      // not just its head.
      EXPECT_EQ(best[i], i < cases[k].head.size() ? cases[k].head[i] : 0.0) << i;
    }
  }
}

TEST_F(SeqIterateResultsTest, RecordScoreOnAFullList) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  for (int i = 0; i < 50; ++i) results.recordScore(1, 100.0 - i);  // 100 .. 51
  // A copy, so that the comparison after the next two calls is against the old values.
  const std::vector<double> before(results.bestScores(1).begin(), results.bestScores(1).end());
  results.recordScore(1, 51.0);  // equal to the 50th
  results.recordScore(1, 20.0);  // below all
  EXPECT_EQ(std::vector<double>(results.bestScores(1).begin(), results.bestScores(1).end()),
            before);
  // Before this call 76 is at index 24 and 75 at 25. Inserting 75.5 at 25 moves 75 to 26 and the
  // rest down one, so 52 goes from 48 to 49 and 51 drops out.
  results.recordScore(1, 75.5);
  const auto best = results.bestScores(1);
  EXPECT_EQ(best[24], 76.0);
  EXPECT_EQ(best[25], 75.5);
  EXPECT_EQ(best[26], 75.0);
  EXPECT_EQ(best[49], 52.0);  // 51 fell off
}

TEST_F(SeqIterateResultsTest, CandidateBelowAFullListChangesNothing) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  fillTen(results);
  // Comparing addresses also catches a rejected candidate that swapped or reordered records
  // without changing what the ranks show.
  const std::vector<CPeptideMatch*> before(results.ranks(0).begin(), results.ranks(0).end());
  offer(results, "ZZZZK", 5.0);
  EXPECT_EQ(std::vector<CPeptideMatch*>(results.ranks(0).begin(), results.ranks(0).end()), before);
  EXPECT_EQ(peptides(results, 0).back(), "JJJK");
}

TEST_F(SeqIterateResultsTest, CandidateAboveTheTenthReusesItsRecordWithoutAllocating) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  fillTen(results);
  CPeptideMatch* tenth = results.ranks(0)[9];
  // The sequence and the offer are made before the counter is read, so that only allocations
  // inside addPeptideMatch count.
  entry.sequence = "KMMMKR";
  // 15 lies between the ninth score, 20, and the tenth, 10, so the candidate displaces JJJK and
  // stays in tenth place.
  PeptideMatchOffer o = makeOffer(4, 15.0, 0);
  const std::size_t allocations = test::allocationCount();
  results.addPeptideMatch(o);
  if (test::allocationCountingAvailable()) {
    EXPECT_EQ(test::allocationCount(), allocations);
  }
  EXPECT_EQ(results.rankCount(0), 10);
  EXPECT_EQ(results.ranks(0)[9], tenth);
  EXPECT_EQ(tenth->peptide(), "MMMK");
  EXPECT_EQ(results.ranks(0)[8]->peptide(), "IIIK");
  // The count must be the new peptide's own, with nothing left of the occurrences of JJJK.
  EXPECT_EQ(tenth->occurrenceCount(), 1);
  EXPECT_TRUE(results.changed(0));
}

TEST_F(SeqIterateResultsTest, SamePeptideOnlyAddsAnOccurrence) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  fillTen(results);
  // One score would win first place and the other is below the tenth's 10; neither matters, as a
  // peptide already stored is recognised whatever it scores. CCCK keeps rank 2 and its 80, and its
  // one occurrence becomes three.
  for (double score : {200.0, 1.0}) {
    SCOPED_TRACE(score);
    offer(results, "CCCK", score, 0, 42);
  }
  EXPECT_EQ(results.rankCount(0), 10);
  const CPeptideMatch& third = *results.ranks(0)[2];
  EXPECT_EQ(third.peptide(), "CCCK");
  EXPECT_EQ(third.score, 80.0);
  ASSERT_EQ(third.occurrenceCount(), 3);
  EXPECT_EQ(third.occurrences()[1].entry, 42);
}

// A plain candidate replaces every stored match of the same residues that
// carries a special position, including the one that moves up after the
// first removal, and takes the place of the first one it replaced.
TEST_F(SeqIterateResultsTest, RemovalComparesTheRankThatMovedUp) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  modded.marker = 3;
  // The same residues with a different summed value count as different matches, which is how two
  // PEPTIDE records come to stand side by side.
  modded.summed[2] = 1;
  offer(results, "PEPTIDE", 50.0);
  modded.summed[2] = 2;
  offer(results, "PEPTIDE", 40.0);
  offer(results, "WWWK", 30.0);
  ASSERT_EQ(peptides(results, 0), (std::vector<std::string>{"PEPTIDE", "PEPTIDE", "WWWK"}));
  CPeptideMatch* first = results.ranks(0)[0];

  // Turns the next offer into the plain form of the same residues.
  modded.marker = -2;
  modded.summed[2] = 0;
  offer(results, "PEPTIDE", 20.0);
  EXPECT_EQ(peptides(results, 0), (std::vector<std::string>{"PEPTIDE", "WWWK"}));
  // The list is not put back in score order: 20 stands ahead of the 30 of WWWK, because the
  // candidate takes over the place of the match it replaced.
  EXPECT_EQ(results.ranks(0)[0]->score, 20.0);
  EXPECT_EQ(dynamic_cast<const FakeModdedPeptide&>(results.ranks(0)[0]->modded()).marker, -2);
  // Emptied records went to the back, ready for reuse.
  EXPECT_EQ(first->score, 0.0);
  EXPECT_EQ(first->occurrenceCount(), 0);
}

TEST_F(SeqIterateResultsTest, MarkedCandidateOfAPlainStoredMatchIsDropped) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  offer(results, "PEPTIDE", 20.0);
  // The reverse of the removal above: with the plain form stored, the marked one is refused even
  // at 90 against 20, and it does not count as a further occurrence.
  modded.marker = 3;
  offer(results, "PEPTIDE", 90.0);
  ASSERT_EQ(results.rankCount(0), 1);
  EXPECT_EQ(results.ranks(0)[0]->score, 20.0);
  EXPECT_EQ(results.ranks(0)[0]->occurrenceCount(), 1);
}

TEST_F(SeqIterateResultsTest, NewRankIsFilledFromTheOffer) {
  context.database = 2;
  context.tagQueries = true;
  // Kind 1 maps to series 0 and kind 2 to series 5. Only series 5 is conditional, and its bit is
  // not among the matched series of the fixture's ions, so kind 2 is filtered out.
  context.instrumentTable.kindSeries = {{1, 0}, {2, 5}};
  context.instrumentTable.conditional = 1ULL << 5;
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  test::FakeTagMatch tag;
  tag.values[0] = 12;
  work.tag = &tag;
  work.group = 4;
  entry.subs.count = 1;
  entry.subs.positions[0] = 2;
  entry.subs.entryResidues[0] = 'B';
  entry.subs.replacementResidues[0] = 'D';
  test::FakeCrosslinkCandidate crosslink;
  crosslink.first.list = {{0, 1, 0, 0, "X1"}};
  const std::vector<std::int32_t> sites = {3, 5};

  entry.sequence = "MKPEPBIDER";
  entry.accessionText = "P99999";
  PeptideMatchOffer o = makeOffer(0, 33.0, 1);
  // Indices 2 to 8 of MKPEPBIDER, with K at 1 and R at 9 as the neighbours that the occurrence
  // must report.
  o.position = {2, 8, 0, 0};  // PEPBIDE
  o.tagQuery = true;
  o.crosslink = &crosslink;
  o.crosslinkSites = sites;
  results.addPeptideMatch(o);

  ASSERT_EQ(results.rankCount(1), 1);
  const CPeptideMatch& m = *results.ranks(1)[0];
  // The peptide keeps the entry's own B; the D that replaces it is found only in the
  // substitutions.
  EXPECT_EQ(m.peptide(), "PEPBIDE");
  EXPECT_EQ(m.modGroup, 4);
  EXPECT_EQ(m.missedCleavages, 1);
  EXPECT_EQ(m.peptideMass, 65536 * 800);
  EXPECT_EQ(m.tieValue, 17u);
  EXPECT_EQ(m.ionsMatched, 7);
  EXPECT_EQ(m.peaksUsed[0], 11);
  EXPECT_EQ(m.peaksUsed[3], 4);
  EXPECT_EQ(m.seriesA, 0x3u);
  EXPECT_EQ(m.seriesB, 0x5u);
  EXPECT_EQ(m.score, 33.0);
  EXPECT_EQ(m.permutationCycle, 3);
  EXPECT_EQ(m.substitutions.replacementResidues[0], 'D');
  ASSERT_NE(m.tagMatch(), nullptr);
  EXPECT_EQ(dynamic_cast<const test::FakeTagMatch*>(m.tagMatch())->values[0], 12);
  ASSERT_EQ(m.matchedIons().size(), 1u);  // kind 2 is a conditional series
  EXPECT_EQ(m.matchedIons()[0].kind, 1u);
  ASSERT_NE(m.crosslink(), nullptr);
  EXPECT_EQ(m.crosslink()->partnerPeptide, "KLMN");
  EXPECT_EQ(m.crosslink()->sites, sites);
  // With a crosslink candidate the occurrences come from its lists.
  ASSERT_EQ(m.occurrenceCount(), 1);
  EXPECT_STREQ(m.occurrences()[0].accession, "X1");
  EXPECT_EQ(m.occurrences()[0].residueBefore, 'K');
  EXPECT_EQ(m.occurrences()[0].residueAfter, 'R');

  // Without one the entry itself is the occurrence.
  entry.subs = {};
  entry.sequence = "PEPTIDE";
  // A new offer rather than a changed one, so the crosslink, its sites and the tag setting of the
  // first are gone. At 40 against 33 it takes rank 0.
  o = makeOffer(0, 40.0, 1);
  o.position = {0, 6, 1, 1};
  results.addPeptideMatch(o);
  const CPeptideMatch& plain = *results.ranks(1)[0];
  EXPECT_EQ(plain.crosslink(), nullptr);
  const Occurrence& occ = plain.occurrences()[0];
  EXPECT_EQ(occ.database, 2);
  EXPECT_EQ(occ.entry, 7);
  EXPECT_EQ(occ.start, 0);
  // The offer's inclusive end 6 is expected as 7 here, while the start stays 0. The peptide fills
  // the whole sequence, so both neighbours read as '-'.
  EXPECT_EQ(occ.end, 7);
  EXPECT_EQ(occ.residueBefore, '-');
  EXPECT_EQ(occ.residueAfter, '-');
  EXPECT_STREQ(occ.accession, "P99999");
}

TEST_F(SeqIterateResultsTest, CountsAndChangedFlags) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  results.incrementCount(3);
  results.incrementCount(3);
  EXPECT_EQ(results.getCount(3), 2);
  EXPECT_EQ(results.getCount(0), 0);
  offer(results, "PEPTIDE", 20.0, 2);
  offer(results, "PEPTIDE", 20.0, 0);
  offer(results, "PEPTIDE", 20.0, 2);  // a further occurrence
  EXPECT_TRUE(results.changed(2));
  // Queries are listed in the order they first changed, and once each: the second offer to query 2
  // adds nothing.
  EXPECT_EQ(std::vector<std::int32_t>(results.changedQueries().begin(),
                                      results.changedQueries().end()),
            (std::vector<std::int32_t>{2, 0}));
  results.reset();
  EXPECT_FALSE(results.changed(2));
  EXPECT_FALSE(results.changed(0));
  EXPECT_TRUE(results.changedQueries().empty());
  // reset forgets what changed but leaves the counts, so they keep adding up across resets.
  EXPECT_EQ(results.getCount(3), 2);
}

TEST_F(SeqIterateResultsTest, HistogramsWrapNegativeDifferences) {
  context.pmf = true;
  context.hits = 2;
  CSeqIterateResults results(context, true);
  results.init(true, false, false, false, false);
  CProteinWorkRecord* record = results.getWorkRecord();
  ASSERT_NE(record, nullptr);
  struct Case {
    double score;
    double base;
    int bin;
  };
  // The bin is the score less the base, cut toward zero and wrapped at 1024: -3.5 gives -3 and so
  // 1021, 1030.2 gives 1030 and so 6, 5.7 less 2.0 gives 3, and -0.5 gives 0.
  const std::vector<Case> cases = {
      {5.7, 0.0, 5}, {-3.5, 0.0, 1021}, {5.7, 2.0, 3}, {1030.2, 0.0, 6}, {-0.5, 0.0, 0}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    record->iterationScore[i] = cases[i].score;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    record->histogramBase = cases[i].base;
    results.accumulateScoreHistograms(static_cast<int>(i) + 1);
    const auto h = results.histogram(static_cast<int>(i));
    // Row i is read right after the call with i + 1. Exactly one count is expected, so earlier
    // rounds must not have counted into this bin.
    EXPECT_EQ(h[static_cast<std::size_t>(cases[i].bin)], 1);
  }
}

TEST_F(SeqIterateResultsTest, RankRecordsReusedWhileQueriesStayTheSame) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  const int made = context.moddedMade;
  fillTen(results);
  CPeptideMatch* record = results.ranks(0)[0];
  // Kept across clear and init and read afterwards, so a reused record must hold on to its
  // accession storage and empty it, not free it.
  const char* slice = record->occurrences()[0].accession;

  results.clear(false);
  results.init(false, false, false, false, false);
  EXPECT_EQ(results.ranks(0)[0], record);
  EXPECT_EQ(results.rankCount(0), 0);
  EXPECT_EQ(record->score, 0.0);
  EXPECT_EQ(record->occurrenceCount(), 0);
  EXPECT_STREQ(slice, "");
  // The ten records of the query, the new hit list and the scratch match.
  EXPECT_LT(context.moddedMade - made, 2 * CSeqIterateResults::kRanks);

  // Other queries: the records go, and new ones come only with matches.
  context.changed = true;
  context.slots = 6;
  results.clear(true);
  results.init(false, false, false, false, false);
  EXPECT_EQ(results.rankSlotCount(), 6);
  for (int q = 0; q < 6; ++q) {
    EXPECT_EQ(results.rankCount(q), 0);
    for (const CPeptideMatch* position : results.ranks(q)) EXPECT_EQ(position, nullptr);
  }
}

// Most queries keep no match: a query's records are made as its ranks fill,
// never more than ten, and a query without a match has none.
TEST_F(SeqIterateResultsTest, RankRecordsAreMadeAsTheRanksFill) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  for (int q = 0; q < context.slots; ++q) {
    for (const CPeptideMatch* position : results.ranks(q)) EXPECT_EQ(position, nullptr);
  }
  const int made = context.moddedMade;
  offer(results, "PEPTIDEK", 30.0, 1);
  EXPECT_EQ(context.moddedMade - made, 1);
  EXPECT_EQ(results.rankCount(1), 1);
  fillTen(results);
  offer(results, "MMMK", 15.0);  // takes the tenth's record
  // One record for query 1 and ten for query 0; the eleventh peptide offered to query 0 makes
  // none.
  EXPECT_EQ(context.moddedMade - made, 1 + CSeqIterateResults::kRanks);
  std::vector<const CPeptideMatch*> records(results.ranks(0).begin(), results.ranks(0).end());
  // Sorted, two ranks sharing a record would be neighbours, and a null would come first, so
  // checking the front one covers them all.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(std::unique(records.begin(), records.end()), records.end());
  EXPECT_NE(records.front(), nullptr);
  for (const CPeptideMatch* position : results.ranks(2)) EXPECT_EQ(position, nullptr);
}

// Records too small for the chunk are dropped even without the switch; a
// chunk of more queries keeps them.
TEST_F(SeqIterateResultsTest, RankRecordsRebuiltWhenTooSmall) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  struct Case {
    const char* name;
    int longest;
    int slots;
    bool rebuilt;
  };
  // Records are made with room for at least 32 more residues than the
  // chunk's longest peptide (30: room for 64).
  for (const Case& c : {Case{"same shape", 30, 4, false}, Case{"shorter peptides", 20, 4, false},
                        Case{"longer, within the room", 64, 4, false},
                        Case{"longer than the room", 70, 4, true}, Case{"more slots", 70, 5, false},
                        Case{"fewer slots", 100, 3, false}}) {
    SCOPED_TRACE(c.name);
    offer(results, "PEPTIDEK", 30.0);
    CPeptideMatch* before = results.ranks(0)[0];
    ASSERT_NE(before, nullptr);
    context.longest = c.longest;
    context.slots = c.slots;
    results.clear(false);
    results.init(false, false, false, false, false);
    EXPECT_EQ(results.ranks(0)[0] == nullptr, c.rebuilt);
    if (!c.rebuilt) {
      EXPECT_EQ(results.ranks(0)[0], before);
    }
    EXPECT_EQ(results.rankSlotCount(), c.slots);
  }
}

// A smaller chunk (the last one, usually) uses the first of the records;
// the larger chunk after it finds them all again.
TEST_F(SeqIterateResultsTest, FewerSlotsKeepTheRecordsForALaterLargerChunk) {
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  for (int q = 0; q < context.slots; ++q) offer(results, "PEPTIDEK", 30.0, q);
  std::vector<CPeptideMatch*> first;
  for (int q = 0; q < context.slots; ++q) first.push_back(results.ranks(q)[0]);
  const int made = context.moddedMade;
  for (const int slots : {2, 4}) {
    SCOPED_TRACE(slots);
    // With 2 slots the records of queries 2 and 3 are out of use but must still be owned, because
    // the round with 4 slots expects the same addresses again.
    context.queries = context.slots = slots;
    results.clear(true);
    results.init(false, false, false, false, false);
    EXPECT_EQ(results.rankSlotCount(), slots);
    for (int q = 0; q < slots; ++q) {
      EXPECT_EQ(results.ranks(q)[0], first[static_cast<std::size_t>(q)]);
    }
  }
  // A hit list and a scratch match per init, no rank records.
  EXPECT_LT(context.moddedMade - made, CSeqIterateResults::kRanks);
}

// Deferred, init leaves its work (and the records, new or kept) to
// buildPendingRanks.
TEST_F(SeqIterateResultsTest, DeferredRecordsAreMadeByBuildPendingRanks) {
  CSeqIterateResults results(context, true);
  // Must come before init, which otherwise does its work at once. Until buildPendingRanks has run
  // there are no queries and no work record, so nothing can be offered yet.
  results.deferRankRecords(true);
  const int made = context.moddedMade;
  results.init(false, false, false, false, false);
  EXPECT_TRUE(results.ranksPending());
  EXPECT_EQ(results.queryCount(), 0);
  EXPECT_EQ(results.getWorkRecord(), nullptr);
  EXPECT_EQ(context.moddedMade, made);
  results.buildPendingRanks();
  EXPECT_EQ(results.queryCount(), context.queries);
  EXPECT_NE(results.getWorkRecord(), nullptr);
  EXPECT_FALSE(results.ranksPending());
  // The rank positions, without records until matches need them.
  EXPECT_LT(context.moddedMade - made, CSeqIterateResults::kRanks);
  EXPECT_EQ(results.ranks(0)[0], nullptr);

  fillTen(results);
  CPeptideMatch* record = results.ranks(0)[0];
  results.clear(true);
  results.init(false, false, false, false, false);
  EXPECT_TRUE(results.ranksPending());
  results.buildPendingRanks();
  // Kept records are emptied as part of the deferred work, so they are checked only after
  // buildPendingRanks.
  EXPECT_EQ(results.ranks(0)[0], record);
  EXPECT_EQ(results.rankCount(0), 0);
  EXPECT_EQ(record->score, 0.0);
  EXPECT_EQ(record->occurrenceCount(), 0);
  results.buildPendingRanks();  // nothing left to do
  EXPECT_EQ(results.ranks(0)[0], record);
}

// A kept record is what a new one would be: a tag match only where the
// chunk has tag queries, fresh; no crosslink partner.
TEST_F(SeqIterateResultsTest, ReusedRecordsForgetTheEarlierChunksTagsAndPartners) {
  context.tagQueries = true;
  CSeqIterateResults results(context, true);
  results.init(false, false, false, false, false);
  offer(results, "PEPTIDEK", 30.0);
  CPeptideMatch* record = results.ranks(0)[0];
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->tagMatch(), nullptr);
  auto& tag = dynamic_cast<test::FakeTagMatch&>(*record->tagMatch());
  // 42 and the crosslink below are planted by hand, so that anything carried over into the next
  // chunk shows. The fake's fresh value is -1.
  tag.values[0] = 42;
  record->crosslink() = std::make_unique<CrosslinkDescription>();

  results.clear(true);
  results.init(false, false, false, false, false);
  ASSERT_EQ(results.ranks(0)[0], record);
  ASSERT_NE(record->tagMatch(), nullptr);
  EXPECT_EQ(dynamic_cast<const test::FakeTagMatch&>(*record->tagMatch()).values[0], -1);
  EXPECT_EQ(record->crosslink(), nullptr);

  // Without tag queries the same record must lose its tag match altogether, not just have it
  // reset.
  context.tagQueries = false;
  results.clear(true);
  results.init(false, false, false, false, false);
  ASSERT_EQ(results.ranks(0)[0], record);
  EXPECT_EQ(record->tagMatch(), nullptr);
}

TEST_F(SeqIterateResultsTest, RecordShapeFollowsTheSearch) {
  struct Case {
    const char* name;
    bool scoreOnly;
    int cluster;
    int expectedLength;
    bool expectStrings;
  };
  for (const Case& c : {Case{"search context", false, 0, 30, true},
                        Case{"cluster split by sequence", false, 1, 31, true},
                        Case{"score only", true, 0, 30, false}}) {
    SCOPED_TRACE(c.name);
    // A context of its own per case, so that lastOptions cannot hold what an earlier case asked
    // for. With the string kinds switched on, only score-only mode can account for their absence.
    FakeContext ctx;
    ctx.cluster = c.cluster;
    ctx.lossStrings = ctx.alternativeStrings = ctx.localStrings = true;
    ctx.tagQueries = true;
    CSeqIterateResults results(ctx, true);
    results.init(false, /*codonFlag=*/true, false, c.scoreOnly, false);
    offer(results, "PEPTIDEK", 30.0);
    ASSERT_NE(results.ranks(0)[0], nullptr);
    // The scratch match is sized exactly, one residue longer in the cluster case, while rank
    // records get spare room and come to 64 for both 30 and 31.
    EXPECT_EQ(results.scratchMatch()->peptideCapacity(), c.expectedLength);
    EXPECT_EQ(results.ranks(0)[0]->peptideCapacity(), 64);
    EXPECT_EQ(ctx.lastOptions.alternativeStrings, c.expectStrings);
    EXPECT_EQ(ctx.lastOptions.withNucleotides, c.expectStrings);
    EXPECT_EQ(results.scratchMatch()->tagMatch() != nullptr, !c.scoreOnly);
    EXPECT_EQ(results.ranks(0)[0]->tagMatch() != nullptr, !c.scoreOnly);
    EXPECT_EQ(results.ranks(0)[0]->scoreOnly(), c.scoreOnly);
  }
}

TEST_F(SeqIterateResultsTest, ListWithoutPeptideRanksHasEmptySlots) {
  // Passing false makes a list without peptide ranks. Its positions stay null, and a score is then
  // measured as against an empty list.
  CSeqIterateResults master(context, false);
  master.init(false, false, false, false, false);
  EXPECT_EQ(master.ranks(0)[0], nullptr);
  EXPECT_TRUE(master.scoreReachesTop(0, 1.0));
}

// The orders in which the iterator array and the master lists use a list;
// the sanitizer build's leak check shows that nothing is lost or freed twice.
TEST_F(SeqIterateResultsTest, LifecycleOrders) {
  context.pmf = true;
  context.hits = 3;
  using Step = void (*)(CSeqIterateResults&);
  const Step init = [](CSeqIterateResults& r) { r.init(true, false, false, false, false); };
  const Step clearKeep = [](CSeqIterateResults& r) { r.clear(false); };
  const Step clearFree = [](CSeqIterateResults& r) { r.clear(true); };
  // Fills the list between steps, so that the next clear or init has something to release. It
  // captures the fixture and so cannot be a Step.
  auto work = [this](CSeqIterateResults& r) {
    r.reset();
    offer(r, "PEPTIDE", 20.0, 1);
    r.recordScore(1, 20.0);
    CProteinWorkRecord* record = r.getWorkRecord();
    record->iterationScore[0] = 12.0;
    record->entry = 3;
    r.hitList()->insert(record);
  };
  const std::vector<std::vector<Step>> orders = {
      {init, clearFree},                   // a context's chunk, then thread clean-up
      {init, clearKeep},                   // the master lists after the last chunk
      {init, clearKeep, init, clearFree},  // a further chunk
      {init, clearFree, init, clearKeep, clearFree},
      {init, init},            // init clears what the chunk before left
      {clearKeep, clearFree},  // never initialised
  };
  for (std::size_t k = 0; k < orders.size(); ++k) {
    SCOPED_TRACE(k);
    CSeqIterateResults results(context, true);
    CSeqIterateResults master(context, false);
    for (Step step : orders[k]) {
      step(results);
      step(master);
      // True only after an init, as clear leaves no queries. The merge runs before the next step,
      // while the records in the source's hit list still exist.
      if (results.queryCount() > 0) {
        work(results);
        master.hitList()->merge(*results.hitList());
      }
    }
    // Steps are plain function pointers, so the last one can be compared with init to tell whether
    // the list should end up filled or empty.
    EXPECT_EQ(results.queryCount(), orders[k].back() == init ? context.queries : 0);
  }
}

}  // namespace
}  // namespace korvex
