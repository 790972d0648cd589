/*
 * Checks how query arrays are ordered, merged, cleared and prepared, and how the holder gathers
 * the arrays of several threads. Threads fill arrays of their own, merge moves them into one and
 * combines the statistics, and sortAndPrepare then sorts queries and sources, renumbers their
 * links and prepares the queries on one or more threads. The tests build queries by hand through
 * the fixture, and the counters in the fixture's neighbours object show how often a query was
 * prepared. A source points to its first queries without owning them, so those must stay alive
 * elsewhere.
 */
#include "nph_korvex/input/query_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "query_fixture.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {
namespace {

using test::QueryFixture;

PeakRecord peakAt(double mz) {
  PeakRecord peak;
  peak.mz = mz;
  return peak;
}

CSeqTag tagOf(bool etag, double start, double end) {
  CSeqTag tag;
  tag.etag = etag ? 1 : 0;
  tag.lowMass = start;
  tag.highMass = end;
  return tag;
}

class QueryArrayTest : public QueryFixture {
 protected:
  std::shared_ptr<QUERY> query(double mr, std::int32_t flags = kQueryHasMass) {
    auto q = std::make_shared<QUERY>(&context, false);
    q->mr = mr;
    q->mass = massToInt(mr);
    q->flags = flags;
    return q;
  }
  // The count, the texts and the pattern flag are set together, because a query states in three
  // places that it has seq() items.
  std::shared_ptr<QUERY> withSeqs(double mr, std::vector<std::string> texts) {
    auto q = query(mr, kQueryHasMass | kQueryHasPatterns);
    q->seqCount = static_cast<std::int32_t>(texts.size());
    q->seqTexts = std::move(texts);
    return q;
  }
  std::shared_ptr<QUERY> withComps(double mr, std::vector<std::string> texts) {
    auto q = query(mr, kQueryHasMass | kQueryHasComp);
    q->compCount = static_cast<std::int32_t>(texts.size());
    q->compTexts = std::move(texts);
    return q;
  }
  std::shared_ptr<QUERY> withTag(double mr, bool etag, double start, double end) {
    auto q = query(mr, kQueryHasMass | (etag ? kQueryHasEtags : kQueryHasTags));
    q->tagCount = 1;
    q->tags = {tagOf(etag, start, end)};
    return q;
  }
  // firstQueries takes a raw pointer, so the query is also kept in m_keep; otherwise a temporary
  // passed in would leave the source with a dangling pointer. The move comes last because the
  // pointer and the flags are read from first before it.
  std::shared_ptr<QUERY_SOURCE> source(std::shared_ptr<QUERY> first, std::vector<double> masses) {
    auto s = std::make_shared<QUERY_SOURCE>(&context, false);
    s->masses = std::move(masses);
    s->firstQueries = {first.get()};
    s->firstQueryFlags = first->flags;
    m_keep.push_back(std::move(first));
    return s;
  }
  std::vector<std::shared_ptr<QUERY>> m_keep;
};

TEST_F(QueryArrayTest, ClearGivesEmptyStatistics) {
  CQueryArray array(&context);
  array.queries.push_back(query(1000.0));
  array.precursorCount = 3;
  array.minLength = 5;
  array.maxLength = 30;
  array.hasTagQueries = true;
  array.iterationEnd[2] = 7;
  array.iterationCount = 3;
  array.pmfTablesBuilt = true;
  array.massIndexes.resize(2);
  array.clear();
  EXPECT_TRUE(array.queries.empty());
  EXPECT_EQ(array.precursorCount, 0);
  // The minimum starts high and the maximum at 0, so the first real length replaces both, and
  // merging a cleared array leaves the other's lengths as they were.
  EXPECT_EQ(array.minLength, 2540);
  EXPECT_EQ(array.maxLength, 0);
  EXPECT_EQ(array.maxLengthNonEtag, 0);
  EXPECT_FALSE(array.hasTagQueries);
  EXPECT_EQ(array.iterationEnd[2], 0);
  EXPECT_EQ(array.iterationCount, 1);
  EXPECT_FALSE(array.pmfTablesBuilt);
  EXPECT_TRUE(array.massIndexes.empty());
  EXPECT_TRUE(array.scratchQuery->checkOnly);
  EXPECT_TRUE(array.scratchSource->checkOnly);
}

TEST_F(QueryArrayTest, MergingAClearedArrayChangesNothing) {
  CQueryArray array(&context);
  array.queries.push_back(query(1000.0));
  array.minLength = 6;
  array.maxLength = 20;
  array.maxLengthNonEtag = 18;
  array.precursorCount = 1;
  CQueryArray empty(&context);
  empty.clear();
  array.merge(empty);
  EXPECT_EQ(array.queries.size(), 1u);
  EXPECT_EQ(array.minLength, 6);
  EXPECT_EQ(array.maxLength, 20);
  EXPECT_EQ(array.maxLengthNonEtag, 18);
  EXPECT_EQ(array.precursorCount, 1);
}

TEST_F(QueryArrayTest, MergeMovesSourcesThenQueriesAndCombinesStatistics) {
  CQueryArray a(&context);
  CQueryArray b(&context);
  auto qa = query(1000.0);
  auto qb = query(2000.0);
  a.queries.push_back(qa);
  a.sources.push_back(source(qa, {1000.0}));
  b.queries.push_back(qb);
  b.sources.push_back(source(qb, {2000.0}));
  a.minLength = 7;
  a.maxLength = 10;
  b.minLength = 5;
  b.maxLength = 12;
  b.maxLengthNonEtag = 11;
  a.precursorCount = 1;
  b.precursorCount = 2;
  a.intensities.record(5.0);
  b.intensities.record(6.0);
  a.merge(b);
  ASSERT_EQ(a.queries.size(), 2u);
  // The same object, moved and not copied; the pointers that sources hold to their queries
  // therefore stay valid. Sources and queries of b are empty afterwards.
  EXPECT_EQ(a.queries[1], qb);
  EXPECT_EQ(a.sources.size(), 2u);
  EXPECT_TRUE(b.queries.empty());
  EXPECT_TRUE(b.sources.empty());
  // Lengths widen to cover both arrays, min(7, 5) and max(10, 12), while precursor counts add up
  // to 1 + 2.
  EXPECT_EQ(a.minLength, 5);
  EXPECT_EQ(a.maxLength, 12);
  EXPECT_EQ(a.maxLengthNonEtag, 11);
  EXPECT_EQ(a.precursorCount, 3);
  EXPECT_TRUE(a.intensities.seen);
  EXPECT_TRUE(a.intensities.differ);
  EXPECT_EQ(a.intensities.first, 5.0);
}

TEST(IntensityStatisticsTest, CombineTable) {
  struct Case {
    std::vector<double> left;
    std::vector<double> right;
    bool seen;
    bool differ;
    double first;
  };
  // A first value of -1 means that nothing was recorded. {5} with {6} differs although neither
  // side does alone, and an empty left side takes over the right one's first value and its differ
  // flag, as with {4, 5}.
  const Case cases[] = {
      {{}, {}, false, false, -1.0},    {{5}, {}, true, false, 5.0}, {{}, {5}, true, false, 5.0},
      {{5}, {5, 5}, true, false, 5.0}, {{5}, {6}, true, true, 5.0}, {{5, 6}, {}, true, true, 5.0},
      {{}, {4, 5}, true, true, 4.0},
  };
  for (const Case& c : cases) {
    IntensityStatistics left;
    IntensityStatistics right;
    for (double v : c.left) left.record(v);
    for (double v : c.right) right.record(v);
    left.combine(right);
    EXPECT_EQ(left.seen, c.seen);
    EXPECT_EQ(left.differ, c.differ);
    EXPECT_EQ(left.first, c.first);
  }
}

TEST_F(QueryArrayTest, QueryOrder) {
  auto plain = query(1000.0);
  auto withComp = withComps(1000.0, {"2[C]"});
  auto heavier = query(3000.0);
  auto etag = query(500.0, kQueryHasMass | kQueryHasEtags);
  auto etag2 = query(400.0, kQueryHasMass | kQueryHasEtags);
  auto seqA = withSeqs(1000.0, {"A"});
  auto seqB = withSeqs(1000.0, {"B"});
  auto seqTwo = withSeqs(1000.0, {"A", "A"});

  // Etag queries come last whatever their mass, so 3000 sorts before 500. Then lighter before
  // heavier, and at equal mass plain before comp() before seq(). The number of seq() items counts
  // before their text: "B" sorts before "A", "A".
  const std::pair<std::shared_ptr<QUERY>, std::shared_ptr<QUERY>> ordered[] = {
      {plain, withComp}, {heavier, etag}, {plain, heavier}, {plain, seqA},
      {seqA, seqB},      {seqB, seqTwo},  {withComp, seqA},
  };
  for (const auto& [first, second] : ordered) {
    EXPECT_LT(compareQueries(*first, *second), 0);
    EXPECT_GT(compareQueries(*second, *first), 0);
  }
  // Among etag queries the mass does not count: 500 and 400 compare as equal.
  EXPECT_EQ(compareQueries(*etag, *etag2), 0);
  EXPECT_EQ(compareQueries(*plain, *query(1000.0)), 0);
}

TEST_F(QueryArrayTest, SourceOrder) {
  auto make = [&](double mr, std::int32_t flags) { return query(mr, flags); };
  // 1. etag sources last, then fewer tags, then tag masses; 3. seq() and
  // 4. comp() contents; 5. tags; 6. peaks.
  auto plainQ = make(3000.0, kQueryHasMass);
  auto etagQ = withTag(500.0, true, 100.0, 900.0);
  auto etagQ2 = withTag(500.0, true, 100.0, 950.0);
  auto seqQ = withSeqs(1000.0, {"A"});
  auto compQ = withComps(1000.0, {"C"});
  auto tagQ = withTag(1000.0, false, 100.0, 900.0);
  auto plain1000 = make(1000.0, kQueryHasMass);
  auto twoPeaks = make(1000.0, kQueryHasMass | kQueryHasPeaks);
  twoPeaks->peakCount = 2;
  twoPeaks->peaks = {peakAt(200.0), peakAt(300.0)};
  auto twoPeaksHigher = make(1000.0, kQueryHasMass | kQueryHasPeaks);
  twoPeaksHigher->peakCount = 2;
  twoPeaksHigher->peaks = {peakAt(200.0), peakAt(310.0)};

  struct Pair {
    std::shared_ptr<QUERY_SOURCE> first;
    std::shared_ptr<QUERY_SOURCE> second;
  };
  // Pairs in order of the deciding rule: etag last, tag end mass 900 before 950, fewer masses
  // first, then the masses one by one. The last five start from equal masses and differ in seq(),
  // comp(), tags or peaks, where the plain source goes first and a peak at 300 goes before one at
  // 310.
  const Pair ordered[] = {
      {source(plainQ, {3000.0}), source(etagQ, {500.0})},
      {source(etagQ, {500.0}), source(etagQ2, {500.0})},
      {source(plain1000, {1000.0}), source(plain1000, {1000.0, 900.0})},
      {source(plain1000, {1000.0, 900.0}), source(plain1000, {1000.0, 950.0})},
      {source(plain1000, {1000.0}), source(seqQ, {1000.0})},
      {source(plain1000, {1000.0}), source(compQ, {1000.0})},
      {source(plain1000, {1000.0}), source(tagQ, {1000.0})},
      {source(plain1000, {1000.0}), source(twoPeaks, {1000.0})},
      {source(twoPeaks, {1000.0}), source(twoPeaksHigher, {1000.0})},
  };
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_LT(compareSources(*ordered[i].first, *ordered[i].second), 0) << "pair " << i;
    EXPECT_GT(compareSources(*ordered[i].second, *ordered[i].first), 0) << "pair " << i;
  }
}

TEST_F(QueryArrayTest, SortAndPrepareRenumbersSourcesAndQueries) {
  CQueryArray array(&context);
  auto heavy = query(2000.0);
  auto light = query(1000.0);
  // sourceIndex is the place of a query's source in the array. Sorting swaps the two sources, so
  // the links have to be rewritten with them, or each query would point to the other's source.
  heavy->sourceIndex = 0;
  light->sourceIndex = 1;
  heavy->minLength = 8;
  heavy->maxLength = 20;
  light->minLength = 4;
  light->maxLength = 12;
  auto heavySource = std::make_shared<QUERY_SOURCE>(&context, false);
  heavySource->masses = {2000.0};
  heavySource->firstQueries = {heavy.get()};
  heavySource->sourceIndex = 0;
  auto lightSource = std::make_shared<QUERY_SOURCE>(&context, false);
  lightSource->masses = {1000.0};
  lightSource->firstQueries = {light.get()};
  lightSource->sourceIndex = 1;
  array.queries = {heavy, light};
  array.sources = {heavySource, lightSource};
  array.sortAndPrepare(false, true);

  EXPECT_EQ(array.queries[0], light);
  EXPECT_EQ(array.sources[0], lightSource);
  EXPECT_EQ(lightSource->sourceIndex, 0);
  EXPECT_EQ(heavySource->sourceIndex, 1);
  EXPECT_EQ(light->sourceIndex, 0);
  EXPECT_EQ(heavy->sourceIndex, 1);
  EXPECT_EQ(light->position1, 0);
  EXPECT_EQ(heavy->position2, 1);
  EXPECT_EQ(array.minLength, 4);
  EXPECT_EQ(array.maxLength, 20);
  EXPECT_EQ(array.nonEtagCount, 2);
  EXPECT_EQ(neighbours.prepared.load(), 2);
  // One above the longest length of 20.
  EXPECT_EQ(neighbours.priorsLast, 21);
}

TEST_F(QueryArrayTest, SortAndPrepareCountsLeadingNonEtagQueries) {
  CQueryArray array(&context);
  array.queries = {query(500.0, kQueryHasMass | kQueryHasEtags), query(3000.0),
                   query(700.0, kQueryHasMass | kQueryHasTags)};
  // Expected order is 700, 3000, 500. A tag query sorts by mass like a plain one, while the etag
  // query goes to the end, so nonEtagCount = 2 marks where the etag part begins.
  array.sortAndPrepare(false, true);
  EXPECT_EQ(array.queries[0]->mr, 700.0);
  EXPECT_EQ(array.queries[2]->mr, 500.0);
  EXPECT_EQ(array.nonEtagCount, 2);
  EXPECT_TRUE(array.hasTagQueries);
  EXPECT_TRUE(array.hasEtagQueries);
}

TEST_F(QueryArrayTest, SortAndPrepareWithoutQueries) {
  CQueryArray array(&context);
  array.sortAndPrepare(false, true);
  EXPECT_EQ(array.minLength, 2540);
  // The maximum is raised to 1 even with no queries; the minimum keeps its high start value unless
  // the first argument is true, as the second call shows.
  EXPECT_EQ(array.maxLength, 1);
  EXPECT_EQ(array.maxLengthNonEtag, 1);
  array.sortAndPrepare(true, true);
  EXPECT_EQ(array.minLength, 1);
  EXPECT_EQ(array.maxLength, 1);
}

TEST(PrepareRangesTest, ContiguousRangesTheLastTakingTheRemainder) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // 10 / 3 gives ranges of 3, and the last one takes the extra query. With fewer queries than
  // threads there is one range per query, so no worker gets an empty one, and without queries
  // there are no ranges at all.
  EXPECT_EQ(prepareRanges(10, 3), (Ranges{{0, 3}, {3, 6}, {6, 10}}));
  EXPECT_EQ(prepareRanges(2, 4), (Ranges{{0, 1}, {1, 2}}));
  EXPECT_EQ(prepareRanges(5, 1), (Ranges{{0, 5}}));
  EXPECT_EQ(prepareRanges(0, 4), Ranges{});
}

TEST_F(QueryArrayTest, PrepareThreadedPreparesAndBoundsEveryQueryOnce) {
  options.chunkPreparationThreads = 3;
  CQueryArray array(&context);
  for (int i = 0; i < 11; ++i) array.queries.push_back(query(1000.0 + i));
  array.prepareThreaded(array.queries);
  // Eleven queries on three threads split into 3, 3 and 5. The totals are added up across the
  // threads and must come out at one preparation and one bounding per query.
  EXPECT_EQ(neighbours.prepared.load(), 11);
  EXPECT_EQ(neighbours.limited.load(), 11);
  EXPECT_TRUE(neighbours.problems.empty());
}

// Threads lent as a search lends its idle ones: each body on a thread of
// its own, counted.
class CountingThreadSource : public tessolin::WorkerThreadSource {
 public:
  // Accepts every body offered and returns that number. The bodies are moved out, and the worker
  // objects pass to the caller, who has to join them.
  std::size_t lend(std::span<std::function<void()>> bodies,
                   std::vector<std::unique_ptr<tessolin::LentWorker>>& lent) override {
    for (std::function<void()>& body : bodies) {
      lent.push_back(std::make_unique<Lent>(std::move(body)));
    }
    lentBodies += bodies.size();
    return bodies.size();
  }
  std::atomic<std::size_t> lentBodies{0};

 private:
  class Lent : public tessolin::LentWorker {
   public:
    explicit Lent(std::function<void()> body) : m_thread(std::move(body)) {}
    // The check makes a second call harmless. A std::thread destroyed while still joinable ends
    // the process, so a borrower must join before it drops the worker.
    void join() override {
      if (m_thread.joinable()) m_thread.join();
    }

   private:
    std::thread m_thread;
  };
};

// While a search lends its threads the preparation runs on them, one worker
// per configured thread but never more workers than queries, and still
// prepares every query once.
TEST_F(QueryArrayTest, PreparationRunsOnTheLentThreads) {
  struct Case {
    int threads;
    std::size_t lent;
  };
  // One worker is the calling thread, so one fewer is lent: 1 - 1 = 0 and 3 - 1 = 2. With 20
  // threads the 11 queries set the limit, 11 - 1 = 10.
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{20, 10}}) {
    SCOPED_TRACE(c.threads);
    options.chunkPreparationThreads = c.threads;
    // The counter belongs to the fixture and would otherwise add up over the cases.
    neighbours.prepared = 0;
    CountingThreadSource source;
    CQueryArray array(&context);
    for (int i = 0; i < 11; ++i) array.queries.push_back(query(1000.0 + i));
    {
      // The loan is in force for this block alone; it ends before source goes out of scope and
      // before the counts are read.
      const tessolin::WorkerThreadLoan loan(source);
      array.sortAndPrepare(false, true);
    }
    EXPECT_EQ(source.lentBodies.load(), c.lent);
    EXPECT_EQ(neighbours.prepared.load(), 11);
    EXPECT_TRUE(neighbours.problems.empty());
  }
}

TEST_F(QueryArrayTest, HolderStartsWithItsInitialValues) {
  EXPECT_EQ(holder.chunkMode, 1);
  EXPECT_EQ(holder.residueBound, 1);
  EXPECT_FALSE(holder.intensitySeen);
  EXPECT_EQ(holder.firstIntensity, -1.0);
  EXPECT_EQ(holder.peaklessQueryCount.load(), 0);
  EXPECT_EQ(holder.currentChunk, -1);
  EXPECT_EQ(holder.chunkCount, 1);
  EXPECT_EQ(holder.queryCount, 0);
  EXPECT_EQ(holder.array.minLength, 2540);
}

TEST_F(QueryArrayTest, HolderCombinesThreadIntensitiesAndResetsForAPass) {
  CQueryArray one(&context);
  CQueryArray two(&context);
  one.intensities.record(10.0);
  two.intensities.record(10.0);
  holder.mergeThreadArray(one);
  holder.mergeThreadArray(two);
  // Two threads that saw the same intensity count as equal, so the flag stays off until the third
  // array brings 11.
  EXPECT_TRUE(holder.intensitySeen);
  EXPECT_FALSE(holder.intensitiesDiffer);
  EXPECT_EQ(holder.firstIntensity, 10.0);
  CQueryArray three(&context);
  three.intensities.record(11.0);
  holder.mergeThreadArray(three);
  EXPECT_TRUE(holder.intensitiesDiffer);
  holder.currentChunk = 4;
  // A new pass must not inherit intensities or the chunk position from the last one: left in
  // place, the old 10 would make a pass with a different uniform value look mixed.
  holder.resetForPass();
  EXPECT_FALSE(holder.intensitySeen);
  EXPECT_FALSE(holder.intensitiesDiffer);
  EXPECT_EQ(holder.firstIntensity, -1.0);
  EXPECT_EQ(holder.currentChunk, -1);
}

TEST(GetQueryArrayTest, OneHolderPerProcess) {
  QueryArrayHolder& first = getQueryArray();
  QueryArrayHolder& second = getQueryArray();
  EXPECT_EQ(&first, &second);
  // The holder's context points back to the holder itself, so code that has just the context
  // reaches the same object.
  EXPECT_EQ(first.context->holder, &first);
}

}  // namespace
}  // namespace korvex
