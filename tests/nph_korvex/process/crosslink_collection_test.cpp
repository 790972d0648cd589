// The standard pass of a crosslinking search over a small compiled
// database: the search threads file every linked protein's peptides that
// can carry the linker into their slots, with the protein masses the
// crosslink pass looks up by accession.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nph_korvex/process/context_database_search.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/chunk_search_fixtures.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/scoring/search_context_fixtures.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

constexpr int kCrosslinkEntries = 6;

// A master rank as the results writer reads it.
struct RankView {
  std::string peptide;
  double score = 0.0;
  // (database, entry, start, end) of each occurrence.
  std::vector<std::array<std::int32_t, 4>> occurrences;
  bool operator==(const RankView&) const = default;
};

void PrintTo(const RankView& rank, std::ostream* out) {
  *out << rank.peptide << " " << rank.score;
  for (const auto& [database, entry, start, end] : rank.occurrences) {
    *out << " " << database << ":" << entry << ":" << start << "-" << end;
  }
}

std::vector<RankView> ranksOf(CMasterResults& master) {
  std::vector<RankView> ranks;
  for (int k = 0; k < master.rankCount(0); ++k) {
    const CPeptideMatch& match = *master.ranks(0)[static_cast<std::size_t>(k)];
    RankView view{std::string(match.peptide()), match.score, {}};
    for (const Occurrence& o : match.occurrences()) {
      view.occurrences.push_back({o.database, o.entry, o.start, o.end});
    }
    ranks.push_back(std::move(view));
  }
  return ranks;
}

// One group, one window, the hash scorer.
class OneWindow : public GroupInputsProvider {
 public:
  explicit OneWindow(std::pair<double, double> window = {600.0, 800.0}) {
    chunk.bind(inputs, {window});
    inputs.services.ionScore = &test::HashScorer::score;
  }
  int groupCount() const override { return 1; }
  bool prepareChunk() override {
    scorers.clear();
    return true;
  }
  const GroupSearchInputs& groupInputs(int) const override { return inputs; }
  void* bindContext(int, int, seqIterateExtra& owner, SearchContext& context) override {
    scorers.push_back(std::make_unique<test::HashScorer>(owner, context));
    return scorers.back().get();
  }
  GroupSearchInputs inputs;
  test::ChunkWindows chunk;
  std::vector<std::unique_ptr<test::HashScorer>> scorers;
};

class CrosslinkCollectionTest : public ::testing::Test {
 protected:
  CrosslinkCollectionTest()
      : db({.fasta = test::trypticPoolFasta(kCrosslinkEntries)}), queryState(1) {
    tessolin::loadGeneticCodes(codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    contextSettings.geneticCodes = &codes;
    contextSettings.crosslinkSearch = true;
    contextSettings.makeResults = [this](ResultRole) -> std::unique_ptr<CResultsBase> {
      auto list = std::make_unique<CSeqIterateResults>(resultsContext, true);
      list->init(false, false, false, false, false);
      return list;
    };
    resultsContext.queries = 1;
    resultsContext.slots = 1;
    resultsContext.longest = 60;
    settings.master.accessionWidth = 32;
    settings.master.homologyPermutations = -1;
    settings.databases = {{.record = &db.record(), .decoyType = 0, .longestEntry = 200}};
  }

  // The contexts of the standard pass, collecting under the rules.
  static void collectInto(CSeqIteratorArray& array, int threads) {
    array.createArray(threads, false, false, true, CrosslinkIteratorFunctor(0, false, 0));
    CrosslinkCollectionRules& rules = array.collectionRules();
    rules.sites.add(LinkerSites::kResidues, "K");
    rules.minLength = 3;
    rules.linkedProteins = {{"", "P1"}, {"", "P4"}};
  }
  // The chunk searched by threads threads.
  void search(CSeqIteratorArray& array, int threads) {
    ContextDatabaseSearch search(array, provider, resultsContext, queryState, settings);
    const ChunkSearchSetup chunk{.moreChunksFollow = false};
    ASSERT_TRUE(search.prepareChunk(chunk));
    search.selectDatabase(0);
    std::int32_t counter = -1;
    search.openDatabase(threads, &counter, -1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back([&search, t] { search.searchThread(t); });
    for (std::thread& w : workers) w.join();
  }

  test::CompiledDatabase db;
  tessolin::GeneticCodeTables codes;
  test::FakeContext resultsContext;
  test::FakeQueryState queryState;
  SearchContextSettings contextSettings;
  ContextSearchSettings settings;
  OneWindow provider;
};

TEST_F(CrosslinkCollectionTest, LinkedProteinsFileTheirLinkablePeptidesInTheSlots) {
  CSeqIteratorArray array(&contextSettings, 1);
  collectInto(array, 2);
  search(array, 2);
  std::vector<std::string> accessions;
  for (int t = 0; t < 2; ++t) {
    for (const CrosslinkEntryRecord& entry : array.slot(t, 0)->entries) {
      accessions.push_back(entry.accession);
      for (const CrosslinkCandidateTuple& c : entry.candidates) {
        EXPECT_NE(c.peptide.find('K'), std::string::npos) << c.peptide;
        EXPECT_GE(c.peptide.size(), 3u);
        EXPECT_EQ(c.accession, entry.accession);
        ASSERT_EQ(c.occurrences.size(), 1u);
        EXPECT_EQ(c.occurrences[0]->endPlusOne - c.occurrences[0]->start,
                  static_cast<std::int32_t>(c.peptide.size()));
      }
      EXPECT_FALSE(entry.candidates.empty()) << entry.accession;
    }
  }
  std::sort(accessions.begin(), accessions.end());
  EXPECT_EQ(accessions, (std::vector<std::string>{"P1", "P4"}));
  // Every entry's mass was filed, linked or not: 42 residues.
  EXPECT_GT(array.proteinMassOf("P1", 0.0), 42 * 57.0);
  EXPECT_LT(array.proteinMassOf("P1", 0.0), 42 * 187.0);
  EXPECT_GT(array.proteinMassOf("P5", 0.0), 42 * 57.0);
  EXPECT_EQ(array.proteinMassOf("P9", -1.0), -1.0);

  std::int64_t total = 0;
  ASSERT_TRUE(array.gatherCrossLinkPeptides(1000, total));
  EXPECT_GT(total, 0);
}

TEST_F(CrosslinkCollectionTest, AClosedSlotCollectsNothing) {
  CSeqIteratorArray array(&contextSettings, 1);
  collectInto(array, 1);
  array.slot(0, 0)->closed = true;
  search(array, 1);
  EXPECT_TRUE(array.slot(0, 0)->entries.empty());
}

// The crosslink pass searches the candidate pairs of the standard pass:
// each pair is an entry, matched whole with its partner terms, into the
// contexts' crosslink lists. The pairs chosen by mass are fewer than the
// full pairing's and give the same ranks and scores.
TEST_F(CrosslinkCollectionTest, TheCrosslinkPassMatchesPairsIntoTheCrosslinkLists) {
  CSeqIteratorArray array(&contextSettings, 1);
  collectInto(array, 2);
  search(array, 2);
  std::int64_t total = 0;
  ASSERT_TRUE(array.gatherCrossLinkPeptides(1000, total));
  const auto n = static_cast<std::int64_t>(array.crosslinkCandidates().size());
  ASSERT_GT(n, 1);
  array.setPairCount(n * n);
  array.setCollectionClosed(true);

  // Pairs weigh two peptides and a water more: a window over them all.
  OneWindow pairs({1000.0, 2000.0});
  pairs.inputs.crosslinkPartner.minPrecursorMr = 0.0;
  pairs.inputs.crosslinkPartner.minCharge = 0;
  // The pass's enzyme never cleaves: each pair is one candidate.
  const CCleaveRules noCleave;
  pairs.inputs.entry.rules = &noCleave;
  std::int64_t accepted = 0;
  CrosslinkPair pair;
  for (std::int64_t a = 0; array.crosslinkPair(a, pair); ++a) accepted += pair.first >= 0 ? 1 : 0;
  ASSERT_GT(accepted, 0);
  std::vector<std::vector<RankView>> merged;
  for (const auto& [threads, fullPairing] :
       std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {1, true}}) {
    SCOPED_TRACE(threads);
    SCOPED_TRACE(fullPairing);
    settings.crosslinkFullPairing = fullPairing;
    // The lists of the searches before go, as at the end of every chunk.
    array.clearThreads(false);
    array.createArray(2, true, false, false);
    ContextDatabaseSearch crosslink(array, pairs, resultsContext, queryState, settings);
    const ChunkSearchSetup chunk{.passNo = 1, .crosslinkPass = true, .moreChunksFollow = false};
    ASSERT_TRUE(crosslink.prepareChunk(chunk));
    crosslink.selectDatabase(0);
    std::int32_t counter = -1;
    crosslink.openDatabase(threads, &counter, -1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&crosslink, t] { crosslink.searchThread(t); });
    }
    for (std::thread& w : workers) w.join();
    // Every candidate was searched once, with its partners: every accepted
    // pair, or by mass only those whose sum can reach the window. The
    // opening started each searching thread's count from 0.
    std::int64_t searched = 0;
    for (int t = 0; t < threads; ++t) searched += array.context(t, 0)->progress();
    EXPECT_EQ(array.pairUnits(), n);
    EXPECT_EQ(searched, n * 100);
    std::int64_t offered = 0;
    std::vector<std::int64_t> partners;
    for (std::int64_t first = 0; first < n; ++first) {
      array.crosslinkPartners(first, partners);
      offered += static_cast<std::int64_t>(partners.size());
    }
    if (fullPairing) {
      EXPECT_EQ(offered, accepted);
    } else {
      EXPECT_GT(offered, 0);
      EXPECT_LT(offered, accepted);
    }
    std::int64_t scored = 0;
    const CPeptideMatch* best = nullptr;
    for (int t = 0; t < threads; ++t) {
      auto* list = dynamic_cast<CSeqIterateResults*>(
          array.context(t, 0)->results(ResultRole::kCrosslink));
      ASSERT_NE(list, nullptr);
      scored += list->getCount(0);
      if (list->rankCount(0) > 0 && (best == nullptr || list->ranks(0)[0]->score > best->score)) {
        best = list->ranks(0)[0];
      }
    }
    EXPECT_GT(scored, 0);
    ASSERT_NE(best, nullptr);

    // After the join the pairs reach the crosslink master list, not the
    // target one, and nothing of theirs is counted as significant.
    crosslink.collectDatabaseCounts(0, threads, false);
    crosslink.finishChunk(chunk);
    CMasterResults* master = crosslink.crosslinkResults();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(crosslink.targetResults()->rankCount(0), 0);
    ASSERT_GE(master->rankCount(0), 1);
    EXPECT_EQ(master->ranks(0)[0]->peptide(), best->peptide());
    EXPECT_EQ(master->ranks(0)[0]->score, best->score);
    EXPECT_EQ(master->getCount(0), scored);
    merged.push_back(ranksOf(*master));
  }
  // One thread or two, pairs by mass or all of them: the same ranks,
  // scores and occurrences. A pair's entry number is its place among the
  // pairs offered, which the choice by mass changes.
  EXPECT_EQ(merged[0], merged[1]);
  const auto placeless = [](std::vector<RankView> ranks) {
    for (RankView& rank : ranks) {
      for (auto& occurrence : rank.occurrences) occurrence[1] = 0;
    }
    return ranks;
  };
  EXPECT_EQ(placeless(merged[0]), placeless(merged[2]));
}

// No crosslink master list outside the crosslink pass.
TEST_F(CrosslinkCollectionTest, OnlyTheCrosslinkPassHasACrosslinkMasterList) {
  CSeqIteratorArray array(&contextSettings, 1);
  collectInto(array, 1);
  ContextDatabaseSearch search(array, provider, resultsContext, queryState, settings);
  ASSERT_TRUE(search.prepareChunk({}));
  EXPECT_EQ(search.crosslinkResults(), nullptr);
}

}  // namespace
}  // namespace korvex
