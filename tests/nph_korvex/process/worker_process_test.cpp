/*
 * Runs iterateDatabasesForChunk against a fake search whose threads take entries from one shared
 * counter and poll the job control before each. The process selects a database, opens it, watches
 * the threads' statuses and progress while they search, and then has their counts merged. The
 * tests steer this through the job-control word, where 1 kills, 2 pauses and 0 lets the search go
 * on, and through hooks called on an entry, on a look at the progress or on a sleep. The exit
 * service throws, so the end of a run can be observed as an exit code.
 */
#include "nph_korvex/process/worker_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/process/search_threads.h"

namespace korvex {
namespace {

using test::ExitRequested;
using test::FakeJobControl;

constexpr int kWorkerThreads = 8;

// Databases of `entries` entries each, searched by threads that poll the job
// control before every entry as the matching code does.
class FakeDatabaseSearch : public DatabaseSearch, public SearchThreadStatuses {
 public:
  FakeDatabaseSearch(CProcessBase& process, std::vector<int> entries, std::vector<bool> libraries,
                     int threads = kWorkerThreads)
      : m_process(process), m_entries(std::move(entries)), m_libraries(std::move(libraries)) {
    // The thread count travels in the database entry, which selectDatabase publishes through the
    // search parameters.
    m_database.setThreads(threads);
    // No path of the fake stores -2 later, so a thread that was not opened stays distinct from one
    // running (0), finished (1) or stopped (2).
    for (auto& status : statuses) status.store(-2);
  }

  bool prepareChunk(const ChunkSearchSetup&) override { return true; }
  void completeMasterLists() override {
    ++completions;
    listsComplete.store(true);
  }
  void finishChunk(const ChunkSearchSetup&) override {}
  CMasterResults* targetResults() override { return nullptr; }
  CMasterResults* decoyResults() override { return nullptr; }
  int databaseCount() const override { return static_cast<int>(m_entries.size()); }
  bool isSpectralLibrary(int database) const override { return m_libraries[database]; }
  // Replaces the hit counters, one for each entry, so no thread of the previous database may still
  // be searching. After a chunk, hits describes the last selected database.
  void selectDatabase(int database) override {
    current = database;
    selected.push_back(database);
    getSearchParameters(nullptr).currentDatabaseEntry = &m_database;
    hits = std::vector<std::atomic<int>>(static_cast<std::size_t>(m_entries[database]));
  }
  // The counter belongs to the caller and is shared by the threads. A negative lastEntry means the
  // whole database: 5000 entries give a last index of 4999. The statuses become 0 here, before any
  // thread searches, so a thread slow to start already counts as running.
  void openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) override {
    m_counter = counter;
    m_last = lastEntry >= 0 ? lastEntry : m_entries[current] - 1;
    for (int thread = 0; thread < threads; ++thread) statuses[thread].store(0);
  }
  void searchThread(int thread) override { searchOnCallingThread(thread, {}); }
  // The loop has two ends: no entry left gives status 1, and a CFinishThreadException leaving the
  // poll gives status 2. The exception is caught here because one escaping from a thread's
  // function would terminate the program.
  void searchOnCallingThread(int thread, const std::function<void()>& betweenEntries) override {
    if (thread == 0) firstThread = std::this_thread::get_id();
    try {
      std::int32_t entry = 0;
      while (true) {
        // Polling before taking an entry means that a thread stopped or held here has no entry
        // claimed but unsearched.
        m_process.asyncRequest()->poll(CAsyncRequest::kSearchThreadMode);
        if (!takeNextEntry(m_counter, m_last, entry)) break;
        hits[static_cast<std::size_t>(entry)].fetch_add(1);
        progress[thread].fetch_add(100);
        if (onEntry) onEntry(entry);
        // searchThread passes an empty function, and calling that would throw
        // std::bad_function_call.
        if (betweenEntries) betweenEntries();
      }
      statuses[thread].store(1);
    } catch (const CFinishThreadException&) {
      statuses[thread].store(2);
    }
  }
  // A library takes no entries from the counter. The search is finished on return, with thread 0
  // standing for it.
  void searchLibrary(const std::string& queryFile) override {
    libraryFiles.push_back(queryFile);
    statuses[0].store(1);
  }
  int threadStatus(int thread) const override { return statuses[thread].load(); }
  void setThreadStatus(int thread, int status) override { statuses[thread].store(status); }
  std::int64_t threadProgress(int thread) const override {
    // Tying the hook to thread 0 runs it once in a pass over the threads, not once for each of
    // them.
    if (thread == 0 && onProgressLook) onProgressLook();
    return progress[thread].load();
  }
  void collectDatabaseCounts(int database, int threads, bool library) override {
    // The library flag is stored as a number so that a merge compares as one row: {2, 1, 1} is
    // database 2, one thread, a library.
    merges.push_back({database, threads, library ? 1 : 0});
  }

  bool hasSearchContexts() const override { return true; }
  int threadCount() const override { return kWorkerThreads; }
  int firstContextStatus(int thread) const override { return statuses[thread].load(); }

  std::atomic<int> statuses[kWorkerThreads];
  std::atomic<std::int64_t> progress[kWorkerThreads] = {};
  std::vector<std::atomic<int>> hits;
  std::vector<int> selected;
  std::vector<std::vector<int>> merges;
  std::vector<std::string> libraryFiles;
  int completions = 0;
  std::atomic<bool> listsComplete{false};
  int current = -1;
  std::function<void(int entry)> onEntry;
  // The monitoring's look at the threads' progress, after its job-control poll.
  std::function<void()> onProgressLook;
  std::thread::id firstThread;

 private:
  CProcessBase& m_process;
  std::vector<int> m_entries;
  std::vector<bool> m_libraries;
  tessolin::kx_databaseentry m_database;
  std::int32_t* m_counter = nullptr;
  std::int32_t m_last = -1;
};

class WorkerProcessTest : public ::testing::Test {
 protected:
  WorkerProcessTest() {
    m_process.setAsyncRequest(std::make_unique<CAsyncRequest>(&m_process, 0, 0, "", 0));
  }
  // The entry pointed to lives in a test's local search, which is gone by now, while the search
  // parameters outlast the fixture.
  ~WorkerProcessTest() override { getSearchParameters(nullptr).currentDatabaseEntry = nullptr; }

  ProcessServices services() {
    ProcessServices s;
    s.jobControl = &m_control;
    // No time passes in these sleeps. Sleeps on other threads return before the counter, so
    // m_mainSleeps needs no lock and onMainSleep runs on the test's own thread.
    s.sleepMs = [this](int) {
      if (std::this_thread::get_id() != m_main) return;
      if (onMainSleep) onMainSleep(++m_mainSleeps);
    };
    // Throwing keeps control from returning to the code that asked for the end, as a true exit
    // would.
    s.exit = [](int code) { throw ExitRequested{code}; };
    s.applyPriority = [](int) { return true; };
    s.now = [] { return std::int64_t{1000}; };
    return s;
  }

  // The code the chunk's database step ended the program with; -1 when it
  // returned.
  int exitCodeOfChunk() {
    try {
      m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, false);
    } catch (const ExitRequested& exit) {
      return exit.code;
    }
    return -1;
  }

  FakeJobControl m_control;
  std::thread::id m_main = std::this_thread::get_id();
  int m_mainSleeps = 0;
  std::function<void(int)> onMainSleep;
  // Declared after the members that services() binds, because members are initialised in
  // declaration order and the constructor already receives those services.
  CStandaloneProcess m_process{nullptr, services()};
  const char* m_argv[1] = {"nph-korvex"};
  CExeDriver m_driver{1, m_argv};
  CProgressReporterBase m_reporter;
};

TEST_F(WorkerProcessTest, EightThreadsSearchEveryEntryOnceAndMerge) {
  FakeDatabaseSearch search(m_process, {5000, 3000, 10}, {false, false, true});
  m_process.setDatabaseSearch(&search);
  m_process.setChunkQueryFile("chunk0.txt");
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, false));
  EXPECT_EQ(search.selected, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(m_process.threadCount(), kWorkerThreads);
  // The first two databases are merged from eight threads, but the library at index 2 from one.
  EXPECT_EQ(search.merges, std::vector<std::vector<int>>(
                               {{0, kWorkerThreads, 0}, {1, kWorkerThreads, 0}, {2, 1, 1}}));
  EXPECT_EQ(search.libraryFiles, std::vector<std::string>({"chunk0.txt.mgf"}));
}

// The master lists are completed while the threads search, this thread
// only watching them then, and once more after the databases, when they are
// read.
TEST_F(WorkerProcessTest, TheMasterListsAreCompletedWhileTheThreadsSearch) {
  FakeDatabaseSearch search(m_process, {2000, 500}, {false, false});
  m_process.setDatabaseSearch(&search);
  std::atomic<int> entriesBeforeTheLists{0};
  search.onEntry = [&](int) {
    // Each thread waits at its first entry for the lists, a while at most.
    thread_local bool waited = false;
    // exchange returns the old value, so a thread's first entry goes on to the wait and its later
    // ones return here. listsComplete stays true after the first database, so threads of the
    // second do not wait.
    if (std::exchange(waited, true)) return;
    // The deadline turns lists that are not completed in time into a counted failure instead of a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!search.listsComplete.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (!search.listsComplete.load()) entriesBeforeTheLists.fetch_add(1);
  };
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, false));
  EXPECT_EQ(entriesBeforeTheLists.load(), 0);
  // Beside each database's threads, then after the last.
  EXPECT_EQ(search.completions, 3);
}

TEST_F(WorkerProcessTest, EveryEntryOfADatabaseIsSearchedExactlyOnce) {
  FakeDatabaseSearch search(m_process, {20000}, {false});
  m_process.setDatabaseSearch(&search);
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, false));
  // A count of 0 would be an entry skipped, and 2 an entry given to two threads.
  for (std::size_t i = 0; i < search.hits.size(); ++i) ASSERT_EQ(search.hits[i].load(), 1) << i;
}

TEST_F(WorkerProcessTest, CrosslinkPassSearchesTheFirstDatabaseOnlyAndLibrariesCanBeSkipped) {
  // Index 1 is an ordinary database, so an empty selection shows that skipping the library does
  // not move the crosslink pass on to the next one.
  FakeDatabaseSearch search(m_process, {10, 3, 10}, {true, false, false});
  m_process.setDatabaseSearch(&search);
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, true, true));
  // The library at 0 is skipped; the crosslink pass stops at index 1.
  EXPECT_TRUE(search.selected.empty());
  FakeDatabaseSearch plain(m_process, {10, 3}, {false, false});
  m_process.setDatabaseSearch(&plain);
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, true));
  EXPECT_EQ(plain.selected, std::vector<int>({0}));
}

TEST_F(WorkerProcessTest, KillEndsTheRunWith255) {
  // A million entries keep the threads busy long enough for the kill to find them searching.
  FakeDatabaseSearch search(m_process, {1000000}, {false});
  m_process.setDatabaseSearch(&search);
  m_process.setThreadStatuses(&search);
  // The administrator's kill arrives while the threads search.
  onMainSleep = [this](int sleeps) {
    if (sleeps == 1) m_control.word.store(1);
  };
  EXPECT_EQ(exitCodeOfChunk(), 255);
  for (int thread = 0; thread < kWorkerThreads; ++thread) {
    // Leaving 0 is what matters here: no thread may still be running when the program ends.
    EXPECT_NE(search.statuses[thread].load(), 0) << thread;
  }
  // The statuses belong to the local search, which is destroyed before the fixture's process.
  m_process.setThreadStatuses(nullptr);
}

// The kill arrives, and every thread stops for it, after the monitoring's
// job-control poll and before its look at the threads: their end is the
// kill's, and the run ends as killed rather than as a database searched.
TEST_F(WorkerProcessTest, AKillThatStopsEveryThreadBetweenTwoPollsEndsTheRunWith255) {
  FakeDatabaseSearch search(m_process, {1000000}, {false});
  m_process.setDatabaseSearch(&search);
  m_process.setThreadStatuses(&search);
  search.onProgressLook = [&] {
    // The first look finds 0, sends the kill and waits below until no thread is running. Later
    // looks find 1 already there and return.
    if (m_control.word.exchange(1) == 1) return;
    for (auto& status : search.statuses) {
      while (status.load() == 0) std::this_thread::yield();
    }
  };
  EXPECT_EQ(exitCodeOfChunk(), 255);
  for (int thread = 0; thread < kWorkerThreads; ++thread) {
    EXPECT_EQ(search.statuses[thread].load(), 2) << thread;
  }
  m_process.setThreadStatuses(nullptr);
}

// A one-thread search runs on the thread that polls the job control; the
// administrator's requests reach it as they reach search threads.
class WorkerProcessThreadsTest : public WorkerProcessTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(WorkerProcessThreadsTest, AKillArrivingMidSearchEndsTheRunWith255) {
  FakeDatabaseSearch search(m_process, {1000000}, {false}, GetParam());
  m_process.setDatabaseSearch(&search);
  m_process.setThreadStatuses(&search);
  search.onEntry = [this](int entry) {
    // The kill comes from whichever thread took entry 1000, so it also arrives when searching and
    // monitoring share one thread.
    if (entry == 1000) m_control.word.store(1);
  };
  EXPECT_EQ(exitCodeOfChunk(), 255);
  // With one thread the search must run on the test's own thread, with eight on others.
  EXPECT_EQ(search.firstThread == m_main, GetParam() == 1);
  for (int thread = 0; thread < GetParam(); ++thread) {
    EXPECT_EQ(search.statuses[thread].load(), 2) << thread;
  }
  // The last entry, index 999999, is untouched, so the search was cut short and did not run out of
  // entries.
  EXPECT_EQ(search.hits.back().load(), 0);
  m_process.setThreadStatuses(nullptr);
}

TEST_P(WorkerProcessThreadsTest, PauseHoldsTheSearchUntilResumed) {
  FakeDatabaseSearch search(m_process, {500}, {false}, GetParam());
  m_process.setDatabaseSearch(&search);
  // Set before the search starts, so the very first poll of each thread already meets the pause.
  m_control.word.store(2);
  bool heldWhilePaused = true;
  onMainSleep = [&](int sleeps) {
    // The first 39 sleeps give a thread that ignores the pause time to show progress. The 40th
    // checks and resumes, and later ones return because the word is no longer 2.
    if (sleeps < 40 || m_control.word.load() != 2) return;
    for (int thread = 0; thread < GetParam(); ++thread) {
      heldWhilePaused = heldWhilePaused && search.progress[thread].load() == 0;
    }
    m_control.word.store(0);
  };
  ASSERT_TRUE(m_process.iterateDatabasesForChunk(m_driver, m_reporter, false, false));
  EXPECT_TRUE(heldWhilePaused);
  // Without this the test could pass with the hook's check not reached.
  EXPECT_GE(m_mainSleeps, 40);
  for (std::size_t i = 0; i < search.hits.size(); ++i) ASSERT_EQ(search.hits[i].load(), 1) << i;
}

INSTANTIATE_TEST_SUITE_P(OneAndEight, WorkerProcessThreadsTest, ::testing::Values(1, 8));

// A process whose monitoring waits for another computer (a cluster node
// waits for its master's requests) keeps its one search thread: on the
// monitoring thread the search would stand still during each wait.
class WaitingMonitorProcess : public CStandaloneProcess {
 public:
  using CStandaloneProcess::CStandaloneProcess;
  bool monitorsWithoutWaiting() const override { return false; }
};

TEST_F(WorkerProcessTest, AOneThreadSearchWhoseMonitoringWaitsKeepsItsThread) {
  // The fixture's own process monitors without waiting, so this test needs another. It shares the
  // fixture's job control and sleep hook through services().
  WaitingMonitorProcess process{nullptr, services()};
  process.setAsyncRequest(std::make_unique<CAsyncRequest>(&process, 0, 0, "", 0));
  FakeDatabaseSearch search(process, {500}, {false}, 1);
  process.setDatabaseSearch(&search);
  ASSERT_TRUE(process.iterateDatabasesForChunk(m_driver, m_reporter, false, false));
  // The opposite of the one-thread kill test above, where the search runs on the monitoring
  // thread.
  EXPECT_NE(search.firstThread, m_main);
  for (std::size_t i = 0; i < search.hits.size(); ++i) ASSERT_EQ(search.hits[i].load(), 1) << i;
}

}  // namespace
}  // namespace korvex
