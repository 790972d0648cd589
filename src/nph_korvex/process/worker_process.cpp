/*
 * Searches one chunk against the databases in turn, using threads on this computer. For a sequence
 * database, the loop sets the shared entry counter and opens the database before any thread
 * starts; a spectral library runs as a single thread instead. runDatabaseThreads then drives the
 * work through the hooks class, which starts threads, waits for them and polls. The status that
 * DatabaseSearch keeps for each thread tells the poll whether the database is still being
 * searched. Counts are collected once the threads are done, and the master lists are completed
 * before control returns to the chunk's caller.
 */
#include "nph_korvex/process/worker_process.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/process/search_thread_pool.h"
#include "nph_korvex/process/search_threads.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex {

namespace {

constexpr int kSearchThreadSleepMs = 50;
constexpr int kStartChecks = 30;

// The database step's hooks over the worker process.
class WorkerThreadHooks : public DatabaseThreadHooks {
 public:
  WorkerThreadHooks(CWorkerProcess& process, CExeDriver& driver, DatabaseSearch& search,
                    int database, bool library, std::string queryFile,
                    std::function<bool()> pollStep)
      : m_process(process),
        m_driver(driver),
        m_search(search),
        m_database(database),
        m_library(library),
        m_queryFile(std::move(queryFile)),
        m_pollStep(std::move(pollStep)) {}

  // The bodies run inside this object: they capture this and read m_search and m_queryFile through
  // it. The hooks are a local of searchDatabasesOfChunk, so no thread may still use them once
  // runDatabaseThreads has returned. A library ignores index and processor and never goes to the
  // pool.
  std::unique_ptr<SearchThread> startThread(int index, int processor,
                                            ThreadEndSignal& ended) override {
    if (m_library) {
      return startKxThread([this] { m_search.searchLibrary(m_queryFile); }, -1, &ended);
    }
    auto body = [this, index] { m_search.searchThread(index); };
    if (SearchThreadPool* pool = m_process.searchThreadPool()) {
      return pool->run(index, processor, body, &ended);
    }
    return startKxThread(body, processor, &ended);
  }
  int processorFor(int index) override {
    return m_library ? -1 : m_driver.getProcessorForThread(m_database, index);
  }
  void sleepMs(int milliseconds) override { m_process.sleepMs(milliseconds); }
  void waitForThreads(ThreadEndSignal& ended, int milliseconds) override {
    m_process.waitForSearchThreads(ended, milliseconds);
  }
  void reportNotAllStarted(const std::string& startedOfTotal) override {
    m_process.reportError(595, __LINE__, __FILE__, startedOfTotal);
  }
  // Status 1 is neither of the values searchThreadsRunning counts as running, so a thread that
  // never started cannot keep the poll waiting for it.
  void markNotStarted(int index) override { m_search.setThreadStatus(index, 1); }
  void onThreadsStarted() override {
    m_process.onDatabaseStart(m_driver);
    m_process.runWorkWhileSearching();
    // Only a failed allocation is held back; another exception leaves the hook. The later call in
    // iterateDatabasesForChunk has no such guard, so a second failure there reaches its caller.
    try {
      m_search.completeMasterLists();
    } catch (const std::bad_alloc&) {
      // Tried again, and reported, where the lists are first read.
    }
  }
  bool pollStep() override { return m_pollStep(); }
  // The library's body waits for the library program, and the job control
  // must be polled meanwhile.
  bool searchesOnCallingThread() const override {
    return !m_library && m_process.monitorsWithoutWaiting();
  }
  void searchOnCallingThread(const std::function<void()>& betweenEntries) override {
    // This must stay a named local: a temporary would be destroyed before the search on the next
    // line begins.
    const CProcessBase::SearchOnThisThread onThisThread(m_process);
    m_search.searchOnCallingThread(0, betweenEntries);
  }

 private:
  CWorkerProcess& m_process;
  CExeDriver& m_driver;
  DatabaseSearch& m_search;
  int m_database;
  bool m_library;
  std::string m_queryFile;
  std::function<bool()> m_pollStep;
};

}  // namespace

// Status 0 or -1 in one slot is enough for true. With three threads, statuses 1, 1, 0 give true
// and 1, 1, 1 give false.
bool CWorkerProcess::searchThreadsRunning(int threads) const {
  if (m_databaseSearch == nullptr) return false;
  for (int thread = 0; thread < threads; ++thread) {
    const int status = m_databaseSearch->threadStatus(thread);
    if (status == 0 || status == -1) return true;
  }
  return false;
}

bool CWorkerProcess::iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase&,
                                              bool skipSpectralLibraries, bool crosslinkPass) {
  if (m_databaseSearch == nullptr) notBuilt("iterateDatabasesForChunk without a database search");
  // The result is held rather than returned at once, so that the lists are completed after a false
  // result too.
  const bool searched = searchDatabasesOfChunk(driver, skipSpectralLibraries, crosslinkPass);
  // Whatever the databases' threads left of the master lists (no database
  // searched, none started) is made before the lists are read.
  m_databaseSearch->completeMasterLists();
  return searched;
}

// False means that a database got no thread at all. When takeThreadResults refuses, the loop ends
// with true, leaving that database's counts uncollected and the later databases unsearched.
bool CWorkerProcess::searchDatabasesOfChunk(CExeDriver& driver, bool skipSpectralLibraries,
                                            bool crosslinkPass) {
  DatabaseSearch& search = *m_databaseSearch;
  for (int database = 0; database < search.databaseCount(); ++database) {
    const bool library = search.isSpectralLibrary(database);
    if (library && (skipSpectralLibraries || !holdsLibrary(database))) continue;
    // The crosslink pass pairs peptides of the first database only.
    if (crosslinkPass && database >= 1) return true;
    search.selectDatabase(database);
    prepareDatabaseThreads(driver);
    // Read after prepareDatabaseThreads, so a count set there already applies to this database. A
    // count of 0 still gives one thread.
    const int threads = library ? 1 : std::max(1, m_threadCount);
    if (!library) {
      std::int32_t counterStart = -1;
      std::int32_t lastEntry = -1;
      getSequenceRange(counterStart, lastEntry);
      // Stored before the threads start, as they take their entries by advancing this counter and
      // would otherwise go on from the previous database's position.
      storeEntryCounter(counterStart);
      search.openDatabase(threads, entryCounter(), lastEntry);
    } else {
      // A library skips openDatabase, so its slot is marked running here. A finished status left
      // by an earlier database would otherwise make the first poll report the end.
      search.setThreadStatus(0, 0);
    }
    WorkerThreadHooks hooks(*this, driver, search, database, library, m_chunkQueryFile + ".mgf",
                            [this, threads] {
                              // Looked at before the poll: threads that all
                              // stopped for a kill did so after it arrived,
                              // and the poll then sees it, instead of their
                              // end passing for the database's.
                              const bool running = searchThreadsRunning(threads);
                              if (IAsyncRequest* poller = asyncRequest()) {
                                poller->poll(getAsyncPollMode());
                              }
                              monitorSearchThreads();
                              // The answer is the one from before the poll, so threads that end
                              // during the poll are noticed one round later.
                              return running;
                            });
    const DatabaseThreadsOutcome outcome =
        runDatabaseThreads(hooks, {threads, kStartChecks, kSearchThreadSleepMs});
    // Without any thread the database was not searched: a search that
    // passed it over would report a complete result that is not.
    if (outcome == DatabaseThreadsOutcome::kNoThreadStarted) return false;
    if (!takeThreadResults()) return true;
    search.collectDatabaseCounts(database, threads, library);
    afterSearchThreads();
  }
  return true;
}

// The result lists are taken over only after a successful preparation; on false the process keeps
// the pointers it had.
bool CWorkerProcess::prepareChunkSearch(const ChunkSearchSetup& chunk) {
  if (m_databaseSearch == nullptr) notBuilt("prepareChunkSearch without a database search");
  if (!m_databaseSearch->prepareChunk(chunk)) return false;
  m_targetResults = m_databaseSearch->targetResults();
  m_decoyResults = m_databaseSearch->decoyResults();
  m_libraryResults = m_databaseSearch->libraryResults();
  return true;
}

// Without a database search this does nothing, unlike prepareChunkSearch.
void CWorkerProcess::finishChunkSearch(const ChunkSearchSetup& chunk) {
  if (m_databaseSearch != nullptr) m_databaseSearch->finishChunk(chunk);
}

void CWorkerProcess::releaseChunkSearch() {
  if (m_databaseSearch != nullptr) m_databaseSearch->releaseChunk();
}

void CWorkerProcess::getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry) {
  const tessolin::CONTROL_FILE_DB* database = m_jobManager.getDatabaseEntry("");
  const std::int32_t first =
      database != nullptr ? tessolin::loadShared(database->firstNodeEntry) : 0;
  // The threads add 1 before taking an entry: a first entry of 101 stores 100, and the first
  // thread takes 101. Without a database entry the start is -1, so entry 0 comes first.
  counterStart = first - 1;
  lastEntry = -1;
}

}  // namespace korvex
