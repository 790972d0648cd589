// A search run through CPercentage::runSearch with the real pass loop, chunk
// loop and chunk search (_doChunk, the database threads, the results
// writer's call), but with doubles for what the steps read and build
// outside the process: chunk contents, query preparation, the search side
// (DatabaseSearch) and the results writer (ChunkOutput).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/process/search_passes.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/process/search_thread_pool.h"
#include "nph_korvex/process/standalone_chunk_steps.h"
#include "nph_korvex/process/worker_process.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "platform/native_thread.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/worker_threads.h"
#include "tessolin/seqdb/database_stats.h"
#include "tessolin/seqdb/taxonomy_choices.h"

namespace korvex {
namespace {

constexpr int kSearchThreads = 2;
constexpr int kChunks = 3;

// One database searched by threads that end at once, or, with endless, keep
// polling the job control until a kill ends the program.
class ChunkSearchDouble : public DatabaseSearch {
 public:
  explicit ChunkSearchDouble(CProcessBase& process) : m_process(process) {}

  bool prepareChunk(const ChunkSearchSetup& chunk) override {
    setups.push_back(std::to_string(chunk.passNo) + ":" + std::to_string(chunk.chunkIndex) +
                     (chunk.moreChunksFollow ? " more" : " last") + " mc" +
                     std::to_string(getSearchParameters(nullptr).missedCleavages));
    return true;
  }
  void finishChunk(const ChunkSearchSetup&) override {}
  CMasterResults* targetResults() override { return nullptr; }
  CMasterResults* decoyResults() override { return nullptr; }
  int databaseCount() const override { return 1; }
  bool isSpectralLibrary(int) const override { return false; }
  void selectDatabase(int) override {}
  void openDatabase(int threads, std::int32_t*, std::int32_t) override {
    for (int t = 0; t < threads; ++t) statuses[t].store(0);
  }
  void searchThread(int thread) override {
    {
      const std::lock_guard<std::mutex> lock(m_threadIdsMutex);
      searchThreadIds.insert(platform::currentThreadId());
    }
    searchOnCallingThread(thread, {});
  }
  void searchOnCallingThread(int thread, const std::function<void()>& betweenEntries) override {
    try {
      do {
        m_process.asyncRequest()->poll(CAsyncRequest::kSearchThreadMode);
        if (endless) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (betweenEntries) betweenEntries();
      } while (endless);
      statuses[thread].store(1);
    } catch (const CFinishThreadException&) {
      statuses[thread].store(2);
    }
  }
  void searchLibrary(const std::string&) override {}
  int threadStatus(int thread) const override { return statuses[thread].load(); }
  void setThreadStatus(int thread, int status) override { statuses[thread].store(status); }
  std::int64_t threadProgress(int) const override { return 0; }
  void collectDatabaseCounts(int, int, bool) override {}

  std::atomic<int> statuses[kSearchThreads] = {};
  std::vector<std::string> setups;
  bool endless = false;
  // System thread numbers: a new thread may get the ended one's std::thread::id.
  std::set<std::uint32_t> searchThreadIds;

 private:
  CProcessBase& m_process;
  std::mutex m_threadIdsMutex;
};

// Counts the chunk files left when each chunk is written.
class FileCountingOutput : public ChunkOutput {
 public:
  explicit FileCountingOutput(std::function<int()> filesLeft) : m_filesLeft(std::move(filesLeft)) {}
  void writeChunk(bool, bool, bool, bool,
                  const std::vector<std::pair<std::string, std::int32_t>>&) override {
    filesAtWrite.push_back(m_filesLeft());
    if (print) std::printf("chunk written\n");
  }
  std::vector<int> filesAtWrite;
  bool print = false;

 private:
  std::function<int()> m_filesLeft;
};

// Pass preparation without modification groups, chunk files or a job
// registration.
class QuietPassSteps : public ProcessPassSteps {
 public:
  using ProcessPassSteps::ProcessPassSteps;

 protected:
  bool prepareStandardQueries() override {
    m_process.chunkState().chunkIndex = 0;
    return true;
  }
  bool registerJob() override { return true; }
  bool prepareLaterQueries(int) override {
    m_process.chunkState().chunkIndex = -1;
    return true;
  }
};

// Chunk steps that read and prepare nothing; the search, the output, the
// deletion of chunk files and the progress are the process's own.
class QuietChunkSteps : public StandaloneChunkSteps {
 public:
  using StandaloneChunkSteps::StandaloneChunkSteps;
  void clearForNextChunk() override {}
  bool readChunk(int chunkIndex, bool) override {
    holderOf(m_process.queryContext()).currentChunk = chunkIndex;
    return true;
  }
  void prepareMassComponents() override {}
  void prepareChunk() override {}
};

class LoopProcess : public CStandaloneProcess {
 public:
  LoopProcess(ProcessServices services, std::filesystem::path directory)
      : CStandaloneProcess(nullptr, std::move(services)), m_directory(std::move(directory)) {}

  std::unique_ptr<PassLoopSteps> makePassSteps(CExeDriver& driver, CProgressReporterBase& reporter,
                                               int priorityCap) override {
    return std::make_unique<QuietPassSteps>(*this, driver, reporter, priorityCap);
  }
  std::unique_ptr<ChunkLoopSteps> makeChunkSteps(
      CExeDriver& driver, CProgressReporterBase& reporter,
      const std::vector<std::uint64_t>& entries) override {
    return std::make_unique<QuietChunkSteps>(*this, driver, reporter, entries);
  }
  std::string getChunkFileName() override { return chunkFile(holderOf(queryContext()).currentChunk); }
  using CProcessBase::entriesPerDatabase;
  // Set: the threads the search asks of its pool before its first step.
  int threadsAhead = -1;
  int searchThreadsAhead(CExeDriver& driver) override {
    return threadsAhead >= 0 ? threadsAhead : CStandaloneProcess::searchThreadsAhead(driver);
  }
  // In a child about to end: the numbered messages in its output.
  void onMessageReported(int number, int, int, const std::string&, const std::string&) override {
    if (printMessages) std::printf("message %d\n", number);
  }
  bool printMessages = false;
  std::string chunkFile(int index) const {
    return (m_directory / ("chunk" + std::to_string(index) + ".txt")).string();
  }

 private:
  std::filesystem::path m_directory;
};

// The driver of the command line, noting how the search's end stood each
// time the search's temporary files were cleared.
class ClearingDriver : public CExeDriver {
 public:
  ClearingDriver(const char* const* argv, SearchEnd& end) : CExeDriver(1, argv), m_end(end) {}
  void deleteTemporaryFiles(bool complete, const std::string&) override {
    endsWhenCleared.push_back(complete ? m_end.decided() : SearchEndKind::kStopped);
  }
  std::vector<SearchEndKind> endsWhenCleared;

 private:
  SearchEnd& m_end;
};

class RunSearchTest : public ::testing::Test {
 protected:
  RunSearchTest() {
    m_queryContext.holder = &m_holder;
    m_holder.chunkCount = kChunks;
    m_database.setThreads(kSearchThreads);
    CSearchParameters& parameters = getSearchParameters(nullptr);
    parameters.currentDatabaseEntry = &m_database;
    parameters.userId = "0";
    for (int i = 0; i < kChunks; ++i) std::ofstream(m_process.chunkFile(i)) << "query\n";
    m_process.setQueryContext(&m_queryContext);
    m_process.setDatabaseSearch(&m_search);
    m_process.setChunkOutput(&m_output);
  }
  ~RunSearchTest() override {
    CSearchParameters& parameters = getSearchParameters(nullptr);
    parameters.currentDatabaseEntry = nullptr;
    parameters.userId = "0";
    parameters.userName.clear();
    parameters.missedCleavages = 0;
  }

  ProcessServices services() {
    ProcessServices s;
    s.jobControl = &m_control;
    s.options = &m_options;
    s.sleepMs = [this](int) {
      if (std::this_thread::get_id() == m_main && onMainSleep) onMainSleep(++m_mainSleeps);
    };
    s.applyPriority = [](int) { return true; };
    s.now = [this] { return clock; };
    return s;
  }
  int filesLeft() const {
    int count = 0;
    for (int i = 0; i < kChunks; ++i) count += std::filesystem::exists(m_process.chunkFile(i));
    return count;
  }
  bool run(int timeLimit = 0) {
    return CPercentage::runSearch(m_process, m_driver, m_reporter, 0, timeLimit, INT32_MAX);
  }

  test::TempDir m_dir;
  test::FakeJobControl m_control;
  tessolin::kx_korvexoptions m_options;
  std::thread::id m_main = std::this_thread::get_id();
  int m_mainSleeps = 0;
  std::function<void(int)> onMainSleep;
  std::int64_t clock = 1000;
  QueryContext m_queryContext;
  QueryArrayHolder m_holder{&m_queryContext};
  tessolin::kx_databaseentry m_database;
  LoopProcess m_process{services(), m_dir.path()};
  ChunkSearchDouble m_search{m_process};
  FileCountingOutput m_output{[this] { return filesLeft(); }};
  const char* m_argv[1] = {"nph-korvex"};
  ClearingDriver m_driver{m_argv, m_process.searchEnd()};
  CProgressReporterBase m_reporter;
};

// Three chunks in an automatic error-tolerant search (passes 0 and 2): only
// the last chunk of the second pass is the last of the search, the chunk
// files go in the second pass only, and that pass allows one more missed
// cleavage, at most 9.
TEST_F(RunSearchTest, ThreeChunksAndTwoPasses) {
  for (const int missed : {2, 9}) {
    SCOPED_TRACE(missed);
    for (int i = 0; i < kChunks; ++i) std::ofstream(m_process.chunkFile(i)) << "query\n";
    m_search.setups.clear();
    m_output.filesAtWrite.clear();
    getSearchParameters(nullptr).missedCleavages = missed;
    m_process.setPasses(0, 3);
    ASSERT_TRUE(run());
    const std::string et = " mc" + std::to_string(missed == 9 ? 9 : 3);
    const std::string plain = " mc" + std::to_string(missed);
    EXPECT_EQ(m_search.setups,
              std::vector<std::string>({"0:0 more" + plain, "0:1 more" + plain,
                                        "0:2 more" + plain, "2:0 more" + et, "2:1 more" + et,
                                        "2:2 last" + et}));
    EXPECT_EQ(m_output.filesAtWrite, std::vector<int>({3, 3, 3, 3, 2, 1}));
    EXPECT_EQ(filesLeft(), 0);
    EXPECT_EQ(m_process.passNo(), 2);
    EXPECT_FALSE(m_process.percentage()->active());
    EXPECT_EQ(m_process.iteratorArray(), nullptr);
  }
}

// The threads started before the peak list's parse, which its parsing
// bodies borrow, are the ones the search keeps and searches on.
TEST_F(RunSearchTest, TheThreadsStartedBeforeTheParseAreTheSearchs) {
  m_process.threadsAhead = kSearchThreads;
  m_process.setPasses(0, 1);
  m_process.startSearchThreadsAhead(m_driver);
  std::mutex idsMutex;
  std::set<std::uint32_t> parsers;
  {
    std::latch allStarted(kSearchThreads);
    std::vector<std::unique_ptr<tessolin::LentWorker>> workers;
    for (int b = 0; b < kSearchThreads; ++b) {
      workers.push_back(tessolin::startWorker([&] {
        {
          const std::lock_guard<std::mutex> lock(idsMutex);
          parsers.insert(platform::currentThreadId());
        }
        allStarted.arrive_and_wait();
      }));
    }
    for (const auto& worker : workers) worker->join();
  }
  ASSERT_EQ(parsers.size(), static_cast<std::size_t>(kSearchThreads));

  ASSERT_TRUE(run());
  EXPECT_EQ(m_search.searchThreadIds, parsers);
  EXPECT_EQ(m_process.takeSearchThreadsAhead(), nullptr);
}

TEST_F(RunSearchTest, APlainSearchRunsPassZeroOnly) {
  m_process.setPasses(0, 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(m_search.setups,
            std::vector<std::string>({"0:0 more mc0", "0:1 more mc0", "0:2 last mc0"}));
  EXPECT_EQ(m_output.filesAtWrite, std::vector<int>({3, 2, 1}));
  EXPECT_EQ(m_process.passNo(), 0);
  EXPECT_EQ(m_process.percentage()->getPercentComplete(false, false), 100);
}

// A search clears its temporary files, as finished, before it marks its
// job finished: a search killed once its entries say finished has nothing
// left beside its results that would make it look abandoned.
TEST_F(RunSearchTest, TheTemporaryFilesGoBeforeTheJobIsMarkedFinished) {
  m_process.setPasses(0, 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(m_driver.endsWhenCleared, std::vector<SearchEndKind>{SearchEndKind::kOpen});
  EXPECT_EQ(m_process.searchEnd().decided(), SearchEndKind::kFinished);
}

// In a decoy search the standard pass's last chunk computes the threshold
// of the user's false-discovery rate before it is written, and frees the
// query data.
TEST_F(RunSearchTest, TheLastChunkOfTheStandardPassSetsTheFdrThreshold) {
  CSearchParameters& parameters = getSearchParameters(nullptr);
  parameters.decoySearch = true;
  parameters.targetFdrPercent = 1.0;
  std::vector<int> fractionsAsked;
  m_process.setFdrThresholdSearch([&](FdrQueryDataExtractor&, double fraction) {
    fractionsAsked.push_back(static_cast<int>(fraction * 100 + 0.5));
    return FdrSearchOutcome{true, 0.01, 0.002};
  });
  m_process.setPasses(0, 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(fractionsAsked, std::vector<int>({1}));
  EXPECT_DOUBLE_EQ(parameters.firstPassThreshold, 0.002);
  EXPECT_EQ(m_process.targetFdrData(), nullptr);
  parameters.decoySearch = false;
  parameters.targetFdrPercent = 0.0;
  parameters.firstPassThreshold = 0.05;
}

// A kill written to the job control mid-search, and a search past its user's
// time limit, end the program from the main thread's poll while the search
// threads still run.
TEST_F(RunSearchTest, KillAndTimeLimitEndTheRunMidSearch) {
  struct Case {
    const char* name;
    bool kill;
    int timeLimit;
    int exitCode;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"kill", true, 0, 255, "message 426"},
      {"time limit", false, 10, tessolin::CErrorReporter::exitCodeFor(448),
       "exceeded the maximum execution time (10 seconds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ChildOutcome outcome = test::runInChild(m_dir.path(), [&] {
      CSearchParameters& parameters = getSearchParameters(nullptr);
      parameters.userName = "alice";
      parameters.userId = "3";
      m_process.setStartTime(1000);
      m_search.endless = true;
      m_output.print = true;
      m_process.printMessages = true;
      m_process.setPasses(0, 1);
      onMainSleep = [&](int sleeps) {
        if (sleeps != 3) return;
        if (c.kill) m_control.word.store(kJobControlKill);
        clock = 1011;
      };
      run(c.timeLimit);
      std::printf("returned\n");
    });
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    EXPECT_NE(outcome.output.find(c.text), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("chunk written"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("returned"), std::string::npos) << outcome.output;
  }
}

// With a taxonomy filter only the entries it selects are searched: they,
// not the database's entries, are what the chunk counts and the progress
// spreads over.
TEST_F(RunSearchTest, ATaxonomyFilterCountsTheEntriesItSelects) {
  const std::string statistics = (m_dir.path() / "db.stats").string();
  tessolin::DatabaseStats stats;
  stats.numSequences = 1000;
  stats.sequencesPerTaxonomy = {{"Mammals", 300}};
  stats.version = "6";
  std::ofstream(statistics) << tessolin::formatDatabaseStats(stats, tessolin::ResidueCounts{});
  CSearchParameters& parameters = getSearchParameters(nullptr);
  parameters.databaseNames = {"SwissProt"};
  m_process.setRegistrationHooks({.databaseFacts = [&statistics](const std::string&) {
    return CProcessBase::DatabaseRecordFacts{1000, 0, statistics};
  }});
  struct Case {
    const char* title;
    bool databaseTaxonomy;  // the database's line names a Taxonomy_<n> section
    std::uint64_t entries;
  };
  for (const Case& c : {Case{nullptr, true, 1000}, Case{"Mammals", true, 300},
                        Case{"Fungi", true, 1000}, Case{"Mammals", false, 1000}}) {
    SCOPED_TRACE(c.title != nullptr ? c.title : "no filter");
    SCOPED_TRACE(c.databaseTaxonomy);
    parameters.taxonomyDatabases = {c.databaseTaxonomy};
    parameters.taxonomyChoice.reset();
    if (c.title != nullptr) {
      parameters.taxonomyChoice = std::make_unique<TaxonomyChoice>();
      parameters.taxonomyChoice->title = c.title;
    }
    const std::vector<std::uint64_t> entries = m_process.entriesPerDatabase();
    EXPECT_EQ(entries, std::vector<std::uint64_t>{c.entries});
    CPercentage progress;
    progress.initProgress(1, 0, 1, 1, false, 0, false);
    progress.beginChunk(entries);
    progress.setCurrentDatabaseProgress(static_cast<double>(c.entries) / 2);
    EXPECT_EQ(progress.getPercentComplete(false, false), 50);
  }
  parameters.taxonomyChoice.reset();
  parameters.taxonomyDatabases.clear();
  parameters.databaseNames.clear();
}

// Too many linked proteins stop a crosslink search before its first chunk.
TEST_F(RunSearchTest, TooManyCrosslinkProteinsStopBeforeAnyChunk) {
  const test::ChildOutcome outcome = test::runInChild(m_dir.path(), [&] {
    CSearchParameters& parameters = getSearchParameters(nullptr);
    parameters.crosslinkSearch = true;
    parameters.databaseNames = {"SwissProt"};
    m_process.setRegistrationHooks(
        {.databaseFacts = [](const std::string&) {
          return CProcessBase::DatabaseRecordFacts{500, 0, {}};
        }});
    m_process.setCrosslinkProteins({{"SwissProt", ""}}, 100);
    m_process.setPasses(0, 2);
    m_output.print = true;
    run();
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(619)) << outcome.output;
  EXPECT_NE(outcome.output.find("too many proteins to consider for crosslinking: 500, the maximum "
                                "is 100"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("chunk written"), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace korvex
