// The search's scorer of shuffled peptides, over a real chunk of one query
// holding the ions of a planted peptide: the shuffles score below the
// peptide itself, repeat exactly, and sharpen the query's threshold the way
// the master lists merge them.
#include "nph_korvex/scoring/shuffled_peptide_scorer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/replaced_allocator.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/scoring/search_context.h"
#include "planted_query_fixture.h"

namespace korvex {
namespace {

// Hands every request to the real scorer and keeps its answer.
class RecordingScorer : public ShuffledPeptideScorer {
 public:
  explicit RecordingScorer(ShuffledPeptideScorer& real) : m_real(real) {}
  std::vector<std::vector<double>> scoreShuffles(const ShuffleRequest& request) override {
    lists = m_real.scoreShuffles(request);
    return lists;
  }
  std::vector<std::vector<double>> lists;

 private:
  ShuffledPeptideScorer& m_real;
};

class ShuffledPeptideScoringTest : public test::PlantedQueryTest {
 protected:
  static constexpr const char* kProtein = "GASPVKELVISLIVESKTLINDR";

  void SetUp() override {
    PlantedQueryTest::SetUp();
    resultsContext.queries = 1;
    resultsContext.slots = 1;
    resultsContext.longest = 60;
    inputs = std::make_unique<ChunkGroupInputs>(sources());
    ASSERT_TRUE(inputs->prepareChunk());
    list = std::make_unique<CSeqIterateResults>(resultsContext, true);
    list->init(false, false, false, false, false);
    // The protein searched as the search threads search an entry, through
    // an owner-less context of the chunk's inputs.
    context = std::make_unique<SearchContext>(nullptr, inputs->groupInputs(0));
    context->bindServices(inputs->bindStandalone(0, *context, *list));
    const std::string protein = kProtein;
    ASSERT_TRUE(context->openDatabase(static_cast<std::int32_t>(protein.size()), false));
    context->prepareChunk();
    ASSERT_TRUE(context->entry().describe(kProtein, static_cast<std::int32_t>(protein.size())));
    context->searchCurrentEntry(false, list.get());
  }

  std::unique_ptr<CMasterResults> merged(int permutations) {
    MasterSettings settings;
    settings.homologyPermutations = permutations;
    settings.accessionWidth = 32;
    auto master = std::make_unique<CMasterResults>(resultsContext, queryState, settings);
    master->clearChunkState();
    master->init(false, false, false, false, false);
    master->mergeThreadMatches({{ContextLists{list.get(), false}}}, -1);
    return master;
  }

  test::StoredPartsContext resultsContext;
  test::FakeQueryState queryState{1};
  std::unique_ptr<ChunkGroupInputs> inputs;
  std::unique_ptr<CSeqIterateResults> list;
  std::unique_ptr<SearchContext> context;
};

TEST_F(ShuffledPeptideScoringTest, ShufflesScoreBelowThePeptideAndSharpenItsThreshold) {
  ASSERT_GE(list->rankCount(0), 1);
  const CPeptideMatch& best = *list->ranks(0)[0];
  ASSERT_EQ(std::string(best.peptide()), kPlanted);
  const double planted = best.score;
  // Enough candidates that the whole best-score list counts.
  while (list->getCount(0) < 50) list->incrementCount(0);
  auto master = merged(100);
  master->computeQueryThresholds(true, nullptr);
  const double spreadOnly = master->homologyThreshold(0);
  ASSERT_GT(spreadOnly, 0.0);

  ShuffledPeptideScoring real(*inputs, resultsContext);
  RecordingScorer scorer(real);
  master->computeQueryThresholds(false, &scorer);
  ASSERT_EQ(scorer.lists.size(), 1u);  // one modification group
  const std::vector<double> shuffled = scorer.lists[0];
  ASSERT_EQ(shuffled.size(), 50u);
  EXPECT_GT(shuffled.front(), 0.0);
  EXPECT_LT(shuffled.front(), planted);
  std::vector<double> expected = shuffled;
  mergeBestScores(expected, master->bestScores(0));
  EXPECT_DOUBLE_EQ(master->homologyThreshold(0), estimateScoreThreshold(expected, 50));
  EXPECT_NE(master->homologyThreshold(0), spreadOnly);

  // Seeded by the peptide: the same shuffles score the same again.
  master->computeQueryThresholds(false, &scorer);
  EXPECT_EQ(scorer.lists.at(0), shuffled);
}

// The frame is built once per query: a hundred times the shuffles cost no
// allocation more.
TEST_F(ShuffledPeptideScoringTest, MoreShufflesAllocateNothingMore) {
  if (!test::allocationCountingAvailable()) GTEST_SKIP() << "the sanitizer owns operator new";
  ASSERT_GE(list->rankCount(0), 1);
  ShuffledPeptideScoring real(*inputs, resultsContext);
  ShuffleRequest request;
  request.rankOne = list->ranks(0)[0];
  request.seed = 7;
  const auto allocationsFor = [&](int count) {
    request.count = count;
    const std::size_t before = test::allocationCount();
    real.scoreShuffles(request);
    return test::allocationCount() - before;
  };
  const std::size_t one = allocationsFor(2);
  EXPECT_EQ(allocationsFor(200), one);
}

TEST_F(ShuffledPeptideScoringTest, RequestsWithoutAFrameScoreNothing) {
  ASSERT_GE(list->rankCount(0), 1);
  ShuffledPeptideScoring real(*inputs, resultsContext);
  ShuffleRequest request;
  request.rankOne = list->ranks(0)[0];
  request.count = 5;
  struct Case {
    int query;
    const CPeptideMatch* rankOne;
    int count;
    std::size_t lists;
  };
  const Case cases[] = {{0, request.rankOne, 5, 1u},
                        {1, request.rankOne, 5, 0u},  // beyond the chunk
                        {0, nullptr, 5, 0u},
                        {0, request.rankOne, 0, 0u}};
  for (const Case& c : cases) {
    request.query = c.query;
    request.rankOne = c.rankOne;
    request.count = c.count;
    EXPECT_EQ(real.scoreShuffles(request).size(), c.lists) << c.query << " " << c.count;
  }
}

}  // namespace
}  // namespace korvex
