/*
 * Carries the search process frame from job set-up to its end: the upload, the results file, the
 * wait for search threads and the ways a run is aborted or left. initJob readies the control file
 * and then the results file, whose path the later steps read from the process. Sleep, priority,
 * clock and exit go through the ProcessServices record where it has an entry, else straight to the
 * system. The callbacks set by installGlobalCallbacks tie the error reporter to the current
 * process host, so a fatal message marks the task failed and reaches abortJob. A cluster process
 * takes over a half-prepared search through the second constructor.
 */
#include "nph_korvex/process/process_base.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/process/job_number.h"
#include "nph_korvex/process/search_thread_pool.h"
#include "nph_korvex/process/search_threads.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/jobs/results_file_scrambler.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/process/process_utils.h"

namespace korvex {
namespace {

// Indexed by the pass number that setPasses stores, so the order must stay standard, crosslink,
// error-tolerant, error-tolerant crosslink.
constexpr const char* kPassNames[] = {"standard search", "crosslink search",
                                      "error-tolerant search", "error-tolerant crosslink search"};
constexpr int kFatalFlag = 2;
constexpr int kKilledByAdministrator = 426;

// The first search context of each thread of the iterator array.
class IteratorArrayStatuses : public SearchThreadStatuses {
 public:
  explicit IteratorArrayStatuses(const CSeqIteratorArray& array) : m_array(array) {}
  bool hasSearchContexts() const override {
    // Both counts must be above zero because firstContextStatus asks for modification group 0 of a
    // thread; without a group there is no such context to look at.
    return m_array.threadCount() > 0 && m_array.modGroups() > 0;
  }
  int threadCount() const override { return m_array.threadCount(); }
  int firstContextStatus(int thread) const override {
    const seqIterateExtra* context = m_array.context(thread, 0);
    // A thread without a context counts as stopped: 1 is neither 0 nor -1, so killJob does not
    // wait for it.
    return context != nullptr ? context->status() : 1;
  }

 private:
  const CSeqIteratorArray& m_array;
};

[[noreturn]] void flushAndLeave(int exitCode) {
  // _exit skips the C library's own clean-up, so output still buffered in any stream would be lost
  // without this flush.
  std::fflush(nullptr);
  ::_exit(exitCode);
}

}  // namespace

const char* passName(int pass) {
  if (pass < 0 || pass >= static_cast<int>(std::size(kPassNames))) return "";
  return kPassNames[pass];
}

ProcessServices driverServices(CExeDriver& driver) {
  ProcessServices services;
  // The functions made here hold the driver by reference, so the driver must outlive every process
  // that is given this record.
  services.sleepMs = [&driver](int milliseconds) { driver.sleepMs(milliseconds); };
  services.waitForThreads = [](ThreadEndSignal& ended, int milliseconds) {
    ended.waitFor(milliseconds);
  };
  // The driver keeps the code for whoever asks; the program then leaves
  // without running static destructors under live search threads.
  services.exit = [&driver](int exitCode) {
    driver.setExitCode(exitCode);
    flushAndLeave(exitCode);
  };
  services.applyPriority = [&driver](int level) { return driver.setPriority(level); };
  services.reserveReportsForEnding = [] { tessolin::errorReporter().reserveForEnding(); };
  services.now = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  };
  return services;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) {
  constexpr std::uint64_t kLimit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t length = 0;
  for (const char c : value) {
    // Reading stops at the first character that is no digit: "512 bytes" gives 512, while "-5" or
    // " 512" stops at once with 0 and ends as no length.
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum can never pass the limit 9223372036854775807. With
    // length 922337203685477580 a further digit 7 gives exactly the limit and is taken; with 8 the
    // right side falls to 922337203685477579 and the value is refused.
    if (length > (kLimit - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  if (length == 0) return std::nullopt;
  return length;
}

CProcessBase::CProcessBase(CGlobalContext* context, ProcessServices services)
    : m_context(context), m_services(std::move(services)) {
  m_jobManager.setOptions(m_services.options);
  if (m_services.jobControl != nullptr) {
    m_jobControl = m_services.jobControl;
  } else {
    // The wrapper works on this object's own job manager. It is declared after m_jobManager and so
    // is destroyed before it.
    m_ownJobControl = std::make_unique<JobManagerControl>(m_jobManager);
    m_jobControl = m_ownJobControl.get();
  }
}

// Delegates first, so services and job control come from the new record and not from source. A
// member not named below keeps its default, so state added to the class that must survive the
// change of process needs a line here.
CProcessBase::CProcessBase(CProcessBase& source, ProcessServices services)
    : CProcessBase(source.m_context, std::move(services)) {
  _passNo = source._passNo;
  _passesTotal = source._passesTotal;
  m_threadCount = source.m_threadCount;
  m_largestThreadCount = source.m_largestThreadCount;
  m_subCluster = source.m_subCluster;
  m_presetJobNumber = source.m_presetJobNumber;
  m_controlFile = std::move(source.m_controlFile);
  // The job manager itself is not moved: this object's own one is pointed at the control file just
  // taken over and then given the same task and job number, so that it goes on with the job
  // already begun.
  m_jobManager.setControlFile(m_controlFile.get());
  m_jobManager.setJob(source.m_jobManager.getTaskId(), source.m_jobManager.getJobNumber());
  m_asyncRequest = std::move(source.m_asyncRequest);
  // The poller acts on the process that owns it.
  if (auto* request = dynamic_cast<CAsyncRequest*>(m_asyncRequest.get())) {
    request->setProcess(this);
  }
  // An OwnedPart cannot be default-constructed, because its deleter is a plain function pointer;
  // noPart leaves source with an empty one that frees nothing.
  m_pepProb = std::exchange(source.m_pepProb, noPart<CPepProb>());
  m_percentage = std::exchange(source.m_percentage, noPart<CPercentage>());
  m_startTime = source.m_startTime;
  m_registrationTime = source.m_registrationTime;
  m_inputReadTime = source.m_inputReadTime;
  // Goes through the setter rather than copying the pointer, because killJob needs a status view
  // that belongs to this object; the one in source dies with source.
  setIteratorArray(source.m_iteratorArray);
  m_targetResults = source.m_targetResults;
  m_decoyResults = source.m_decoyResults;
  m_libraryResults = source.m_libraryResults;
  m_seqIterateResults = source.m_seqIterateResults;
  m_sequencesSearched = source.m_sequencesSearched;
  m_residuesSearched = source.m_residuesSearched;
  m_entryCounter = source.loadEntryCounter();
  m_laterChunk = source.m_laterChunk;
  m_chunkEntryTotal = source.m_chunkEntryTotal;
  m_uploadStartOffset = source.m_uploadStartOffset;
  m_fdrSignificanceThreshold = source.m_fdrSignificanceThreshold;
  m_resultsFilePath = source.m_resultsFilePath;
}

CProcessBase::~CProcessBase() = default;

void CProcessBase::notBuilt(const char* operation) {
  throw NotBuiltError(std::string("CProcessBase::") + operation);
}

const tessolin::kx_korvexoptions& CProcessBase::options() const {
  return m_services.options != nullptr ? *m_services.options : tessolin::sharedOptionsSection();
}

std::optional<std::string> CProcessBase::getEnvironmentVariable(const char* name) const {
  const char* value = tessolin::kx_getenv(name);
  // An unset variable and one set to an empty string stay distinct: the first gives nothing, the
  // second an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::FILE* CProcessBase::uploadInput() { return stdin; }

std::unique_ptr<tessolin::CBaseUploadStream> CProcessBase::getUploadStream(
    tessolin::CBaseUploadStreamEvents* events, bool noCopy) {
  std::uint64_t expected = 0;
  // Without the variable the expected length stays 0 and no message is given. A value that cannot
  // be used gives message 270, and if the reporter returns the upload goes on with 0 as well.
  if (const auto contentLength = getEnvironmentVariable("CONTENT_LENGTH")) {
    if (const auto length = parseContentLength(*contentLength)) {
      expected = *length;
    } else {
      reportError(270, __LINE__, __FILE__);
    }
  }

  const EngineOptions& engineOptions = getOptions();
  // The settings count only when they are exactly 1, and noCopy overrides both.
  const bool keepCopy = !noCopy && engineOptions.saveLastQueryAsc == 1;
  const bool keepEveryCopy = !noCopy && engineOptions.saveEveryLastQueryAsc == 1;
  auto stream = std::make_unique<tessolin::CFileUploadStream>(events, keepCopy, keepEveryCopy);
  // The request holds the peak list: its read takes no more threads than
  // the lab gives the peak list's parsing.
  stream->mostReadParts =
      static_cast<std::size_t>(std::max(1, engineOptions.inputFileParsingThreads));

  std::FILE* input = uploadInput();
  // Only the real standard input is switched to binary; a derived class may supply another stream
  // through uploadInput and is then responsible for its mode.
  if (input == stdin) tessolin::setStdinBinary();
  stream->expectedTotal = expected;
  // Before the first read, so that the whole upload is read in large blocks.
  std::setvbuf(input, nullptr, _IOFBF, kUploadBufferSize);
  stream->attachFile(input, false);
  return stream;
}


// Sleeps before it looks, so even a call with tries 0 or 1 waits one second. With tries 3 the
// states are read after one, two and three seconds, and false comes only if a thread is still
// active at the third look.
bool CProcessBase::killJob(int tries) {
  if (m_searchOnThisThread) return true;
  int sleeps = 0;
  while (true) {
    sleepMs(kKillSleepMs);
    ++sleeps;
    // Looked up afresh after each sleep; a search without contexts has nothing to wait for and
    // counts as stopped.
    if (m_threadStatuses == nullptr || !m_threadStatuses->hasSearchContexts()) return true;
    bool running = false;
    for (int thread = 0; thread < m_threadStatuses->threadCount() && !running; ++thread) {
      const int status = m_threadStatuses->firstContextStatus(thread);
      running = status == 0 || status == -1;
    }
    if (!running) return true;
    if (sleeps >= tries) return false;
  }
}

// The argument is the level the caller believes is in force, not the one wanted; the wanted level
// is read from the job entry. If the caller passes 0 and the entry says 5, level 5 is applied and
// 5 returned.
int CProcessBase::setPriority(int priority) {
  const int entryPriority = jobControl().jobPriority();
  if (entryPriority == priority) return entryPriority;
  const bool applied = m_services.applyPriority ? m_services.applyPriority(entryPriority)
                                                : tessolin::setProcessPriority(entryPriority, 0);
  if (!applied) {
    // A raise needs privilege the engine rarely has; the search goes on at
    // the priority it had.
    std::fprintf(stderr, "nph-korvex: job %d: priority %d refused by the system\n",
                 jobControl().jobNumber(), entryPriority);
  }
  // Returned even when the system refused it. A caller that passes this value next time matches
  // the entry and so neither retries nor prints the line again.
  return entryPriority;
}


bool CProcessBase::finishChunkIteration() {
  tessolin::errorReporter().reportRepeatedErrors(jobControl().jobNumber(), __LINE__, __FILE__);
  return true;
}

void CProcessBase::freeResultLists() {
  m_targetFdrData.reset();
  m_decoyFdrData.reset();
}

void CProcessBase::installGlobalCallbacks(bool commandLine, bool batch) {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  // The callback captures only the batch switch and looks the host up on each call, so it holds no
  // pointer to a process that may since have been replaced. Its result 0 follows a started
  // response or a missing host; 1 keeps the message off the answer.
  reporter.setErrorCollectCallback([batch](int fatalFlag) {
    CProcessHost* host = g_processHost.load();
    if (host == nullptr) return 0;
    CProgressReporterBase& progress = host->reporter();
    // After a redirect answer the browser is gone: messages go to the logs.
    if (progress.isQuiet()) return 1;
    if (batch) {
      // A batch answer may still become a redirect: a message printed now
      // would come before the status line.
      if (fatalFlag != kFatalFlag || progress.responseStarted()) return 1;
      progress.startResponse(0, "");
      return 0;
    }
    progress.startResponse(host->taskId(), host->driver().getSessionId());
    return 0;
  });
  // Whatever callback was installed before is kept and runs first, so a second call of
  // installGlobalCallbacks would chain this handler behind itself.
  reporter.setFatalExitCallback([previous = reporter.fatalExitCallback()](int number) {
    if (previous) previous(number);
    CProcessHost* host = g_processHost.load();
    if (host == nullptr) return;
    // A search that has finished keeps its end: its entries and its task
    // already say so (a task reads its state from the entries).
    auto* process = dynamic_cast<CProcessBase*>(host->process());
    // stop must come before abortJob below, which reads the stop's message number back from the
    // same SearchEnd.
    if (process != nullptr && process->searchEnd().stop(number) == SearchEndKind::kFinished) {
      return;
    }
    if (host->taskRecord() != nullptr) {
      host->updateTaskState(tessolin::kTaskFailed, number);
      // The record is dropped once the failure is stored, so a second fatal message cannot
      // overwrite the first one's code.
      host->setTaskRecord(nullptr);
    }
    if (host->process() != nullptr) host->process()->abortJob();
  });
  reporter.enableErrorCounting();
  reporter.setErrorOutputModes(commandLine, batch);
}

void CProcessBase::abortJob() {
  // The reason the stopping message named (a full disk ...), for the job
  // list, which keeps no message's words.
  const int message = m_searchEnd.stopMessage();
  const tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  // The system error belongs to the last message reported, so it is passed on only when that
  // message is the one that stopped the search. If 13 stopped it but 270 was reported last, 0 is
  // passed instead.
  m_jobManager.abortJob(1, message,
                        reporter.lastMessageNumber() == message ? reporter.lastSystemError() : 0);
}

void CProcessBase::abandonJob(int messageNumber) {
  // Uses the installed handler so that a kill takes the same path as a fatal message. With no
  // handler installed only the entries are aborted, and no task state is changed here.
  if (const auto& atFatalExit = tessolin::errorReporter().fatalExitCallback()) {
    atFatalExit(messageNumber);
  } else {
    abortJob();
  }
}

void CProcessBase::tellClientOfKill() {
  tessolin::errorReporter().printEnding<int>(kKilledByAdministrator, jobControl().jobNumber());
}

void CProcessBase::reserveReportsForEnding() {
  if (m_services.reserveReportsForEnding) m_services.reserveReportsForEnding();
}

void CProcessBase::exitProcess(int exitCode) {
  if (m_services.exit) m_services.exit(exitCode);
  // Reached when no exit service was given, and it also keeps the promise of [[noreturn]] should a
  // service return.
  flushAndLeave(exitCode);
}

void CProcessBase::sleepMs(int milliseconds) {
  if (m_services.sleepMs) {
    m_services.sleepMs(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void CProcessBase::doWhileSearching(std::function<void()> work) {
  m_whileSearching.push_back(std::move(work));
}

void CProcessBase::runWorkWhileSearching() {
  // The list is emptied before the first item runs, so work that queues more work does not disturb
  // this loop; the new item waits for the next call.
  for (const auto& work : std::exchange(m_whileSearching, {})) work();
}

void CProcessBase::waitForSearchThreads(ThreadEndSignal& ended, int milliseconds) {
  if (m_services.waitForThreads) {
    m_services.waitForThreads(ended, milliseconds);
  } else if (m_services.sleepMs) {
    // A plain sleep does not look at the signal, so here the full time passes even if a thread
    // ends meanwhile.
    m_services.sleepMs(milliseconds);
  } else {
    ended.waitFor(milliseconds);
  }
}

bool CProcessBase::initJob(std::uint64_t taskId, const std::string& resultsFile) {
  try {
    // A process that took over another's control file finds it here already and, when it is open,
    // goes on with it unchanged.
    if (!m_controlFile) m_controlFile = std::make_unique<tessolin::kx_controlfile>();
    if (!m_controlFile->isOpen()) m_controlFile->open(m_services.options, false, true);
    m_jobManager.setControlFile(m_controlFile.get());
    const std::int32_t* monitorState = m_controlFile->getDatabaseInt(m_subCluster);
    // The state is shared with the monitor service, hence the shared load. A sub-cluster that has
    // no such entry is treated like one whose monitor is not running.
    if (monitorState == nullptr || tessolin::loadShared(*monitorState) != kMonitorRunning) {
      reportError(327, __LINE__, __FILE__, static_cast<int>(m_subCluster));
      return false;
    }
  } catch (const tessolin::CControlFileError& error) {
    const int job = jobControl().jobNumber();
    const std::string text =
        tessolin::reportControlFileError(error, job, static_cast<int>(m_subCluster));
    // This message did not pass through reportError, so the hook is called by hand; otherwise a
    // cluster node would keep no copy for its master.
    onMessageReported(error.messageNumber, job, error.line, error.sourceFile, text);
    return false;
  }
  {
    // Until the process knows its results file's path, an ending could not
    // find the file to remove it.
    const auto making = tessolin::searchEndingGate().enter();
    // Must precede openOutputFile, which takes the name and path from the job manager that this
    // step has set up.
    createResultsFile(taskId, resultsFile);
    openOutputFile();
  }
  return true;
}

void CProcessBase::createResultsFile(std::uint64_t taskId, const std::string& name) {
  // A name here came from "-f": the file there is replaced only by a
  // finished search. A failure leaves no usable path: it ends the run,
  // naming the file asked for rather than the one aside, with the reason
  // when the path is one no file may take (a device, a FIFO, a link ...).
  if (!m_jobManager.createResultsFile(taskId, name, m_presetJobNumber, true) && !name.empty()) {
    const std::string& refusal = m_jobManager.placeRefusal();
    // The messages below carry -1 as job number, because the number is read and published only
    // after this block.
    if (refusal.empty()) {
      tessolin::errorReporter().report(13, -1, __LINE__, __FILE__, name, "w");
    } else {
      tessolin::errorReporter().report(12, -1, __LINE__, __FILE__, name, "writing", refusal);
    }
  }
  const int job = m_jobManager.getJobNumber();
  publishJobNumber(job);
  // The form, parameter and modification checks report with it from now on.
  setSearchMessageJob(job);
  setModificationsJob(job);
}

void CProcessBase::openOutputFile() {
  // The search parameters get the file's name and the process its path; moveResultsIntoPlace has
  // to refresh the same pair.
  getSearchParameters(m_context).resultsFile = m_jobManager.getResultsFileName();
  m_resultsFilePath = m_jobManager.getResultsFilePath();
  // Message 13 (fatal) comes from the writer when the file cannot be opened.
  getOutfile(m_context).open(m_resultsFilePath);
}

bool CProcessBase::moveResultsIntoPlace(std::string& errorText) {
  // On failure nothing here has changed, so name and path still point to where the results were
  // written.
  if (!m_jobManager.moveResultsIntoPlace(errorText)) return false;
  m_resultsFilePath = m_jobManager.getResultsFilePath();
  getSearchParameters(m_context).resultsFile = m_jobManager.getResultsFileName();
  return true;
}

void CProcessBase::reportSegWarnings(bool intensityOff, bool mixtureOff) {
  if (intensityOff) reportError(457, __LINE__, __FILE__);
  if (mixtureOff) reportError(406, __LINE__, __FILE__);
}

void CProcessBase::setResultsUrl(CProgressReporterBase& reporter, std::string sessionId) {
  std::string resultsName = m_resultsFilePath;
  if (getOptions().encryptURL != 0) {
    // Sized for the path plus a terminating zero, so the scrambled name must be no longer than the
    // path; it is read back up to its first zero.
    std::vector<char> scrambled(m_resultsFilePath.size() + 1, '\0');
    tessolin::encryptResultsFileName(m_resultsFilePath.c_str(), scrambled.data(),
                                     tessolin::kScrambleName);
    resultsName = scrambled.data();
  }
  const tessolin::kx_korvexoptions& section = options();
  // The limit itself belongs to the second script: with a switch of 300, a search of 299 spectra
  // gets the first and one of 300 the second.
  const std::string script = m_spectraCount < section.getProteinFamilySwitch()
                                 ? section.getResultsPerlScript()
                                 : section.getResultsPerlScript_2();
  std::string address = script + "?file=" + resultsName;
  // The id comes from the command line and the progress page writes this
  // address into a script: only letters, digits and "_" pass unencoded.
  if (!sessionId.empty()) address += "&sessionID=" + tessolin::urlEncode(sessionId);
  reporter.reportSearchComplete(static_cast<long>(m_sequencesSearched),
                                static_cast<double>(m_residuesSearched), address);
}

void CProcessBase::startPassReport(CProgressReporterBase& reporter) {
  if (_passesTotal > 1) reporter.reportStage(passName(_passNo));
}

void CProcessBase::endPassReport(CProgressReporterBase& reporter) {
  if (_passesTotal > 1) reporter.reportStageComplete(passName(_passNo));
}

void CProcessBase::startSearchThreadsAhead(CExeDriver& driver) {
  const int threads = searchThreadsAhead(driver);
  if (threads == 0) return;
  // The pool is made once and its loan refers to it, so a later call before the pool is taken
  // reuses both.
  if (m_threadsAhead == nullptr) {
    m_threadsAhead = std::make_unique<SearchThreadPool>();
    m_threadsAheadLoan.emplace(*m_threadsAhead);
  }
  // Slots already running are kept: a second call starts only those the
  // first did not (a count that grew, a thread the system refused).
  m_threadsAhead->startAhead(
      threads, [&driver](int index) { return driver.getProcessorForThread(0, index); });
}

// The returned pointer is dropped, which destroys the pool right here.
void CProcessBase::endSearchThreadsAhead() { takeSearchThreadsAhead(); }

std::unique_ptr<SearchThreadPool> CProcessBase::takeSearchThreadsAhead() {
  // The loan ends before the pool changes hands, so nobody borrows threads from a pool the search
  // now owns. Afterwards m_threadsAhead is null, and a later startSearchThreadsAhead makes a new
  // pool.
  m_threadsAheadLoan.reset();
  return std::move(m_threadsAhead);
}

bool CProcessBase::prepareQueries(CProgressReporterBase& reporter) {
  setUpModGroups({});
  // Stands before the parsing so that a refused combination of features does not cost the reading
  // of the whole peak list.
  if (!_checkSearchCombinations()) return false;
  parseUploadFile(reporter);
  return true;
}

void CProcessBase::setIteratorArray(CSeqIteratorArray* array) {
  m_iteratorArray = array;
  // The view refers to the old array, so it is never kept across a change. The last line also
  // replaces a pointer given through setThreadStatuses, which must therefore be set after this
  // call; with a null array killJob finds nothing to wait for.
  m_arrayStatuses.reset();
  if (array != nullptr) m_arrayStatuses = std::make_unique<IteratorArrayStatuses>(*array);
  m_threadStatuses = m_arrayStatuses.get();
}

std::int64_t CProcessBase::now() const {
  if (m_services.now) return m_services.now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace korvex
