// CProcessBase: the search process frame. One process object runs a search:
// it owns the job (job manager and control file), the job-control poller,
// the probability tables and the progress state, holds the current chunk's
// result lists, the commands to run after the search and the counts the
// search makes, and declares the virtual operations through which the
// process host runs a search and through which the cluster classes change
// single steps of it. The virtual operations are declared in the order of
// the process classes' shared table of operations; an operation whose body
// belongs to a part of the search not built yet throws NotBuiltError, so a
// call never passes for a search step that was made.
//
// The frame's own services: job set-up (control file, monitor check,
// results file), the upload over standard input, the address of the results
// report, the reporter's callbacks, the numbered-message path with its hook,
// and the sleep, thread stop, priority and exit through which an
// administrator's request is carried out.
//
// Sleep, exit, priority, clock, the Options section and the job-control
// entries come in a ProcessServices record so that tests can run the poller
// without waiting and observe an exit without ending. In a real run the exit
// flushes the C streams and leaves with _exit: a kill ends the program while
// search threads may still run, and static destructors must not run under
// them (a fatal message, such as the time limit's, ends through the
// reporter, which leaves the same way).
//
// Thread-safety: reportError, the job-control word and the entry counter are
// used from every search thread; the rest runs on the main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/process/after_search.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/process/chunk_loop.h"
#include "nph_korvex/process/database_search.h"
#include "nph_korvex/process/job_control.h"
#include "nph_korvex/process/search_end.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/external_command.h"
#include "tessolin/process/kx_thread.h"
#include "tessolin/process/worker_threads.h"

namespace tessolin {
class kx_controlfile;
class kx_korvexoptions;
}  // namespace tessolin

namespace korvex {

class CExeDriver;
class CProgressReporterBase;
class CSearchParameters;
class CSeqIteratorArray;
class CSeqIterateResults;
// Made by parts of the search that own their types; the frame only holds
// and frees them.
class CPepProb;
class CPercentage;
class CMasterResults;
class CModGroups;
class MSPepSearch;
struct FdrQueryData;
struct NodeUploadList;
struct QueryContext;
class SearchThreadPool;
class ThreadEndSignal;
class UploadParsingHost;
struct SearchContextSettings;
class PassLoopSteps;
struct FdrSearchOutcome;
class FdrQueryDataExtractor;

// An object the frame owns whose type is complete only where it is made:
// the maker hands over the deleter with the pointer.
template <typename T>
using OwnedPart = std::unique_ptr<T, void (*)(T*)>;

template <typename T>
OwnedPart<T> noPart() {
  return OwnedPart<T>(nullptr, [](T*) {});
}

// Thrown by an operation of the frame whose body is not built yet.
class NotBuiltError : public std::logic_error {
 public:
  explicit NotBuiltError(const std::string& operation)
      : std::logic_error(operation + " is not built yet") {}
};

struct ProcessServices {
  std::function<void(int milliseconds)> sleepMs{};
  // The search threads' poll loop's wait: up to milliseconds, less when a
  // search thread ends. Null: sleepMs when given (a test's clock), else the
  // signal's own wait.
  std::function<void(ThreadEndSignal& ended, int milliseconds)> waitForThreads{};
  // Must not return in a real run; a test's throws.
  std::function<void(int exitCode)> exit{};
  // Applies a priority level to the process; false when refused.
  std::function<bool(int level)> applyPriority{};
  // Seconds since 1970.
  std::function<std::int64_t()> now{};
  // The Options section; null: the process's own.
  const tessolin::kx_korvexoptions* options = nullptr;
  // The job-control entries; null: the process's job manager.
  JobControl* jobControl = nullptr;
  // Keeps the numbered messages to the thread that ends the process (see
  // CErrorReporter::reserveForEnding); null: nothing is kept back.
  std::function<void()> reserveReportsForEnding{};
};

// The driver's sleep and priority, the system clock, and the flushing _exit.
ProcessServices driverServices(CExeDriver& driver);

// What the job-control code needs of the search threads' states: each
// thread's first search context status (0 running, -1 not started, other
// values stopped). The sequence iterator array provides it.
class SearchThreadStatuses {
 public:
  virtual ~SearchThreadStatuses() = default;
  virtual bool hasSearchContexts() const = 0;
  virtual int threadCount() const = 0;
  virtual int firstContextStatus(int thread) const = 0;
};

// The expected length of an upload from CONTENT_LENGTH's leading digits;
// nothing for an empty value, a value without leading digits, 0, or one
// beyond 63 bits (which would otherwise wrap into a wrong length).
std::optional<std::uint64_t> parseContentLength(std::string_view value);

// Names of the passes by pass number; "" outside 0..3.
const char* passName(int pass);

class CProcessBase : public SearchProcess {
 public:
  static constexpr int kUploadBufferSize = 65536;
  static constexpr int kKillSleepMs = 1000;
  static constexpr int kMonitorRunning = 18;

  explicit CProcessBase(CGlobalContext* context, ProcessServices services = {});
  // Takes over source's control file, poller, probability and progress
  // objects (source keeps none of them) and copies its job and search
  // state; everything else starts empty. Used when the driver puts a
  // cluster process in place of the standalone one.
  CProcessBase(CProcessBase& source, ProcessServices services);
  CProcessBase(const CProcessBase&) = delete;
  CProcessBase& operator=(const CProcessBase&) = delete;

  // ---- the virtual operations, in the order of the shared table ----
  ~CProcessBase() override;
  bool receiveJob() override { return true; }
  std::optional<std::string> getEnvironmentVariable(const char* name) const override;
  // The results-file path.
  std::string getResultsFileName() const override { return m_resultsFilePath; }
  // Standard input with the length CONTENT_LENGTH announces (message 270 for
  // none that makes sense). noCopy stops the copies of the raw upload that
  // SaveLastQueryAsc and SaveEveryLastQueryAsc ask for.
  std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(
      tessolin::CBaseUploadStreamEvents* events, bool noCopy) override;
  bool reportsCompletion() const override { return true; }
  virtual bool validatesReadChunk() const { return true; }
  virtual bool keepsUploadFile() const { return true; }
  virtual bool hasUploadedData();
  virtual std::string getChunkFileName();
  // The base runs on sub-cluster 0; the cluster classes keep the number.
  void setSubCluster(int /*subCluster*/) override {}
  virtual void waitForSubCluster(CProgressReporterBase& /*reporter*/) {}
  bool checkErrorTolerantSettings() override;
  // Sleeps a second at a time, at most tries times, until no search thread
  // is running or waiting to start; true when none is. At once while the
  // search runs on the calling thread: nothing else is left to stop.
  virtual bool killJob(int tries);
  // Marks the current database's search as running on this thread (the one
  // that polls the job control) for as long as it lives.
  class SearchOnThisThread {
   public:
    explicit SearchOnThisThread(CProcessBase& process) : m_process(process) {
      m_process.m_searchOnThisThread = true;
    }
    ~SearchOnThisThread() { m_process.m_searchOnThisThread = false; }
    SearchOnThisThread(const SearchOnThisThread&) = delete;
    SearchOnThisThread& operator=(const SearchOnThisThread&) = delete;

   private:
    CProcessBase& m_process;
  };
  // Nothing in a standalone process; a cluster master passes them on.
  virtual void pauseJob() {}
  virtual void resumeJob() {}
  // Applies the job entry's priority when it differs from priority; returns
  // the job entry's priority.
  virtual int setPriority(int priority);
  // Marks the job's entries that have not finished aborted, with the cause
  // of the search's stop.
  void abortJob() override;
  // Ends the job as a fatal message would at the exit, without the message:
  // the task failed with messageNumber as its code, the entries aborted, the
  // search's files removed. For a kill and a termination signal.
  void abandonJob(int messageNumber);
  // A kill's message (426) to a command-line client, which never sees the
  // logged message and would otherwise take the end for a crash.
  void tellClientOfKill();
  // From now on only the calling thread's messages are output: the stop it
  // carries out is the search's end.
  void reserveReportsForEnding();
  void setMonitorTestRun(bool testRun) override { m_jobManager.setMonitorTestRun(testRun); }
  void storeFormForNodes() override {}
  virtual void setUpModGroups(const std::vector<int>& groups);
  virtual void parseUploadFile(CProgressReporterBase& reporter);
  // Parses the upload through parsingHost; the node input files it wrote
  // (a cluster master's), with where each node's queries begin.
  std::vector<std::string> parseUploadWith(UploadParsingHost& parsingHost,
                                           std::vector<std::uint64_t>& nodeOffsets);
  // The passes of the search; false when a pass's registration or chunk
  // loop failed. priorityCap: the user's highest priority.
  virtual bool _iteratePasses(CExeDriver& driver, CProgressReporterBase& reporter,
                              int priorityCap);
  // The chunks of one pass; firstChunk: the first chunk of the first pass
  // is already in the query array.
  virtual bool _iterateChunks(CExeDriver& driver, CProgressReporterBase& reporter,
                              bool firstChunk);
  // Reads one chunk of queries into the query array.
  virtual bool _readChunkFile(const std::string& fileName, bool firstChunk, bool errorTolerant);
  virtual bool initProgress();
  virtual bool isSplitByQuery() const { return false; }
  // Sums up the messages that passed their repeat limit.
  virtual bool finishChunkIteration();
  virtual void onDatabaseStart(CExeDriver& /*driver*/) {}
  // The main thread's job-control poll mode.
  virtual int getAsyncPollMode() const { return CAsyncRequest::kMainThreadMode; }
  // A cluster node keeps the copy for its master. Called from any thread.
  virtual void onMessageReported(int /*number*/, int /*job*/, int /*line*/,
                                 const std::string& /*sourceFile*/, const std::string& /*text*/) {}
  // Notes what the search fell short of (SearchShortfalls) for its results
  // file and job entry; a cluster node also keeps it for its master, with
  // messageNumber, the message that reported it. Called from any thread.
  virtual void noteShortfall(tessolin::SearchShortfall kind, int messageNumber,
                             const std::string& sentence);
  // Frees the target and decoy FDR data.
  virtual void freeResultLists();
  // Frees the chunk's queries, on the search's threads where they can be
  // had: each owns many small blocks (peaks, ions, titles) that the workers
  // which read the chunk made.
  void freeChunkQueries();
  // Between two chunks of a pass: counts the chunk's queries into those of
  // the chunks before, then frees them on this thread alone.
  void leaveChunkQueries();
  virtual bool prepareFdrQueryData(bool flag);
  // The reporter's collect and fatal-exit callbacks, its counting and its
  // run-mode switches.
  void installGlobalCallbacks(bool commandLine, bool batch) override;
  [[noreturn]] virtual void exitProcess(int exitCode);
  virtual void sleepMs(int milliseconds);
  void waitForSearchThreads(ThreadEndSignal& ended, int milliseconds);
  // Work of the main thread that need not stand between two rounds (the
  // last chunk's file deleted): kept until the next round's search threads
  // run, while this thread only watches them, and done then
  // (runWorkWhileSearching), or when the chunk loop ends. Nothing that
  // holds memory the next chunk's reading would add to, nothing that
  // throws: it may run in a destructor.
  void doWhileSearching(std::function<void()> work);
  void runWorkWhileSearching();
  // Fixes the job number and creates the results file.
  virtual void createResultsFile(std::uint64_t taskId, const std::string& name);
  // Stores the results-file name and path and opens the results writer's
  // main file (message 13, fatal, when it cannot).
  virtual void openOutputFile();
  // A results file named by "-f" goes to its place, and the process and its
  // parameters follow it there; false, with the reason appended to
  // errorText, when it could not be moved.
  bool moveResultsIntoPlace(std::string& errorText);
  virtual bool choosePasses(bool errorTolerant, bool entryListGiven, bool& automatic,
                            bool& manual);
  // Messages 457 and 406 (warnings).
  virtual void reportSegWarnings(bool intensityOff, bool mixtureOff);
  // Hands the progress page the address of the results report.
  virtual void setResultsUrl(CProgressReporterBase& reporter, std::string sessionId);
  virtual void resetPassFlags();
  virtual const std::vector<int>* getNodeModGroups() const { return nullptr; }
  virtual bool prepareErrorTolerantProteins(bool /*flag*/) { return false; }
  // Stage lines for the current pass; silent in a one-pass search.
  virtual void startPassReport(CProgressReporterBase& reporter);
  virtual void endPassReport(CProgressReporterBase& reporter);
  virtual void finishNodeJob(bool /*lastChunkLoopResult*/) {}
  virtual bool runChunkOnMaster(CExeDriver& /*driver*/, CProgressReporterBase& /*reporter*/,
                                bool /*firstPass*/, bool& /*result*/) {
    return false;
  }
  virtual int* getThreadCountAddress() { return &m_largestThreadCount; }
  virtual int getNumberOfThreads(CExeDriver& driver) = 0;
  virtual void markLastChunk(CExeDriver& driver);
  virtual void setNodeThreadCount() {}
  virtual bool isWorker() const { return false; }
  virtual void startNodeService() {}
  // After the chunk's preparation, before its search: output that can be
  // made beside the search.
  virtual void startOutputBesideSearch() {}
  virtual bool iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase& reporter,
                                        bool skipSpectralLibraries, bool crosslinkPass) = 0;
  virtual int afterDatabases() { return 0; }
  virtual bool shouldPostProcessResults() const { return true; }
  // Whether iterateDatabasesForChunk's threads make the contexts' lists as
  // they begin, so that the chunk's set-up leaves them to it.
  virtual bool searchThreadsMakeTheirLists() const { return false; }
  virtual bool mergesResultsLocally() const { return true; }
  virtual bool finaliseChunk() = 0;
  virtual void collectNodeCounts() {}
  virtual bool computesFdrLocally() const { return true; }

  // ---- the rest of what the driver calls ----
  CGlobalContext* context() const override { return m_context; }
  void setStartTime(std::int64_t seconds) override { m_startTime = seconds; }
  void setUploadEndTime(std::int64_t seconds) override { m_inputReadTime = seconds; }
  bool parseNodeArguments(const std::vector<std::string>& /*arguments*/) override { return true; }
  // Opens the control file, checks that the monitor service runs for the
  // sub-cluster (327 otherwise), then creates and opens the results file.
  // False when a failure was reported and the reporter let the call return.
  bool initJob(std::uint64_t taskId, const std::string& resultsFile) override;
  int jobNumber() const override { return jobControl().jobNumber(); }
  bool collectsInstruments() const override { return true; }
  bool requiresSearchData() const override { return true; }
  int subCluster() const override { return m_subCluster; }
  // Modification groups, the check of feature combinations and the peak
  // lists parsed into queries.
  bool prepareQueries(CProgressReporterBase& reporter) override;
  void startSearchThreadsAhead(CExeDriver& driver) override;
  void endSearchThreadsAhead() override;
  // The threads started ahead, for the search to keep (null: none were).
  std::unique_ptr<SearchThreadPool> takeSearchThreadsAhead();
  // Refuses the search features a crosslink search cannot combine.
  bool _checkSearchCombinations();

  // ---- steps of the pass and chunk loops ----
  // Registers the job on the search's databases, refuses more searches than
  // MaxConcurrentSearches (51) and fixes the job's priority.
  bool _registerJobAndDatabases(int priorityCap);
  bool registerSpectralLibraries(CSearchParameters& parameters);
  void _selectDatabase(int index);
  // In an error-tolerant pass: semi-specific cleavage, one more missed
  // cleavage (at most 9).
  void _adjustForErrorTolerantPass();
  // Entries per database, thread counts, the crosslink protein limit (619)
  // and the fingerprint mixture thresholds of a pass.
  bool initChunkIteration(CExeDriver& driver, std::vector<std::uint64_t>& entries,
                          bool thresholds);
  // The chunk's modes, query preparation and scoring tables.
  void _prepareSearchChunk();
  // Searches the chunk over every database and writes it; false when it
  // could not be searched (reported).
  bool _doChunk(CExeDriver& driver, CProgressReporterBase& reporter);
  // Pass 0 of a decoy search: fresh, empty target and decoy FDR data.
  void makeFdrQueryData();
  // The crosslink pass's candidate pairs into the iterator array: none,
  // after message 611, when the candidates exceed limit or their pairs
  // exceed 2^31 - 1.
  void setCrosslinkPairs(CSeqIteratorArray& array, std::uint64_t limit);
  // Runs the configured commands after the search; returns when every
  // started one has ended.
  void _execAfterSearch(CProgressReporterBase& reporter);
  // What decides whether rescoring may run after this search.
  PercolatorFacts percolatorFacts() const;
  // Before the results file is completed: notes (SearchShortfalls) that the
  // rescoring the configuration asks for will not run, and why.
  void noteRescoringShortfall();
  // After the commands: each rescoring asked for that the search let run
  // and that did not complete, noted as a shortfall; the sentences noted.
  std::vector<std::string> _noteRescoringNotCompleted(
      const std::vector<AfterSearchCommand>& configured,
      const std::vector<std::string>& percolatorFiles, AfterSearchEvents& events);
  // Shortfalls met after the results file was written go into it too.
  void _addShortfallsToResultsFile(const std::vector<std::string>& sentences);

  // Reports a numbered message with the job number, then hands a copy to
  // onMessageReported (the form without message arguments does not).
  template <typename... Args>
  void reportError(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number, int line,
                   const char* sourceFile, const Args&... args) {
    const int job = jobControl().jobNumber();
    const std::string text =
        tessolin::errorReporter().report<Args...>(number, job, line, sourceFile, args...);
    if constexpr (sizeof...(Args) > 0) {
      onMessageReported(number.value(), job, line, sourceFile, text);
    }
  }

  // ---- state the search sets and reads ----
  JobControl& jobControl() const { return *m_jobControl; }
  // How the search ends: finished or stopped, decided once.
  SearchEnd& searchEnd() { return m_searchEnd; }
  tessolin::CJobManager& jobManager() { return m_jobManager; }
  tessolin::kx_controlfile* controlFile() const { return m_controlFile.get(); }
  IAsyncRequest* asyncRequest() const { return m_asyncRequest.get(); }
  void setAsyncRequest(std::unique_ptr<IAsyncRequest> request) {
    m_asyncRequest = std::move(request);
  }
  CPepProb* pepProb() const { return m_pepProb.get(); }
  void setPepProb(OwnedPart<CPepProb> pepProb) { m_pepProb = std::move(pepProb); }
  CPercentage* percentage() const { return m_percentage.get(); }
  void setPercentage(OwnedPart<CPercentage> percentage) { m_percentage = std::move(percentage); }
  std::int64_t now() const;
  std::int64_t startTime() const { return m_startTime; }
  std::int64_t inputReadTime() const { return m_inputReadTime; }
  std::int64_t registrationTime() const { return m_registrationTime; }
  void setRegistrationTime(std::int64_t seconds) { m_registrationTime = seconds; }

  int passNo() const { return _passNo; }
  int passesTotal() const { return _passesTotal; }
  // pass: 0 standard, 1 crosslink, 2 error-tolerant, 3 error-tolerant
  // crosslink.
  void setPasses(int pass, int passCount) {
    _passNo = pass;
    _passesTotal = passCount;
  }
  int threadCount() const { return m_threadCount; }
  int largestThreadCount() const { return m_largestThreadCount; }
  int presetJobNumber() const { return m_presetJobNumber; }
  void setPresetJobNumber(int job) { m_presetJobNumber = job; }

  // The steps of the loops; a test puts doubles in place of the neighbours
  // a step reaches.
  virtual std::unique_ptr<PassLoopSteps> makePassSteps(CExeDriver& driver,
                                                       CProgressReporterBase& reporter,
                                                       int priorityCap);
  virtual std::unique_ptr<ChunkLoopSteps> makeChunkSteps(
      CExeDriver& driver, CProgressReporterBase& reporter,
      const std::vector<std::uint64_t>& entriesPerDatabase);
  // Around the database step of a chunk: the search side's per-chunk inputs
  // and master lists, and their merge. The base has none.
  virtual bool prepareChunkSearch(const ChunkSearchSetup& /*chunk*/) { return true; }
  virtual void finishChunkSearch(const ChunkSearchSetup& /*chunk*/) {}
  // Between two chunks of a pass, once the first one's results were
  // written: frees what its search left behind. The base has nothing.
  virtual void releaseChunkSearch() {}
  // How many threads the passes' first database step will want of the
  // search's thread pool, so that the pool may start them before it: 0
  // when that is not known here (the base knows none).
  virtual int searchThreadsAhead(CExeDriver& /*driver*/) { return 0; }

  // The running search's iterator array (not owned); its first contexts'
  // statuses are what killJob waits on.
  void setIteratorArray(CSeqIteratorArray* array);
  CSeqIteratorArray* iteratorArray() const { return m_iteratorArray; }
  // The running search's threads (not owned); without one, each database
  // step starts threads of its own.
  void setSearchThreadPool(SearchThreadPool* pool) { m_searchThreadPool = pool; }
  SearchThreadPool* searchThreadPool() const { return m_searchThreadPool; }
  // In place of the iterator array's statuses (tests, cluster master).
  void setThreadStatuses(const SearchThreadStatuses* statuses) { m_threadStatuses = statuses; }

  // The counter the search threads of a database take entries from: the
  // last entry handed out. Threads advance it with an atomic add.
  std::int32_t* entryCounter() { return &m_entryCounter; }
  std::int32_t loadEntryCounter() const {
    return std::atomic_ref<const std::int32_t>(m_entryCounter).load();
  }
  void storeEntryCounter(std::int32_t value) {
    std::atomic_ref<std::int32_t>(m_entryCounter).store(value);
  }

  const std::string& getResultsFilePath() const { return m_resultsFilePath; }
  void setResultsFilePath(std::string path) { m_resultsFilePath = std::move(path); }
  void setSpectraCount(int count) { m_spectraCount = count; }
  void setSearchedCounts(std::uint32_t sequences, std::int64_t residues) {
    m_sequencesSearched = sequences;
    m_residuesSearched = residues;
  }
  std::uint32_t sequencesSearched() const { return m_sequencesSearched; }
  std::int64_t residuesSearched() const { return m_residuesSearched; }
  bool laterChunk() const { return m_laterChunk; }
  void setLaterChunk(bool later) { m_laterChunk = later; }
  std::uint64_t chunkEntryTotal() const { return m_chunkEntryTotal; }
  void setChunkEntryTotal(std::uint64_t total) { m_chunkEntryTotal = total; }
  std::int64_t uploadStartOffset() const { return m_uploadStartOffset; }
  void setUploadStartOffset(std::int64_t offset) { m_uploadStartOffset = offset; }
  double fdrSignificanceThreshold() const { return m_fdrSignificanceThreshold; }
  void setFdrSignificanceThreshold(double threshold) { m_fdrSignificanceThreshold = threshold; }
  std::vector<std::unique_ptr<tessolin::CExternalCommand>>& afterSearchCommands() {
    return m_afterSearchCommands;
  }
  std::vector<std::pair<std::string, std::int32_t>>& crosslinkMassLines() {
    return m_crosslinkMassLines;
  }
  // The titles derived from the crosslinkers, each with its crosslinker's
  // number (filled by the crosslink set-up).
  std::map<std::string, int>& crosslinkNames() { return m_crosslinkNames; }
  // The chunk bookkeeping of the query array and the last-chunk flag that
  // markLastChunk sets before each chunk is searched.
  ChunkState& chunkState() { return m_chunks; }
  bool moreChunksFollow() const { return m_moreChunksFollow; }
  // Set when the search has too few entries for Percolator.
  bool percolatorSwitchedOff() const { return m_percolatorOff; }
  // Where chunks are read into; _readChunkFile needs one.
  void setQueryContext(QueryContext* context) { m_queryContext = context; }
  QueryContext* queryContext() const { return m_queryContext; }
  // The search contexts' settings for the iterator array that runSearch
  // makes (not owned); without them runSearch fills its own from the search
  // parameters.
  void setSearchContextSettings(const SearchContextSettings* settings) {
    m_searchContextSettings = settings;
  }
  const SearchContextSettings* searchContextSettings() const { return m_searchContextSettings; }
  // The chunk's master lists (null outside a chunk's search).
  CMasterResults* targetResults() const { return m_targetResults; }
  CMasterResults* decoyResults() const { return m_decoyResults; }
  void clearChunkResults() {
    m_targetResults = m_decoyResults = m_libraryResults = nullptr;
    m_seqIterateResults = nullptr;
  }
  FdrQueryData* targetFdrData() const { return m_targetFdrData.get(); }
  FdrQueryData* decoyFdrData() const { return m_decoyFdrData.get(); }
  // The threshold search prepareFdrQueryData asks (tests); default the
  // results reader's.
  using FdrSearch = std::function<FdrSearchOutcome(FdrQueryDataExtractor&, double)>;
  void setFdrThresholdSearch(FdrSearch search) { m_fdrSearch = std::move(search); }
  // The crosslinking method's linked proteins, (database, accession), and
  // its MaxProteins.
  void setCrosslinkProteins(std::vector<std::pair<std::string, std::string>> linked,
                            std::uint64_t maxProteins) {
    m_linkedProteins = std::move(linked);
    m_maxCrosslinkProteins = maxProteins;
  }
  const std::vector<std::pair<std::string, std::string>>& crosslinkProteins() const {
    return m_linkedProteins;
  }
  // The switch that has the Percolator feature file written during the
  // search; every pass loop starts with it cleared.
  bool percolatorFeaturesDuringSearch() const { return m_percolatorFeaturesDuringSearch; }
  void setPercolatorFeaturesDuringSearch(bool on) { m_percolatorFeaturesDuringSearch = on; }
  // The priority the last registration stored in the job's entries.
  int registeredPriority() const { return m_registeredPriority; }
  // The spectral-library driver (null until a job registration made it).
  MSPepSearch* spectralLibraryDriver() const { return m_spectralLibraryDriver.get(); }

  // What a job registration reads of the control file, in one place so a
  // test can answer without one.
  struct DatabaseRecordFacts {
    std::int32_t entries = 0;
    std::int32_t tooLong = 0;
    // Where the database's per-taxonomy entry counts are.
    std::string statisticsFile;
  };
  struct RegistrationHooks {
    // Registers the job; false when refused (reported).
    std::function<bool(const std::vector<std::string>& databases, const std::string& searchType)>
        registerJob{};
    std::function<int()> runningJobs{};
    std::function<DatabaseRecordFacts(const std::string& database)> databaseFacts{};
  };
  void setRegistrationHooks(RegistrationHooks hooks) { m_registrationHooks = std::move(hooks); }

  // The tables the chunk preparation builds for the scoring.
  struct ChunkTables {
    double peptideScoreScale = 0;
    std::vector<double> peptideScores;
    bool noRefinement = false;
    int searchMode = 1;
  };
  const ChunkTables& chunkTables() const { return m_chunkTables; }
  // The fingerprint mixture search's two thresholds: 10 log10(20 N) and
  // 10 log10(N) for the pass's N entries.
  const std::array<double, 2>& mixtureThresholds() const { return m_mixtureThresholds; }
  const tessolin::CpuTimes& cpuTimes() const { return m_cpuTimes; }
  tessolin::CpuTimes& cpuTimes() { return m_cpuTimes; }

 protected:
  // Where the upload comes from: standard input.
  virtual std::FILE* uploadInput();
  const tessolin::kx_korvexoptions& options() const;
  void setThreadCount(int count) { m_threadCount = count; }
  void setLargestThreadCount(int count) { m_largestThreadCount = count; }
  void setSubClusterNumber(int subCluster) { m_subCluster = subCluster; }
  int countRunningJobs() const;
  DatabaseRecordFacts databaseFacts(const std::string& name) const;
  // Whether the database's compiled files hold taxonomy ids (t00 and x00);
  // true when its record is not known here.
  bool compiledWithTaxonomy(const std::string& name) const;
  // Message 251 for each database whose taxonomy choice its compiled files
  // cannot serve; its entries are then all searched, and counted.
  void ignoreTaxonomyOfUncompiled(CSearchParameters& parameters);
  std::vector<std::uint64_t> entriesPerDatabase();
  // The thread setting search threads follow for the database (-1: every
  // processor the run may use).
  virtual int databaseThreadSetting(int database);
  // How many search threads the database is searched with. The rows of
  // result lists are made for the largest of these over the databases,
  // so the rows and the threads must come from this one count.
  int searchThreadsFor(CExeDriver& driver, int database);
  // Throws NotBuiltError for the named operation.
  [[noreturn]] static void notBuilt(const char* operation);

  // Members in the order the process classes share.
  CGlobalContext* m_context;
  std::int32_t _passNo = 0;
  std::int32_t _passesTotal = 1;
  std::int32_t m_threadCount = 1;
  std::int32_t m_largestThreadCount = 1;
  std::int32_t m_subCluster = 0;
  std::int32_t m_presetJobNumber = 0;
  tessolin::CJobManager m_jobManager{0};
  std::unique_ptr<tessolin::kx_controlfile> m_controlFile;
  std::unique_ptr<IAsyncRequest> m_asyncRequest;
  OwnedPart<CPepProb> m_pepProb = noPart<CPepProb>();
  OwnedPart<CPercentage> m_percentage = noPart<CPercentage>();
  std::int64_t m_startTime = 0;
  std::int64_t m_registrationTime = 0;
  std::int64_t m_inputReadTime = 0;
  tessolin::CpuTimes m_cpuTimes;
  CSeqIteratorArray* m_iteratorArray = nullptr;
  SearchThreadPool* m_searchThreadPool = nullptr;
  // Lent while the steps before the search run; the loan ends first.
  std::unique_ptr<SearchThreadPool> m_threadsAhead;
  std::optional<tessolin::WorkerThreadLoan> m_threadsAheadLoan;
  std::vector<std::function<void()>> m_whileSearching;
  CMasterResults* m_targetResults = nullptr;
  CMasterResults* m_decoyResults = nullptr;
  CMasterResults* m_libraryResults = nullptr;
  CSeqIterateResults* m_seqIterateResults = nullptr;
  std::uint32_t m_sequencesSearched = 0;
  std::int64_t m_residuesSearched = 0;
  alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t m_entryCounter = -1;
  bool m_laterChunk = false;
  std::vector<std::unique_ptr<tessolin::CExternalCommand>> m_afterSearchCommands;
  OwnedPart<MSPepSearch> m_spectralLibraryDriver = noPart<MSPepSearch>();
  std::uint64_t m_chunkEntryTotal = 1;
  std::vector<std::pair<std::string, std::int32_t>> m_crosslinkMassLines;
  std::map<std::string, int> m_crosslinkNames;
  OwnedPart<NodeUploadList> m_nodeUploads = noPart<NodeUploadList>();
  std::int64_t m_uploadStartOffset = 0;
  OwnedPart<FdrQueryData> m_targetFdrData = noPart<FdrQueryData>();
  OwnedPart<FdrQueryData> m_decoyFdrData = noPart<FdrQueryData>();
  double m_fdrSignificanceThreshold = 0.05;
  ChunkState m_chunks;
  bool m_moreChunksFollow = true;
  bool m_percolatorOff = false;
  QueryContext* m_queryContext = nullptr;
  const SearchContextSettings* m_searchContextSettings = nullptr;
  FdrSearch m_fdrSearch;
  std::vector<std::pair<std::string, std::string>> m_linkedProteins;
  std::uint64_t m_maxCrosslinkProteins = UINT64_MAX;
  bool m_percolatorFeaturesDuringSearch = false;
  int m_registeredPriority = 0;
  RegistrationHooks m_registrationHooks;
  ChunkTables m_chunkTables;
  std::array<double, 2> m_mixtureThresholds{};

 private:
  ProcessServices m_services;
  std::unique_ptr<JobManagerControl> m_ownJobControl;
  JobControl* m_jobControl;
  std::unique_ptr<SearchThreadStatuses> m_arrayStatuses;
  const SearchThreadStatuses* m_threadStatuses = nullptr;
  bool m_searchOnThisThread = false;
  std::string m_resultsFilePath;
  int m_spectraCount = 0;
  SearchEnd m_searchEnd;
};

}  // namespace korvex
