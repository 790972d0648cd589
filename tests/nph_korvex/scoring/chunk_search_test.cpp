// One chunk searched end to end over a small compiled database with decoys:
// the iterator array's contexts, a SearchContext per context on its own
// thread, digestion and matching, then the master lists. The ion score is a
// stand-in that gives each peptide a fixed, distinct score, so the merged
// lists must not depend on how the entries were spread over the threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "chunk_search_fixtures.h"
#include "search_context_fixtures.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/master_bridge.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

using test::units;

using test::MasterOutcome;

// Holds what every run shares: the database, settings and chunk inputs. A run builds its own
// iterator array, contexts, scorers and master from them, so runs can follow one another.
class ChunkSearchTest : public ::testing::Test {
 protected:
  ChunkSearchTest() : db({.fasta = test::trypticPoolFasta(24)}), queryState(2) {
    tessolin::loadGeneticCodes(codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    resultsContext.queries = 2;
    resultsContext.slots = 2;
    resultsContext.longest = 60;
    settings.geneticCodes = &codes;
    settings.decoySearch = true;
    // Every call makes a new initialised list, so the contexts do not write into one another's;
    // the role is ignored, and all lists refer to the one resultsContext.
    settings.makeResults = [this](ResultRole) -> std::unique_ptr<CResultsBase> {
      auto list = std::make_unique<CSeqIterateResults>(resultsContext, true);
      list->init(false, false, false, false, false);
      return list;
    };
    // Two wide windows: 600-700 Da and 700-800 Da.
    chunk.bind(inputs, {{600.0, 700.0}, {700.0, 800.0}});
    // One function serves all contexts; the state of each comes through the self pointer that run
    // binds.
    inputs.services.ionScore = &test::HashScorer::score;
  }

  MasterOutcome run(int threads, bool decoy) {
    CSeqIteratorArray array(&settings, 1);
    array.createArray(threads, false, false, false);
    // One counter is shared by address among all the contexts, so it must outlive the workers;
    // they are joined before run returns.
    std::int32_t counter = -1;
    array.initThreads(threads, {.db = &db.record(),
                                .counter = &counter,
                                .threadedMarker = threads > 1 ? &counter : nullptr,
                                .singleThread = threads == 1,
                                .decoyType = 1});
    std::vector<std::unique_ptr<SearchContext>> contexts;
    std::vector<std::unique_ptr<test::HashScorer>> scorers;
    for (int t = 0; t < threads; ++t) {
      seqIterateExtra* owner = array.context(t, 0);
      auto context = std::make_unique<SearchContext>(owner, inputs);
      auto scorer = std::make_unique<test::HashScorer>(*owner, *context);
      // The scorer is the self pointer that HashScorer::score casts back, so it must be bound
      // before any search. It refers to the context, whose address stays the same when its
      // unique_ptr moves into the vector.
      context->bindServices(scorer.get());
      EXPECT_TRUE(context->openDatabase(200, false));
      context->prepareChunk();
      contexts.push_back(std::move(context));
      scorers.push_back(std::move(scorer));
    }
    // selectGeneticCode(true) in openDatabase already moved to the first
    // entry; a context without one has status 1.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&array, &contexts, t] {
        seqIterateExtra* owner = array.context(t, 0);
        SearchContext& context = *contexts[static_cast<std::size_t>(t)];
        if (owner->status() == 1) return;
        // The body comes before the advance because the first entry is already loaded; advancing
        // first would skip it. Each entry is searched as target and then as decoy before the next
        // is taken.
        do {
          owner->startEntry();
          context.searchCurrentEntry(false);
          owner->startDecoyEntry();
          context.searchCurrentEntry(false);
        } while (owner->selectGeneticCode(false));
        owner->setStatus(1);
      });
    }
    // Status, progress and result lists are read without locks below, so every worker must have
    // ended first.
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(array.context(t, 0)->status(), 1);
    std::int64_t progress = 0;
    for (int t = 0; t < threads; ++t) progress += array.context(t, 0)->progress();
    // The sum is 4800 however the 24 entries were divided, so an entry lost or searched twice
    // between threads would show here.
    EXPECT_EQ(progress, 24 * 2 * 100);

    if (decoy) {
      array.selectDecoyResults();
    } else {
      array.selectTargetResults();
    }
    MasterSettings ms;
    ms.accessionWidth = 32;
    CMasterResults master(resultsContext, queryState, ms);
    master.clearChunkState();
    master.init(false, false, false, false, false);
    const ContextGrid grid = contextGrid(array, threads);
    master.addThreadHistograms(grid);
    master.mergeThreadMatches(grid, -1);
    // The outcome holds copies of peptides, scores and entry numbers, so it can be compared after
    // this run's master and array are gone.
    MasterOutcome out = test::outcomeOf(master, 2);
    master.setMoreChunksFollow(false);
    return out;
  }

  test::CompiledDatabase db;
  tessolin::GeneticCodeTables codes;
  test::FakeContext resultsContext;
  test::FakeQueryState queryState;
  SearchContextSettings settings;
  GroupSearchInputs inputs;
  test::ChunkWindows chunk;
};

TEST_F(ChunkSearchTest, OneAndFourThreadsGiveIdenticalMasterLists) {
  for (bool decoy : {false, true}) {
    const MasterOutcome one = run(1, decoy);
    const MasterOutcome four = run(4, decoy);
    // Two empty outcomes would compare equal, so matches must exist before the comparisons mean
    // anything.
    ASSERT_FALSE(one.ranks.empty());
    EXPECT_GT(one.counts[0], 0);
    // Scores are compared exactly: both runs compute the same hash of the same text, and outcomeOf
    // sorts each match's occurrences, which threads may add in any order.
    EXPECT_EQ(one.ranks, four.ranks) << decoy;
    EXPECT_EQ(one.counts, four.counts) << decoy;
    EXPECT_EQ(one.best, four.best) << decoy;
    EXPECT_EQ(one.histogram, four.histogram) << decoy;
  }
}

}  // namespace
}  // namespace korvex
