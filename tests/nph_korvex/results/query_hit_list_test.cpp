/*
 * Checks the list that keeps the best-scoring protein records: its capacity, which offers it
 * keeps, how it ranks them over one or three iterations, and what merging and resetting leave
 * behind. Tests set the fake context, call init, fill the record from spare() and pass it to
 * insert, which returns the record to fill next. That is a fresh record, one pushed out of the
 * list, or the refused offer itself.
 */
#include "nph_korvex/results/query_hit_list.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::FakeContext;

class QueryHitListTest : public ::testing::Test {
 protected:
  // With pmf off the list gets no capacity, so it is on here and the tests for that case switch it
  // off before init.
  QueryHitListTest() {
    context.pmf = true;
    context.queries = 2;
  }

  // Scores the spare as the given entry and offers it.
  CProteinWorkRecord* offer(CQueryHitList& list, int entry, std::array<double, 3> scores) {
    // Only the entry and three scores are overwritten; a reused spare is not reset. Scores left
    // out of the braces are 0, so {30} also wipes the second and third score of an earlier use.
    CProteinWorkRecord* record = list.spare();
    record->entry = entry;
    for (std::size_t i = 0; i < scores.size(); ++i) record->iterationScore[i] = scores[i];
    return list.insert(record);
  }

  static std::vector<int> keptEntries(const CQueryHitList& list) {
    std::vector<int> entries;
    for (const CProteinWorkRecord* r : list.kept()) entries.push_back(r->entry);
    return entries;
  }

  FakeContext context;
};

TEST_F(QueryHitListTest, FiftyHitsKeepTwoHundredRecordsAndASpare) {
  context.hits = 50;
  CQueryHitList list(context);
  list.init(true, {});
  // Capacity is four times the hits to report, 4 * 50 = 200, and the one extra record is the
  // spare.
  EXPECT_EQ(list.capacity(), 200);
  EXPECT_EQ(list.ownedRecordCount(), 201);
  ASSERT_NE(list.spare(), nullptr);
  EXPECT_EQ(list.spare()->queryCount, 2);
  EXPECT_EQ(list.spare()->entry, -1);
  EXPECT_EQ(list.spare()->geneticCode, 1);
  EXPECT_EQ(list.spare()->queries[1].massError, INT32_MAX);
}

TEST_F(QueryHitListTest, WithoutCapacityInsertReturnsItsRecord) {
  context.pmf = false;
  CQueryHitList list(context);
  list.init(true, {});
  EXPECT_EQ(list.capacity(), 0);
  // A spare exists even at capacity 0, so a caller can fill a record before learning that insert
  // refuses it, here despite a score of 99.
  CProteinWorkRecord* spare = list.spare();
  ASSERT_NE(spare, nullptr);
  spare->iterationScore[0] = 99.0;
  EXPECT_EQ(list.insert(spare), spare);
  EXPECT_EQ(list.count(), 0);
}

TEST_F(QueryHitListTest, NegativeHitCountLeavesNoList) {
  context.hits = -1;
  CQueryHitList list(context);
  list.init(true, {});
  // Unlike the case with pmf off, not even a spare exists, so a caller must check for null before
  // filling it.
  EXPECT_EQ(list.spare(), nullptr);
  EXPECT_EQ(list.ownedRecordCount(), 0);
}

TEST_F(QueryHitListTest, OneIterationOrdersByScoreThenEntry) {
  context.hits = 1;  // capacity 4
  CQueryHitList list(context);
  list.init(true, {});
  offer(list, 5, {30});
  offer(list, 2, {30});
  offer(list, 9, {40});
  offer(list, 1, {10});
  // Equal scores go by ascending entry: 5 and 2 both score 30, and 2 comes first though offered
  // later. With the list full, the threshold is its lowest score.
  EXPECT_EQ(keptEntries(list), (std::vector<int>{9, 2, 5, 1}));
  EXPECT_EQ(list.threshold(), 10.0);

  CProteinWorkRecord* spare = offer(list, 3, {20});
  EXPECT_EQ(spare->entry, 1);  // the pushed-out record is the new spare
  EXPECT_EQ(keptEntries(list), (std::vector<int>{9, 2, 5, 3}));
  EXPECT_EQ(list.threshold(), 20.0);

  // Equal to the threshold (same integer form) is refused.
  CProteinWorkRecord* refused = offer(list, 4, {20.000001});
  EXPECT_EQ(refused->entry, 4);
  EXPECT_EQ(keptEntries(list), (std::vector<int>{9, 2, 5, 3}));
}

// Three intensity iterations, one hit to report, room for four records.
struct IterationStep {
  int entry;
  std::array<double, 3> scores;
  int count;
  int spareEntry;  // -1: a fresh record
  double threshold;
};

TEST_F(QueryHitListTest, ThreeIterationsRankAndReplace) {
  context.hits = 1;
  context.iterations = 3;
  CQueryHitList list(context);
  list.init(true, {});
  // With one hit to report, an iteration's threshold is its best score so far, and the overall
  // threshold is the lowest of the three. After D the best scores are 20, 15 and 30, giving 15; G
  // lifts the second to 16. H passes 16 with its 17, yet stays below 25, 16 and 30 in the
  // iterations themselves.
  const std::vector<IterationStep> steps = {
      {1, {10, 10, 10}, 1, -1, 10},  // A: first record sets every iteration threshold
      {2, {20, 5, 5}, 2, -1, 10},    // B
      {3, {15, 15, 1}, 3, -1, 10},   // C
      {4, {1, 1, 30}, 4, -1, 15},    // D fills the list
      {5, {12, 12, 12}, 4, 5, 15},   // below the threshold everywhere: refused
      {6, {25, 1, 1}, 4, 1, 15},     // F replaces A (best rank 1, in no top)
      {7, {16, 16, 16}, 4, 2, 16},   // G replaces B
      {8, {17, 2, 2}, 4, 8, 16},     // H ranks below the top everywhere: refused mid-walk
  };
  for (const IterationStep& s : steps) {
    SCOPED_TRACE(s.entry);
    const CProteinWorkRecord* spare = offer(list, s.entry, s.scores);
    EXPECT_EQ(list.count(), s.count);
    EXPECT_EQ(spare->entry, s.spareEntry);
    EXPECT_EQ(list.threshold(), s.threshold);
  }
  EXPECT_EQ(keptEntries(list), (std::vector<int>{6, 7, 3, 4}));

  struct Ranks {
    int entry;
    std::array<int, 3> ranks;
    // best is the lowest of the three ranks and top counts the iterations with rank 0, the single
    // reported place: ranks 2, 1, 3 give best 1 and top 0.
    int best;
    int top;
  };
  const std::vector<Ranks> expected = {
      {6, {0, 3, 3}, 0, 1}, {7, {1, 0, 1}, 0, 1}, {3, {2, 1, 3}, 1, 0}, {4, {2, 2, 0}, 0, 1}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const CProteinWorkRecord& r = *list.kept()[k];
    SCOPED_TRACE(r.entry);
    EXPECT_EQ(r.iterationRank[0], expected[k].ranks[0]);
    EXPECT_EQ(r.iterationRank[1], expected[k].ranks[1]);
    EXPECT_EQ(r.iterationRank[2], expected[k].ranks[2]);
    EXPECT_EQ(r.bestRank, expected[k].best);
    EXPECT_EQ(r.topCount, expected[k].top);
  }
  EXPECT_EQ(list.iterationThreshold(0), 25.0);
  EXPECT_EQ(list.iterationThreshold(1), 16.0);
  EXPECT_EQ(list.iterationThreshold(2), 30.0);

  // The result is the position of the first kept record whose rank in that iteration is not 0.
  EXPECT_EQ(list.firstDifferingRank(0), 1);  // F leads iteration 0 with rank 0
  EXPECT_EQ(list.firstDifferingRank(1), 0);  // F holds rank 3 there
  list.sortByIteration(1);
  EXPECT_EQ(keptEntries(list), (std::vector<int>{7, 3, 4, 6}));
  EXPECT_EQ(list.firstDifferingRank(1), 1);
}

TEST_F(QueryHitListTest, SortByIterationOnAnEmptyList) {
  CQueryHitList list(context);
  list.init(true, {});
  list.sortByIteration(0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.firstDifferingRank(0), 0);
}

TEST_F(QueryHitListTest, FirstDifferingRankIsZeroWithoutProteinHits) {
  context.pmf = false;
  CQueryHitList list(context);
  list.init(true, {});
  EXPECT_EQ(list.firstDifferingRank(0), 0);
}

TEST_F(QueryHitListTest, MergeWithCapacityInsertsTheOthersRecords) {
  context.hits = 1;
  CQueryHitList mine(context);
  CQueryHitList theirs(context);
  mine.init(true, {});
  theirs.init(true, {});
  offer(mine, 1, {10});
  offer(mine, 2, {30});
  offer(theirs, 3, {20});
  offer(theirs, 4, {40});
  // The scores interleave as 40, 30, 20, 10 in mine, while theirs keeps its own order and
  // contents.
  mine.merge(theirs);
  EXPECT_EQ(keptEntries(mine), (std::vector<int>{4, 2, 3, 1}));
  EXPECT_EQ(keptEntries(theirs), (std::vector<int>{4, 3}));

  // Emptying gives back our own records only.
  mine.free(false);
  EXPECT_EQ(mine.count(), 0);
  EXPECT_EQ(mine.capacity(), 4);
  EXPECT_EQ(mine.threshold(), 0.0);
}

TEST_F(QueryHitListTest, MergeWithoutCapacityTakesTheOthersOrder) {
  context.hits = 1;
  CQueryHitList theirs(context);
  theirs.init(true, {});
  offer(theirs, 3, {20});
  offer(theirs, 4, {40});
  offer(theirs, 5, {30});
  offer(theirs, 6, {35});
  CQueryHitList merged(context);
  // The false leaves the capacity at 0 although a hit is to be reported, so merge takes over the
  // other list's capacity, hits to keep, threshold and order.
  merged.init(false, {});
  ASSERT_EQ(merged.capacity(), 0);
  merged.merge(theirs);
  EXPECT_EQ(merged.count(), 4);
  EXPECT_EQ(merged.capacity(), 4);
  EXPECT_EQ(merged.hitsToKeep(), 1);
  EXPECT_EQ(merged.threshold(), theirs.threshold());
  EXPECT_EQ(keptEntries(merged), (std::vector<int>{4, 6, 5, 3}));
  // The pointers are equal, so both lists share the records, and theirs has to stay alive while
  // merged is read.
  EXPECT_EQ(merged.kept()[0], theirs.kept()[0]);
}

TEST_F(QueryHitListTest, ResetClearsTheEntryState) {
  context.tagQueries = true;
  CQueryHitList list(context);
  WorkRecordShape shape;
  shape.tagQueries = true;
  list.init(true, shape);
  CProteinWorkRecord& r = *list.spare();
  ASSERT_NE(r.queries[0].tagMatch, nullptr);
  auto& tag = dynamic_cast<test::FakeTagMatch&>(*r.queries[0].tagMatch);
  tag.values[0] = 7;
  // touchQuery marks the query for the next reset as well as returning its match.
  QueryMatch& m = r.touchQuery(0);
  m.matched = 1;
  m.matchScore = 3.5;
  m.massError = 12;
  m.start = 4;
  r.touchQuery(0).matchFlags = 2;  // touched twice, cleared once
  r.hasMatches = true;
  r.reset();
  EXPECT_EQ(r.queries[0].matched, 0);
  EXPECT_EQ(r.queries[0].matchFlags, 0);
  EXPECT_EQ(r.queries[0].matchScore, 0.0);
  EXPECT_EQ(r.queries[0].massError, INT32_MAX);
  EXPECT_EQ(r.queries[0].start, 4);  // the matcher's to overwrite
  EXPECT_EQ(tag.values[0], -1);
  EXPECT_FALSE(r.hasMatches);

  // A record filled from outside the search (a node's, unpacked) is
  // cleared whole, and the next entry's touches are tracked again.
  r.touchAllQueries();
  // These writes go straight to the query; the touchAllQueries call above is what marks them for
  // the reset.
  r.queries[1].matched = 2;
  r.queries[1].matchFlags = 5;
  r.reset();
  EXPECT_EQ(r.queries[1].matched, 0);
  EXPECT_EQ(r.queries[1].matchFlags, 0);
  r.touchQuery(1).matchScore = 9.0;
  r.reset();
  EXPECT_EQ(r.queries[1].matchScore, 0.0);
}

}  // namespace
}  // namespace korvex
