// One chunk searched through ContextDatabaseSearch over a small compiled
// database with decoys: the iterator array's contexts, the thread body on
// real threads, the merge and the chunk's finish. The group inputs come
// from a provider double whose ion score gives each peptide a fixed score
// from its text, so the master lists must not depend on how the entries
// were spread over the threads.
#include "nph_korvex/process/context_database_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "nph_korvex/driver/mod_groups.h"
#include "nph_korvex/driver/mod_groups_fixture.h"
#include "nph_korvex/driver/tolerance_units.h"
#include "nph_korvex/input/fake_input_context.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/scoring/chunk_search_fixtures.h"
#include "nph_korvex/scoring/search_context_fixtures.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "seqdb/compiled_database.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {
namespace {

constexpr int kEntries = 24;

enum class Failure { kNone, kAbort, kUnexpected };

void failAbort(test::HashScorer&) { throw CFinishThreadException(); }
void failUnexpected(test::HashScorer&) { throw std::runtime_error("scorer failed"); }

// One group: two wide precursor windows, trypsin, the hash scorer.
class WindowInputs : public GroupInputsProvider {
 public:
  WindowInputs() {
    chunk.bind(inputs, {{600.0, 700.0}, {700.0, 800.0}});
    inputs.services.ionScore = &test::HashScorer::score;
  }
  int groupCount() const override { return 1; }
  bool prepareChunk() override {
    scorers.clear();
    return prepared;
  }
  const GroupSearchInputs& groupInputs(int) const override { return inputs; }
  void* bindContext(int thread, int, seqIterateExtra& owner, SearchContext& context) override {
    auto scorer = std::make_unique<test::HashScorer>(owner, context);
    if (thread == failingThread && failure == Failure::kAbort) scorer->before = &failAbort;
    if (thread == failingThread && failure == Failure::kUnexpected) {
      scorer->before = &failUnexpected;
    }
    scorers.push_back(std::move(scorer));
    return scorers.back().get();
  }

  GroupSearchInputs inputs;
  test::ChunkWindows chunk;
  std::vector<std::unique_ptr<test::HashScorer>> scorers;
  bool prepared = true;
  int failingThread = -1;
  Failure failure = Failure::kNone;
};

using test::MasterOutcome;
using test::outcomeOf;

// The search's contexts as the run loop sets them up: every result list
// a sequence-iteration list of resultsContext.
struct ContextsOf {
  explicit ContextsOf(const ResultsContext& resultsContext) {
    tessolin::loadGeneticCodes(codes, nullptr, -1, "/nonexistent-taxonomy-dir");
    settings.geneticCodes = &codes;
    settings.decoySearch = true;
    settings.makeResults = [&resultsContext](ResultRole) -> std::unique_ptr<CResultsBase> {
      auto list = std::make_unique<CSeqIterateResults>(resultsContext, true);
      list->init(false, false, false, false, false);
      return list;
    };
  }
  tessolin::GeneticCodeTables codes;
  SearchContextSettings settings;
};

// The chunk loop's calls for one chunk of one database, the search threads
// on real threads; lateThreads are marked finished before they start.
void runChunk(ContextDatabaseSearch& s, int threads, const std::vector<int>& lateThreads = {}) {
  const ChunkSearchSetup chunk{.moreChunksFollow = false};
  EXPECT_TRUE(s.prepareChunk(chunk));
  s.selectDatabase(0);
  std::int32_t counter = -1;
  s.openDatabase(threads, &counter, -1);
  for (int late : lateThreads) s.setThreadStatus(late, 1);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back([&s, t] { s.searchThread(t); });
  for (std::thread& w : workers) w.join();
  s.mergeResults(0, threads, false);
  s.finishChunk(chunk);
}

class ContextDatabaseSearchTest : public ::testing::Test {
 protected:
  ContextDatabaseSearchTest() : db({.fasta = test::trypticPoolFasta(kEntries)}), queryState(2) {
    resultsContext.queries = 2;
    resultsContext.slots = 2;
    resultsContext.longest = 60;
    settings.decoySearch = true;
    settings.master.accessionWidth = 32;
    settings.master.homologyPermutations = -1;
    settings.databases = {{.record = &db.record(), .decoyType = 1, .longestEntry = 200}};
    settings.report = [this](int number, const std::string&) { messages.push_back(number); };
  }

  std::unique_ptr<ContextDatabaseSearch> search(CSeqIteratorArray& array, int threads,
                                                const std::vector<int>& lateThreads = {}) {
    array.createArray(threads, false, false, false);
    auto s = std::make_unique<ContextDatabaseSearch>(array, provider, resultsContext, queryState,
                                                     settings);
    runChunk(*s, threads, lateThreads);
    return s;
  }

  test::CompiledDatabase db;
  test::FakeContext resultsContext;
  test::FakeQueryState queryState;
  ContextsOf contexts{resultsContext};
  SearchContextSettings& contextSettings = contexts.settings;
  ContextSearchSettings settings;
  WindowInputs provider;
  std::int32_t counter = -1;
  std::vector<int> messages;
};

TEST_F(ContextDatabaseSearchTest, OneAndFourThreadsGiveIdenticalMasterLists) {
  CSeqIteratorArray one(&contextSettings, 1);
  CSeqIteratorArray four(&contextSettings, 1);
  const auto single = search(one, 1);
  const auto threaded = search(four, 4);
  for (const bool decoy : {false, true}) {
    CMasterResults* a = decoy ? single->decoyResults() : single->targetResults();
    CMasterResults* b = decoy ? threaded->decoyResults() : threaded->targetResults();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const MasterOutcome x = outcomeOf(*a, 2);
    const MasterOutcome y = outcomeOf(*b, 2);
    ASSERT_FALSE(x.ranks.empty()) << decoy;
    EXPECT_GT(x.counts[0], 0) << decoy;
    EXPECT_EQ(x, y) << decoy;
    for (int q = 0; q < 2; ++q) EXPECT_EQ(a->homologyThreshold(q), b->homologyThreshold(q));
  }
  EXPECT_TRUE(single->foundTargetMatch(0, 0));
  EXPECT_TRUE(single->foundDecoyMatch(0, 0));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ContextDatabaseSearchTest, EveryEntryIsSearchedExactlyOnceWithFourThreads) {
  CSeqIteratorArray array(&contextSettings, 1);
  const auto s = search(array, 4);
  std::int64_t progress = 0;
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(s->threadStatus(t), 1) << t;
    progress += s->threadProgress(t);
  }
  // Each entry once as target and once as decoy, a hundredth per entry form.
  EXPECT_EQ(progress, kEntries * 2 * 100);
  EXPECT_EQ(s->targetResults()->sequencesSearched().at(0), kEntries);
}

TEST_F(ContextDatabaseSearchTest, AFailingThreadEndsWithItsStatus) {
  struct Case {
    Failure failure;
    int status;
    std::vector<int> messages;
  };
  const Case cases[] = {{Failure::kAbort, 2, {}}, {Failure::kUnexpected, 3, {394}}};
  for (const Case& c : cases) {
    messages.clear();
    provider.failingThread = 2;
    provider.failure = c.failure;
    CSeqIteratorArray array(&contextSettings, 1);
    const auto s = search(array, 4);
    EXPECT_EQ(s->threadStatus(2), c.status);
    EXPECT_EQ(s->threadStatus(0), 1);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(ContextDatabaseSearchTest, AThreadMarkedFinishedBeforeItsBodyRanSearchesNothing) {
  CSeqIteratorArray array(&contextSettings, 1);
  const auto s = search(array, 4, {3});
  EXPECT_EQ(s->threadStatus(3), 1);
  EXPECT_EQ(s->threadProgress(3), 0);
  // Opening the database gave thread 3 its first entry already; the other
  // threads searched all the rest.
  std::int64_t progress = 0;
  for (int t = 0; t < 3; ++t) progress += s->threadProgress(t);
  EXPECT_EQ(progress, (kEntries - 1) * 2 * 100);
}

TEST_F(ContextDatabaseSearchTest, ALibraryNothingCanSearchFailsItsThread) {
  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(1, false, false, false);
  ContextDatabaseSearch s(array, provider, resultsContext, queryState, settings);
  ASSERT_TRUE(s.prepareChunk({}));
  s.setThreadStatus(0, 0);
  s.searchLibrary("chunk.mgf");
  EXPECT_EQ(s.threadStatus(0), 3);
  EXPECT_EQ(messages, std::vector<int>{394});
}

TEST_F(ContextDatabaseSearchTest, AChunkThatCannotBePreparedIsRefused) {
  provider.prepared = false;
  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(1, false, false, false);
  ContextDatabaseSearch s(array, provider, resultsContext, queryState, settings);
  EXPECT_FALSE(s.prepareChunk({}));
  EXPECT_EQ(s.targetResults(), nullptr);
}

// The result lists' context of the real scorer: its records keep the
// scorer's modified peptides.
class StoredPartsContext : public test::FakeContext {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    return std::make_unique<StoredModdedPeptide>(maxLength, options);
  }
};

// The real inputs: a chunk of one MS/MS query, built by the chunk reader's
// line parser and the query array's preparation, holding the singly
// charged b and y ions of a tryptic peptide planted in one entry; a real
// modification group (fixed Carbamidomethyl (C), variable Oxidation (M));
// the MS/MS ion score over the search's ion-score tables.
class PlantedPeptideTest : public test::ModGroupsTestBase {
 protected:
  static constexpr const char* kPlanted = "ELVISLIVESK";

  PlantedPeptideTest() : holder(&queryContext) {}

  void SetUp() override {
    ModGroupsTestBase::SetUp();
    buildSingleGroup(groups, list({"Carbamidomethyl (C)"}), list({"Oxidation (M)"}));
    querySource = std::make_unique<ModGroupsQuerySource>(groups);

    search.charges = {2};
    search.peptideTolerance = 0.5;
    search.peptideToleranceUnit = kUnitDa;
    search.fragmentTolerance = 0.5;
    search.fragmentToleranceUnit = kUnitDa;
    search.enzymeKind = kEnzymeSpecific;
    auto tables = std::make_unique<IonSeriesInstrumentTables>();
    for (const int rule : {1, 2, 8, 13}) tables->rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
    tables->order(false);
    search.instrumentTables.push_back(std::move(tables));
    options.chunkPreparationThreads = 0;
    queryContext.input = &input;
    queryContext.search = &search;
    queryContext.data = &data;
    queryContext.options = &options;
    queryContext.neighbours = &neighbours;
    queryContext.holder = &holder;
    queryContext.modGroups = querySource.get();
    fragments = fragmentMassesOf(groups.groups[0], 0);
    addPlantedQuery();
    ASSERT_TRUE(prepareChunkIonTables(search, data, holder, fragments, false));
    views = ionScoreViewsOf(search, data);
    ionContext = views.context(1, -1);
  }
  void TearDown() override {
    groups.clear();
    ModGroupsTestBase::TearDown();
  }

  double residues(const std::string& text) const {
    double sum = 0.0;
    for (char c : text) sum += fragments.residue(c) / 65536.0;
    return sum;
  }
  // The chunk line of the planted peptide's [M+2H]2+ with its b and y ions.
  void addPlantedQuery() {
    const double proton = fragments.hydrogen / 65536.0 - fragments.electron / 65536.0;
    const double water = fragments.water / 65536.0;
    const std::string peptide = kPlanted;
    const double mr = residues(peptide) + water;
    std::string ions;
    for (std::size_t i = 1; i < peptide.size(); ++i) {
      const double b = residues(peptide.substr(0, i)) + proton;
      const double y = residues(peptide.substr(i)) + water + proton;
      ions += (ions.empty() ? "" : ",") + std::to_string(b) + ":100," + std::to_string(y) + ":100";
    }
    const std::string line = std::to_string(mr) + " FROM(" + std::to_string((mr + 2 * proton) / 2) +
                             ",2+) IONS(" + ions + ")";
    std::vector<QueryPrecursor> precursors;
    QueryLineBuffers buffers;
    ASSERT_TRUE(parseQuery(&queryContext, holder.array, line, precursors, 1, false, false,
                           nullptr, buffers, true, 0));
    ASSERT_EQ(holder.array.queries.size(), 1u);
    holder.array.sortAndPrepare(false, true);
    ASSERT_EQ(holder.array.massIndexes.size(), 1u);
  }

  // The residues of an entry of the planted FASTA plus water.
  double proteinMass(const std::string& name) const {
    const std::string text = plantedFasta();
    const std::size_t at = text.find(">" + name + "\n") + name.size() + 2;
    return residues(text.substr(at, text.find('\n', at) - at)) + fragments.water / 65536.0;
  }

  // The planted peptide sits in the middle of entry P5.
  static std::string plantedFasta() {
    std::string text = test::trypticPoolFasta(kEntries);
    const std::size_t at = text.find(">P5\n");
    const std::size_t residuesAt = text.find('\n', at) + 1;
    text.insert(residuesAt + 12, kPlanted);
    return text;
  }

  std::unique_ptr<ContextDatabaseSearch> searchWith(int threads, CSeqIteratorArray& array,
                                                    ChunkGroupInputs& inputs) {
    array.createArray(threads, false, false, false);
    ContextSearchSettings settings;
    settings.decoySearch = true;
    settings.master.accessionWidth = 32;
    settings.databases = {{.record = &db.record(), .decoyType = 1, .longestEntry = 400}};
    settings.report = [](int number, const std::string&) { ADD_FAILURE() << number; };
    auto s = std::make_unique<ContextDatabaseSearch>(array, inputs, resultsContext, queryState,
                                                     settings);
    runChunk(*s, threads);
    return s;
  }

  ChunkGroupSources sources() {
    ChunkGroupSources src;
    src.queries = &holder.array;
    src.components = {&groups.groups[0]};
    src.mainComponent = groups.mainComponent.get();
    test::makeTrypsin(trypsin);
    src.rules = &trypsin;
    src.missedCleavages = 1;
    src.ionContext = &ionContext;
    src.modLimits.tableDimension = data.maxIons;
    src.maxSeriesColumns = views.columns.at(0).primaryCount;
    return src;
  }

  CModGroups groups;
  std::unique_ptr<ModGroupsQuerySource> querySource;
  test::FakeInputContext input;
  CSearchParameters search;
  SearchData data{nullptr};
  EngineOptions options;
  QueryNeighbours neighbours;
  QueryContext queryContext;
  QueryArrayHolder holder;
  FragmentMasses fragments;
  IonScoreSearchViews views;
  IonScoreContext ionContext;
  CCleaveRules trypsin;
  test::CompiledDatabase db{{.fasta = plantedFasta()}};
  StoredPartsContext resultsContext;
  test::FakeQueryState queryState{1};
};

TEST_F(PlantedPeptideTest, ThePlantedPeptideIsRankOneWithTheSameListsOnOneAndFourThreads) {
  resultsContext.queries = 1;
  resultsContext.slots = 1;
  resultsContext.longest = 60;
  ContextsOf contexts(resultsContext);
  const SearchContextSettings& contextSettings = contexts.settings;
  ChunkGroupInputs oneInputs(sources());
  ChunkGroupInputs fourInputs(sources());
  CSeqIteratorArray one(&contextSettings, 1);
  CSeqIteratorArray four(&contextSettings, 1);
  const auto single = searchWith(1, one, oneInputs);
  const auto threaded = searchWith(4, four, fourInputs);

  CMasterResults& target = *single->targetResults();
  ASSERT_GE(target.rankCount(0), 1);
  const CPeptideMatch& best = *target.ranks(0)[0];
  EXPECT_EQ(std::string(best.peptide()), kPlanted);
  EXPECT_GT(best.score, 20.0);
  EXPECT_GT(target.getCount(0), 0);
  // Its occurrence carries the query's candidate count in that entry and
  // the mass of the protein it came from.
  ASSERT_EQ(best.occurrences().size(), 1u);
  const Occurrence& occurrence = best.occurrences()[0];
  EXPECT_GT(occurrence.candidateCount, 0);
  EXPECT_NEAR(occurrence.proteinMass, proteinMass("P5"), 1e-4);
  EXPECT_EQ(outcomeOf(target, 1), outcomeOf(*threaded->targetResults(), 1));
  EXPECT_EQ(outcomeOf(*single->decoyResults(), 1), outcomeOf(*threaded->decoyResults(), 1));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{});
}

}  // namespace
}  // namespace korvex
