// One chunk searched through ContextDatabaseSearch over a small compiled
// database with decoys: the iterator array's contexts, the thread body on
// real threads, the merge and the chunk's finish. The group inputs come
// from a provider double whose ion score gives each peptide a fixed score
// from its text, so the master lists must not depend on how the entries
// were spread over the threads.
#include "nph_korvex/process/context_database_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/fake_input_context.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "nph_korvex/process/library_search_thread.h"
#include "nph_korvex/process/search_threads.h"
#include "nph_korvex/results/master_doubles.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/scoring/chunk_search_fixtures.h"
#include "nph_korvex/scoring/planted_query_fixture.h"
#include "nph_korvex/scoring/search_context_fixtures.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "seqdb/compiled_database.h"
#include "support/temp_dir.h"
#include "tessolin/seqdb/database_files.h"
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
// on real threads; lateThreads are marked finished before they start. With
// betweenEntries, one thread searches on the calling thread instead.
void runChunk(ContextDatabaseSearch& s, int threads, const std::vector<int>& lateThreads = {},
              const std::function<void()>& betweenEntries = {}, bool moreChunksFollow = false) {
  const ChunkSearchSetup chunk{.moreChunksFollow = moreChunksFollow};
  EXPECT_TRUE(s.prepareChunk(chunk));
  s.selectDatabase(0);
  std::int32_t counter = -1;
  s.openDatabase(threads, &counter, -1);
  for (int late : lateThreads) s.setThreadStatus(late, 1);
  if (betweenEntries) {
    s.searchOnCallingThread(0, betweenEntries);
  } else {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back([&s, t] { s.searchThread(t); });
    for (std::thread& w : workers) w.join();
  }
  s.collectDatabaseCounts(0, threads, false);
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
                                                const std::vector<int>& lateThreads = {},
                                                const std::function<void()>& betweenEntries = {},
                                                bool moreChunksFollow = false) {
    array.createArray(threads, false, false, false);
    auto s = std::make_unique<ContextDatabaseSearch>(array, provider, resultsContext, queryState,
                                                     settings);
    runChunk(*s, threads, lateThreads, betweenEntries, moreChunksFollow);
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

// The one thread searches on the calling thread, which gets its turn
// between entries.
TEST_F(ContextDatabaseSearchTest, OneAndFourThreadsGiveIdenticalMasterLists) {
  CSeqIteratorArray one(&contextSettings, 1);
  CSeqIteratorArray four(&contextSettings, 1);
  int turns = 0;
  const auto single = search(one, 1, {}, [&turns] { ++turns; });
  EXPECT_EQ(turns, kEntries);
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

// The only chunk of a search has each row opened by the thread that searches
// it; a chunk that others follow, by the thread that opens the database: the
// lists are the same on one and four threads either way, a row handed over
// to another thread included.
TEST_F(ContextDatabaseSearchTest, RowsOpenedOnTheirThreadsOrBeforeThemGiveTheSameLists) {
  for (const bool moreChunksFollow : {false, true}) {
    CSeqIteratorArray one(&contextSettings, 1);
    CSeqIteratorArray four(&contextSettings, 1);
    const auto single = search(
        one, 1, {}, [] {}, moreChunksFollow);
    const auto threaded = search(four, 4, {2}, {}, moreChunksFollow);
    for (const bool decoy : {false, true}) {
      CMasterResults* a = decoy ? single->decoyResults() : single->targetResults();
      CMasterResults* b = decoy ? threaded->decoyResults() : threaded->targetResults();
      const MasterOutcome x = outcomeOf(*a, 2);
      ASSERT_FALSE(x.ranks.empty()) << moreChunksFollow << decoy;
      EXPECT_EQ(x, outcomeOf(*b, 2)) << moreChunksFollow << decoy;
    }
  }
  EXPECT_TRUE(messages.empty());
}

// With several threads the chunk's histograms and the entries it matched
// (less those matched by earlier chunks) are tallied beside the merge's
// shares; with one, before them: a second chunk of the same queries gives
// the same master lists, histogram included, either way.
TEST_F(ContextDatabaseSearchTest, ALaterChunksTalliesAreTheSameOnOneAndFourThreads) {
  CSeqIteratorArray one(&contextSettings, 1);
  CSeqIteratorArray four(&contextSettings, 1);
  const auto between = [] {};
  const auto single = search(one, 1, {}, between);
  const auto threaded = search(four, 4);
  one.clearThreads(true);
  one.createArray(1, false, false, false);
  runChunk(*single, 1, {}, between);
  four.clearThreads(true);
  four.createArray(4, false, false, false);
  runChunk(*threaded, 4);
  for (const bool decoy : {false, true}) {
    CMasterResults* a = decoy ? single->decoyResults() : single->targetResults();
    CMasterResults* b = decoy ? threaded->decoyResults() : threaded->targetResults();
    const MasterOutcome x = outcomeOf(*a, 2);
    ASSERT_FALSE(x.ranks.empty()) << decoy;
    EXPECT_EQ(x, outcomeOf(*b, 2)) << decoy;
  }
  // The tally had entries to count.
  EXPECT_FALSE(threaded->targetResults()->matchedEntries().empty());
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

// A context's lists hold every database of the chunk, so merging after each
// database would count the first database's matches again.
TEST_F(ContextDatabaseSearchTest, TheDatabasesOfAChunkAreMergedOnce) {
  settings.databases.push_back(settings.databases.front());
  CSeqIteratorArray oneDatabase(&contextSettings, 1);
  const auto single = search(oneDatabase, 2);

  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(2, false, false, false);
  ContextDatabaseSearch both(array, provider, resultsContext, queryState, settings);
  const ChunkSearchSetup chunk{.moreChunksFollow = false};
  ASSERT_TRUE(both.prepareChunk(chunk));
  for (int database : {0, 1}) {
    both.selectDatabase(database);
    std::int32_t entryCounter = -1;
    both.openDatabase(2, &entryCounter, -1);
    std::thread a([&both] { both.searchThread(0); });
    std::thread b([&both] { both.searchThread(1); });
    a.join();
    b.join();
    both.collectDatabaseCounts(database, 2, false);
  }
  both.finishChunk(chunk);
  for (int q = 0; q < 2; ++q) {
    ASSERT_GT(single->targetResults()->getCount(q), 0) << q;
    EXPECT_EQ(both.targetResults()->getCount(q), 2 * single->targetResults()->getCount(q)) << q;
    EXPECT_EQ(both.decoyResults()->getCount(q), 2 * single->decoyResults()->getCount(q)) << q;
  }
}

// Between two chunks of a pass the last chunk's lists and contexts are
// freed before the next chunk is prepared (beside its read): the next
// chunk's lists are the same as when its preparation freed them.
TEST_F(ContextDatabaseSearchTest, AChunkReleasedBeforeTheNextLeavesTheNextItsLists) {
  CSeqIteratorArray kept(&contextSettings, 1);
  const auto plain = search(kept, 4);
  kept.clearThreads(true);
  kept.createArray(4, false, false, false);
  runChunk(*plain, 4);

  CSeqIteratorArray freed(&contextSettings, 1);
  const auto released = search(freed, 4);
  released->releaseChunk();
  EXPECT_EQ(released->targetResults(), nullptr);
  EXPECT_EQ(released->decoyResults(), nullptr);
  // Twice: the preparation frees again what is gone already.
  released->releaseChunk();
  freed.clearThreads(true);
  freed.createArray(4, false, false, false);
  runChunk(*released, 4);
  for (const bool decoy : {false, true}) {
    CMasterResults* a = decoy ? plain->decoyResults() : plain->targetResults();
    CMasterResults* b = decoy ? released->decoyResults() : released->targetResults();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const MasterOutcome x = outcomeOf(*a, 2);
    ASSERT_FALSE(x.ranks.empty()) << decoy;
    EXPECT_EQ(x, outcomeOf(*b, 2)) << decoy;
  }
  EXPECT_TRUE(messages.empty());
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

// At the end the contexts go beside the results file's sync, after the
// array's lists, while a stop may still poll the threads from its own
// thread: it finds them as they ended, and the search is destroyed after
// without freeing anything twice.
TEST_F(ContextDatabaseSearchTest, TheContextsFreedAtTheEndLeaveAStopTheThreadsAsTheyEnded) {
  provider.failingThread = 2;
  provider.failure = Failure::kAbort;
  CSeqIteratorArray array(&contextSettings, 1);
  const auto s = search(array, 4);
  array.releaseAtTheEnd();
  s->releaseAtTheEnd();
  s->releaseAtTheEnd();
  const SearchThreadStatuses& statuses = *s;
  EXPECT_TRUE(statuses.hasSearchContexts());
  ASSERT_EQ(statuses.threadCount(), 4);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(statuses.firstContextStatus(t), t == 2 ? 2 : 1) << t;
}

// Opening the database gave thread 3 its first entry already; marked
// finished before its body ran, it searches nothing itself, and the
// threads that ran search its row too, so that entry is not lost.
TEST_F(ContextDatabaseSearchTest, AThreadMarkedFinishedBeforeItsBodyRanLosesNoEntry) {
  CSeqIteratorArray array(&contextSettings, 1);
  const auto s = search(array, 4, {3});
  std::int64_t progress = 0;
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(s->threadStatus(t), 1) << t;
    progress += s->threadProgress(t);
  }
  EXPECT_EQ(progress, kEntries * 2 * 100);
  EXPECT_EQ(s->targetResults()->sequencesSearched().at(0), kEntries);
  EXPECT_TRUE(messages.empty());
}

// The database step's own thread loop, with a start failure forced on
// three of eight threads: the start check reports 5/8, the poll loop ends
// once the five threads that run have also searched the rows of the three
// that never started, and every entry is searched exactly once, with the
// master lists of a search on one thread.
class StartFailureHooks : public DatabaseThreadHooks {
 public:
  StartFailureHooks(ContextDatabaseSearch& search, std::vector<int> failing)
      : m_search(search), m_failing(std::move(failing)) {}

  std::unique_ptr<SearchThread> startThread(int index, int processor,
                                            ThreadEndSignal& ended) override {
    if (std::find(m_failing.begin(), m_failing.end(), index) != m_failing.end()) {
      return std::make_unique<NeverStarted>();
    }
    return startKxThread([this, index] { m_search.searchThread(index); }, processor, &ended);
  }
  void sleepMs(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  void reportNotAllStarted(const std::string& startedOfTotal) override {
    reported.push_back(startedOfTotal);
  }
  void markNotStarted(int index) override { m_search.setThreadStatus(index, 1); }
  bool pollStep() override {
    for (int t = 0; t < m_search.threadCount(); ++t) {
      if (m_search.threadStatus(t) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> reported;

 private:
  class NeverStarted : public SearchThread {
   public:
    bool started() const override { return false; }
    void join() override {}
  };
  ContextDatabaseSearch& m_search;
  std::vector<int> m_failing;
};

TEST_F(ContextDatabaseSearchTest, ThreadsThatNeverStartLoseNoEntryOfEight) {
  CSeqIteratorArray one(&contextSettings, 1);
  const auto single = search(one, 1);

  constexpr int kThreads = 8;
  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(kThreads, false, false, false);
  ContextDatabaseSearch s(array, provider, resultsContext, queryState, settings);
  const ChunkSearchSetup chunk{.moreChunksFollow = false};
  ASSERT_TRUE(s.prepareChunk(chunk));
  s.selectDatabase(0);
  std::int32_t entryCounter = -1;
  s.openDatabase(kThreads, &entryCounter, -1);
  StartFailureHooks hooks(s, {1, 4, 7});
  int started = 0;
  EXPECT_EQ(runDatabaseThreads(hooks, {kThreads, 3, 1}, &started),
            DatabaseThreadsOutcome::kSearched);
  EXPECT_EQ(started, 5);
  EXPECT_EQ(hooks.reported, std::vector<std::string>{"5/8"});
  s.collectDatabaseCounts(0, kThreads, false);
  s.finishChunk(chunk);

  std::int64_t progress = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(s.threadStatus(t), 1) << t;
    progress += s.threadProgress(t);
  }
  EXPECT_EQ(progress, kEntries * 2 * 100);
  EXPECT_EQ(s.targetResults()->sequencesSearched().at(0), kEntries);
  EXPECT_EQ(outcomeOf(*s.targetResults(), 2), outcomeOf(*single->targetResults(), 2));
  EXPECT_EQ(outcomeOf(*s.decoyResults(), 2), outcomeOf(*single->decoyResults(), 2));
  EXPECT_TRUE(messages.empty());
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

// The chunk's master lists are made in two steps: prepareChunk leaves their
// per-query records for the time the threads search, and whoever reads them
// first completes them.
TEST_F(ContextDatabaseSearchTest, TheMasterListsRecordsAreMadeWhenTheyAreCompleted) {
  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(1, false, false, false);
  ContextDatabaseSearch s(array, provider, resultsContext, queryState, settings);
  ASSERT_TRUE(s.prepareChunk({}));
  for (CMasterResults* list : {s.targetResults(), s.decoyResults()}) {
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->ranksPending());
    EXPECT_EQ(list->queryCount(), 0);
  }
  s.completeMasterLists();
  s.completeMasterLists();
  for (CMasterResults* list : {s.targetResults(), s.decoyResults()}) {
    EXPECT_FALSE(list->ranksPending());
    EXPECT_EQ(list->queryCount(), 2);
  }
}

TEST_F(ContextDatabaseSearchTest, AChunkThatCannotBePreparedIsRefused) {
  provider.prepared = false;
  CSeqIteratorArray array(&contextSettings, 1);
  array.createArray(1, false, false, false);
  ContextDatabaseSearch s(array, provider, resultsContext, queryState, settings);
  EXPECT_FALSE(s.prepareChunk({}));
  EXPECT_EQ(s.targetResults(), nullptr);
}

using test::StoredPartsContext;

// A spectral library before a sequence database, searched by a stand-in
// library program: a shell script that writes a comment, the "Num" header,
// two rows and a malformed one into its result file and exits with the
// code it is given. The rows become the library master list's matches;
// a failing program gives message 87 and no matches, and the sequence
// database after it is searched either way.
//
// The hash scorer of the sequence database offers the test's modified
// peptides, the library thread the engine's: the lists keep either.
class EitherModdedPeptide : public ModdedPeptidePart {
 public:
  EitherModdedPeptide(int maxLength, const ModStringOptions& options)
      : m_stored(maxLength, options), m_fake(maxLength, options) {}
  ModificationStrings strings() const override {
    return m_fromFake ? m_fake.strings() : m_stored.strings();
  }
  void copyFrom(const ModdedPeptidePart& source) override {
    if (const auto* either = dynamic_cast<const EitherModdedPeptide*>(&source)) {
      m_fromFake = either->m_fromFake;
      if (m_fromFake) {
        m_fake.copyFrom(either->m_fake);
      } else {
        m_stored.copyFrom(either->m_stored);
      }
      return;
    }
    m_fromFake = dynamic_cast<const test::FakeModdedPeptide*>(&source) != nullptr;
    if (m_fromFake) {
      m_fake.copyFrom(source);
    } else {
      m_stored.copyFrom(source);
    }
  }

 private:
  StoredModdedPeptide m_stored;
  test::FakeModdedPeptide m_fake;
  bool m_fromFake = false;
};

class EitherPartsContext : public test::FakeContext {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    return std::make_unique<EitherModdedPeptide>(maxLength, options);
  }
};

class LibraryDatabaseTest : public ::testing::Test {
 protected:
  LibraryDatabaseTest() : db({.fasta = test::trypticPoolFasta(kEntries)}), queryState(2) {
    resultsContext.queries = 2;
    resultsContext.slots = 2;
    resultsContext.longest = 60;
    contexts.settings.decoySearch = false;
    contexts.settings.librarySearch = true;
    // The chunk's two queries, the program's spectra 1 and 2.
    for (int q = 0; q < 2; ++q) {
      holder.array.queries.push_back(std::make_shared<QUERY>(&queryContext, false));
    }
    library = (dir.path() / "spectra.msp").string();
    std::ofstream(library) << "Name: PEPTIDEK/2\nComment: Parent=500.25\nNum peaks: 1\n200.1\t100\n\n";
    const std::string script = (dir.path() / "libsearch.sh").string();
    std::ofstream(script) << "#!/bin/sh\n[ -f \"$1\" ] || exit 9\n"
                             "{ echo '>comment line'\n"
                             "printf 'Num\\tRank\\tLibrary\\tId\\tMass\\tDelta(m/z)\\tLib "
                             "Precursor m/z\\tScore\\tPeptide\\tCharge\\tFlankRes\\tMods\\tProtein\\n'\n"
                             "printf '1\\t1\\tlib\\t17\\t1000.5\\t0.01\\t501.25\\t850.5\\tPEPTIDEK"
                             "\\t2\\tKA\\t0\\tsp|P1|PROT\\n'\n"
                             "printf '2\\t1\\tlib\\t18\\t1200.5\\t0.02\\t601.25\\t700.5\\tSAMPLERK"
                             "\\t2\\t-A\\t0\\tsp|P2|PROT\\n'\n"
                             "printf '3\\tnot-a-rank\\n'; } > \"$2\"\n"
                             "exit $(cat \"$3.code\")\n";
    ::chmod(script.c_str(), 0755);
    tessolin::kx_errs errors;
    tessolin::kx_optionsreader reader(options, errors, "korvex.dat");
    reader.readLine("LibrarySearch " + script + " $inputfile $outputfile $libname");
    reader.finish();

    settings.master.accessionWidth = 32;
    settings.master.homologyPermutations = -1;
    settings.databases = {{.library = true},
                          {.record = &db.record(), .decoyType = 1, .longestEntry = 200}};
    settings.report = [this](int number, const std::string&) { messages.push_back(number); };
    settings.searchLibrary = [this](const std::string& queryFile, int database,
                                    CResultsBase* results) {
      LibraryThreadInputs in;
      in.options = &options;
      in.driver = &driver;
      in.database = database;
      in.unimod = &unimod;
      in.queryCount = 2;
      in.minPeptideLength = 5;
      in.maxPeptideLength = 60;
      in.reportCommandFailed = [this](const std::string&, int code, const std::string&) {
        messages.push_back(87);
        exitCodes.push_back(code);
      };
      in.reportBadRow = [this](const std::string&, const std::string&) {
        messages.push_back(582);
      };
      bool anyMatch = false;
      searchLibraryBlocks(queryFile, in, results, anyMatch);
      return anyMatch;
    };
  }

  // The chunk step and database step of one chunk over both databases.
  std::unique_ptr<ContextDatabaseSearch> searchChunk(int exitCode, CSeqIteratorArray& array) {
    std::ofstream(tessolin::makeLibraryFileName(library, 1) + ".code") << exitCode << "\n";
    driver.setDatabaseCount(2);
    EXPECT_TRUE(driver.addNistMspFile(0, library, ""));
    EXPECT_EQ(driver.finishInitialise({}), "");
    array.createArray(2, false, false, false);
    auto s = std::make_unique<ContextDatabaseSearch>(array, provider, resultsContext, queryState,
                                                     settings);
    const ChunkSearchSetup chunk{.moreChunksFollow = false};
    EXPECT_TRUE(s->prepareChunk(chunk));
    EXPECT_TRUE(driver.outputMGFforLibrarySearch(1, chunkFile(), holder.array));
    s->selectDatabase(0);
    s->setThreadStatus(0, 0);
    std::thread thread([&s, this] { s->searchLibrary(chunkFile() + ".mgf"); });
    thread.join();
    s->collectDatabaseCounts(0, 1, true);
    s->selectDatabase(1);
    std::int32_t entryCounter = -1;
    s->openDatabase(2, &entryCounter, -1);
    std::thread a([&s] { s->searchThread(0); });
    std::thread b([&s] { s->searchThread(1); });
    a.join();
    b.join();
    s->collectDatabaseCounts(1, 2, false);
    s->finishChunk(chunk);
    return s;
  }
  std::string chunkFile() const { return (dir.path() / "chunk0.txt").string(); }

  test::TempDir dir;
  std::string library;
  tessolin::kx_korvexoptions options;
  tessolin::kx_umod_configfile unimod;
  MSPepSearch driver;
  QueryContext queryContext;
  QueryArrayHolder holder{&queryContext};
  test::CompiledDatabase db;
  EitherPartsContext resultsContext;
  test::FakeQueryState queryState;
  ContextsOf contexts{resultsContext};
  ContextSearchSettings settings;
  WindowInputs provider;
  std::vector<int> messages;
  std::vector<int> exitCodes;
};

TEST_F(LibraryDatabaseTest, TheProgramsRowsBecomeLibraryMatches) {
  CSeqIteratorArray array(&contexts.settings, 1);
  const auto s = searchChunk(0, array);
  EXPECT_EQ(s->threadStatus(0), 1);
  EXPECT_TRUE(s->foundLibraryMatch());
  EXPECT_EQ(driver.commandText(0).find(chunkFile() + ".mgf"), driver.commandText(0).find(' ') + 1);
  // The comment and the header add nothing; the malformed row is reported.
  EXPECT_EQ(messages, std::vector<int>{582});
  CMasterResults* list = s->libraryResults();
  ASSERT_NE(list, nullptr);
  struct Expected {
    int query;
    const char* peptide;
    double score;
    char before;
    char after;
  };
  for (const Expected& e : {Expected{0, "PEPTIDEK", 850.5, 'K', 'A'},
                            Expected{1, "SAMPLERK", 700.5, '-', 'A'}}) {
    SCOPED_TRACE(e.peptide);
    ASSERT_EQ(list->rankCount(e.query), 1);
    const CPeptideMatch& match = *list->ranks(e.query)[0];
    EXPECT_EQ(std::string(match.peptide()), e.peptide);
    EXPECT_DOUBLE_EQ(match.score, e.score);
    ASSERT_EQ(match.occurrences().size(), 1u);
    EXPECT_EQ(match.occurrences()[0].residueBefore, e.before);
    EXPECT_EQ(match.occurrences()[0].residueAfter, e.after);
  }
  // The sequence database after the library was searched as usual.
  EXPECT_EQ(s->targetResults()->sequencesSearched().at(1), kEntries);
}

TEST_F(LibraryDatabaseTest, AFailingProgramGives87AndTheSearchGoesOn) {
  CSeqIteratorArray array(&contexts.settings, 1);
  const auto s = searchChunk(3, array);
  EXPECT_EQ(messages, std::vector<int>{87});
  EXPECT_EQ(exitCodes, std::vector<int>{3});
  EXPECT_EQ(s->threadStatus(0), 1);
  EXPECT_FALSE(s->foundLibraryMatch());
  EXPECT_EQ(s->libraryResults()->rankCount(0), 0);
  EXPECT_EQ(s->targetResults()->sequencesSearched().at(1), kEntries);
}

// A library whose file cannot be read is refused with the library's reason.
TEST(LibraryRegistrationTest, AnUnreadableLibraryIsRefused) {
  MSPepSearch driver;
  driver.setDatabaseCount(2);
  EXPECT_FALSE(driver.addNistMspFile(1, "/nonexistent/lib.msp", ""));
  EXPECT_NE(driver.lastLibraryError(1).find("/nonexistent/lib.msp"), std::string::npos);
  EXPECT_FALSE(driver.available(1));
  EXPECT_FALSE(driver.addNistMspFile(2, "/nonexistent/lib.msp", ""));
}

// The real inputs of planted_query_fixture.h, the planted peptide in the
// middle of one entry of the database.
class PlantedPeptideTest : public test::PlantedQueryTest {
 protected:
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
