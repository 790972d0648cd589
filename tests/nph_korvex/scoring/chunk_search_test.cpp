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

// The entry a stand-in scorer offers: the context's description and the
// iterator's accession.
class ContextEntry : public EntryDescription {
 public:
  ContextEntry(seqIterateExtra& owner, SearchContext& context)
      : m_owner(owner), m_context(context) {}
  std::string_view residues() const override {
    const CSequenceInfo& e = m_context.entry();
    return {e.residues, static_cast<std::size_t>(e.length)};
  }
  const char* accession() const override {
    const char* t = m_owner.iterator().getTitleBlock();
    return t != nullptr ? t : "";
  }
  int accessionWidth() const override { return 32; }
  int entryNumber() const override { return m_context.entry().entryNumber; }
  int frame() const override { return 0; }
  int geneticCode() const override { return 0; }
  const Substitutions& substitutions() const override { return m_none; }

 private:
  seqIterateExtra& m_owner;
  SearchContext& m_context;
  Substitutions m_none;
};

// Per thread: scores a peptide by a hash of its text and files it.
struct ThreadScorer {
  seqIterateExtra* owner = nullptr;
  std::unique_ptr<ContextEntry> entry;
  test::FakeWorkArea work;
  test::FakeIons ions;
  test::FakeModdedPeptide modded{60};

  static double score(void* self, const MatchState& state, std::int32_t query,
                      IonSummaryValues&) {
    auto* s = static_cast<ThreadScorer*>(self);
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < state.length; ++i) h = (h ^ static_cast<unsigned char>(state.peptide[i])) * 16777619u;
    const double value = 10.0 + static_cast<double>(h % 4000000u) / 100000.0;
    CResultsBase* results = s->owner->currentResults();
    results->recordScore(query, value);
    if (results->scoreReachesTop(query, value)) {
      PeptideMatchOffer o;
      o.entry = s->entry.get();
      o.work = &s->work;
      o.ions = &s->ions;
      o.modded = &s->modded;
      o.query = query;
      o.score = value;
      o.position.start = state.candidate->start;
      o.position.end = state.candidate->end;
      results->addPeptideMatch(o);
    }
    return value;
  }
};

// Proteins built from a pool of tryptic peptides, so that many peptides
// occur in several entries.
std::string fasta() {
  const char* pool[] = {"GASPVK", "TLINDR", "QEMHFK", "YWAGSR", "PVTLLK", "NDQEMR",
                        "HFYWGK", "ASPVTR", "LINDQK", "EMHFYR", "WGASPK", "VTLINR",
                        "DQEMHK", "FYWGAR", "SPVTLK", "INDQER", "MHFYWK", "GASTLR"};
  std::string out;
  std::uint32_t seed = 12345;
  for (int p = 0; p < 24; ++p) {
    out += ">P" + std::to_string(p) + "\n";
    for (int k = 0; k < 7; ++k) {
      seed = seed * 1103515245u + 12345u;
      out += pool[(seed >> 16) % 18];
    }
    out += "\n";
  }
  return out;
}

struct ChunkOutcome {
  std::vector<std::tuple<int, std::string, double, std::vector<int>>> ranks;
  std::vector<std::int64_t> counts;
  std::vector<std::vector<double>> best;
  std::vector<std::int32_t> bin0;
  bool operator==(const ChunkOutcome&) const = default;
};

class ChunkSearchTest : public ::testing::Test {
 protected:
  ChunkSearchTest() : db({.fasta = fasta()}), queryState(2) {
    tessolin::loadGeneticCodes(codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    resultsContext.queries = 2;
    resultsContext.slots = 2;
    resultsContext.longest = 60;
    settings.geneticCodes = &codes;
    settings.decoySearch = true;
    settings.makeResults = [this](ResultRole) -> std::unique_ptr<CResultsBase> {
      auto list = std::make_unique<CSeqIterateResults>(resultsContext, true);
      list->init(false, false, false, false, false);
      return list;
    };
    // Two wide windows: 600-700 Da and 700-800 Da.
    chunk.bind(inputs, {{600.0, 700.0}, {700.0, 800.0}});
    inputs.services.ionScore = &ThreadScorer::score;
  }

  ChunkOutcome run(int threads, bool decoy) {
    CSeqIteratorArray array(&settings, 1);
    array.createArray(threads, false, false, false);
    std::int32_t counter = -1;
    array.initThreads(threads, {.db = &db.record(),
                                .counter = &counter,
                                .threadedMarker = threads > 1 ? &counter : nullptr,
                                .singleThread = threads == 1,
                                .decoyType = 1});
    std::vector<std::unique_ptr<SearchContext>> contexts;
    std::vector<std::unique_ptr<ThreadScorer>> scorers;
    for (int t = 0; t < threads; ++t) {
      seqIterateExtra* owner = array.context(t, 0);
      auto context = std::make_unique<SearchContext>(owner, inputs);
      auto scorer = std::make_unique<ThreadScorer>();
      scorer->owner = owner;
      scorer->entry = std::make_unique<ContextEntry>(*owner, *context);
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
        do {
          owner->startEntry();
          context.searchCurrentEntry(false);
          owner->startDecoyEntry();
          context.searchCurrentEntry(false);
        } while (owner->selectGeneticCode(false));
        owner->setStatus(1);
      });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(array.context(t, 0)->status(), 1);
    std::int64_t progress = 0;
    for (int t = 0; t < threads; ++t) progress += array.context(t, 0)->progress();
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
    ChunkOutcome out;
    for (int q = 0; q < 2; ++q) {
      for (int k = 0; k < master.rankCount(q); ++k) {
        CPeptideMatch* m = master.ranks(q)[static_cast<std::size_t>(k)];
        m->sortOccurrences();
        std::vector<int> entries;
        for (const Occurrence& o : m->occurrences()) entries.push_back(o.entry);
        out.ranks.emplace_back(q, std::string(m->peptide()), m->score, entries);
      }
      out.counts.push_back(master.getCount(q));
      out.best.emplace_back(master.bestScores(q).begin(), master.bestScores(q).end());
    }
    out.bin0.push_back(master.histogram(0)[0]);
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
    const ChunkOutcome one = run(1, decoy);
    const ChunkOutcome four = run(4, decoy);
    ASSERT_FALSE(one.ranks.empty());
    EXPECT_GT(one.counts[0], 0);
    EXPECT_EQ(one.ranks, four.ranks) << decoy;
    EXPECT_EQ(one.counts, four.counts) << decoy;
    EXPECT_EQ(one.best, four.best) << decoy;
    EXPECT_EQ(one.bin0, four.bin0) << decoy;
  }
}

}  // namespace
}  // namespace korvex
