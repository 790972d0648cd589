/*
 * Takes a search through a chain of steps that answer true to go on and false to stop; run turns a
 * stop into the driver's exit and returns its code. The driver brings in the command line and
 * configuration, the process object receives the job, and the neighbours store the upload and
 * parse the form. What the form says lands in the search parameters kept for the driver's context,
 * which the later checks and the task updates read. setProcess must have been called before run,
 * and without setNeighbours no search takes place.
 */
#include "nph_korvex/driver/process_host.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <system_error>

#include "kxparser/common/kx_errs.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/driver/startup_neighbours.h"
#include "platform/termination_signals.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

std::atomic<CProcessHost*> g_processHost{nullptr};

namespace {

constexpr int kTraceProcessHostPrepare = 0x60000;
constexpr int kTraceProcessHostComplete = 0x60010;
constexpr int kCannotCreateThread = 333;
constexpr int kOutOfMemoryExitCode = 255;

// Indexes into the parameters' optionOverride array. prepareSearchForm uses them to pair a given
// value with its check, so the numbers must agree with the array's layout.
enum OverrideSlot { kVarMods = 0, kModifiedSites = 1, kArrangements = 2, kDecharge = 3 };

// A rejected mass as messages 133 and 134 show it: truncated toward zero, held
// at the ends of the integer range beyond them (1e308, inf), 0 for a non-number.
// Any number reaches here from a peak list, so no cast may be undefined.
long long shownMass(double mass) {
  using Limits = std::numeric_limits<long long>;
  // A little under 2^63 (about 9.223e18), so whatever passes both bounds fits the cast. A mass of
  // 9.21e18 is therefore already shown as the maximum, while 1234.9 gives 1234 and -0.5 gives 0.
  constexpr double kEnd = 9.2e18;
  if (std::isnan(mass)) return 0;
  if (mass >= kEnd) return Limits::max();
  if (mass <= -kEnd) return Limits::min();
  return static_cast<long long>(mass);
}

}  // namespace

void installOutOfMemoryHandler() { std::set_new_handler(tessolin::outOfMemoryHandler); }

void endForUnavailableThread(int systemError) {
  // Threads can be refused before a host is published or before it has a process, so both are
  // checked and the job number falls back to -1.
  CProcessHost* host = g_processHost.load();
  const SearchProcess* process = host != nullptr ? host->process() : nullptr;
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  reporter.reportEnding<std::string>(
      kCannotCreateThread, process != nullptr ? process->jobNumber() : -1, __LINE__, __FILE__,
      tessolin::kx_errs::systemErrorText(static_cast<unsigned>(systemError)));
  // Also where a step had held back the exit on fatal messages.
  reporter.exitOnFatal();
}

int runEndingOnUnavailableResources(CProcessHost& host) {
  try {
    return host.run();
  } catch (const std::bad_alloc&) {
    tessolin::outOfMemoryHandler();
  } catch (const std::system_error& error) {
    // A thread the system would not give (std::thread's only failures).
    const std::error_code code = error.code();
    // Only these two codes mean that the system lacked a resource. Anything else, such as an error
    // from another library call, goes on to the caller unchanged.
    if (code != std::errc::resource_unavailable_try_again && code != std::errc::not_enough_memory) {
      throw;
    }
    endForUnavailableThread(code.value());
  }
  // Another thread has reported the lack and is ending the process.
  return kOutOfMemoryExitCode;
}

CProcessHost::CProcessHost(std::unique_ptr<CExeDriver> driver,
                           std::unique_ptr<CProgressReporterBase> reporter, int maxExecutionSeconds,
                           int highestPriority)
    : m_maxExecutionSeconds(maxExecutionSeconds),
      m_highestPriority(highestPriority),
      m_driver(std::move(driver)),
      m_reporter(std::move(reporter)) {}

CProcessHost::~CProcessHost() {
  // The process goes first so that its destructor can still reach the reporter, the session and
  // the driver; the driver goes last because the others may be used through it until then.
  m_process.reset();
  m_reporter.reset();
  m_session.reset();
  m_task.reset();
  m_driver.reset();
  CProcessHost* self = this;
  // Clears the pointer only if it still names this host, so another host published meanwhile
  // stays. If the driver's context has stored null already, the exchange fails and changes
  // nothing. A failed exchange writes the value it found into its first argument, hence the local
  // copy of this.
  g_processHost.compare_exchange_strong(self, nullptr);
}

void CProcessHost::setTaskRecord(std::unique_ptr<tessolin::kx_uniquetask> task) {
  m_task = std::move(task);
}

void CProcessHost::setSession(std::unique_ptr<tessolin::kx_session> session) {
  m_session = std::move(session);
}

// The pointer is shared with the driver and not owned here, so the neighbours must outlive both
// uses of it.
void CProcessHost::setNeighbours(StartupNeighbours* neighbours) {
  m_neighbours = neighbours;
  m_driver->setNeighbours(neighbours);
}

std::int64_t CProcessHost::now() const {
  return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

std::uint64_t CProcessHost::taskId() const { return m_task ? m_task->getTaskId() : 0; }

int CProcessHost::run() {
  // The first step to answer false skips the rest and the search. A hand-over in relaunchIfNeeded
  // also answers false, so the parent leaves through exitProcess with whatever code the driver
  // holds. Missing neighbours count as a failed search: a driver code of 0 becomes 1, while a code
  // already set, say 3, is kept.
  if (prepareProcess() && showAdvert() && leaveTheRequest() && relaunchIfNeeded()) {
    if (m_neighbours != nullptr &&
        m_neighbours->runSearch(*m_process, *m_driver, *m_reporter, taskId(), m_maxExecutionSeconds,
                                m_highestPriority)) {
      // Comes before setTaskComplete, which drops the task record and frees the run's data.
      if (m_process->reportsCompletion()) m_driver->writeSuccessFile();
      setTaskComplete();
      return 0;
    }
    // A search that failed without ending the process must not read as a
    // success.
    if (m_driver->getExitCode() == 0) m_driver->setExitCode(1);
  }
  m_driver->exitProcess();
  return m_driver->getExitCode();
}

bool CProcessHost::prepareProcess() {
  m_process->setStartTime(now());
  if (!m_driver->parseCommandLine(m_process, m_reporter)) return false;
  if (!m_driver->configure(m_process, m_reporter, m_session, m_task)) return false;
  // A search that a termination signal would end without its clean-up
  // does not start; only now can the client be told so in its own form.
  if (const int error = platform::terminationWatchFailure(); error != 0) {
    endForUnavailableThread(error);
  }
  m_driver->outliveTheRequestsOutput();

  EngineOptions& options = getOptions();
  // One setting overrides three: with 8, parsing, chunk reading and chunk preparation get 8
  // threads apiece and parsing moves to the nodes. With 0 or less the configured values stand.
  if (options.korvexFileProcessingThreads >= 1) {
    options.inputFileParsingThreads = options.korvexFileProcessingThreads;
    options.chunkReadingThreads = options.korvexFileProcessingThreads;
    options.chunkPreparationThreads = options.korvexFileProcessingThreads;
    options.transferParsingToNodes = true;
  }

  // Configuration may have made a session already, which is kept. A cluster node gets none here,
  // and storeUploadFile is later passed null for it.
  if (!m_process->isClusterNode() && !m_session) {
    m_session = m_sessionMaker ? m_sessionMaker() : std::make_unique<tessolin::kx_session>("");
  }
  if (!m_process->receiveJob()) return false;

  CSearchParameters& parameters = getSearchParameters(m_driver->context());
  parameters.runMode4 = m_driver->isRunMode4();
  // Has to precede the message file and log names below, which are built from the results file
  // name.
  if (!m_process->initJob(m_driver->taskId(), m_driver->resultsFilePath())) return false;
  // A batch run has nobody watching its page: its messages go beside the
  // results file, in the task's message file.
  if (m_driver->isBatch()) {
    tessolin::errorReporter().setErrorTaskFileName(reportedName(m_process->getResultsFileName()) +
                                                   ".log");
  }

  tessolin::errorReporter().logger().logFormatted(kTraceProcessHostPrepare, __FILE__, __LINE__);
  m_reporter->startResponse(m_driver->taskId(), m_driver->getSessionId());
  m_reporter->setLogFileName(reportedName(parameters.resultsFile) + ".log");
  if (!m_driver->start(*m_process)) return false;
  m_reporter->printPageHeader(options.logoImageFile, options.korvexMessage);

  // Without neighbours nothing can store the upload or parse the form, so preparation stops here
  // after the page header has gone out.
  if (m_neighbours == nullptr) return false;
  m_neighbours->resetPeaklessQueryCount();
  m_neighbours->storeUploadFile(m_process->getResultsFileName(), m_process->collectsInstruments(),
                                m_driver->context()->uploadStream.get(),
                                m_process->requiresSearchData(),
                                m_process->isClusterNode() ? nullptr : m_session.get());
  // Taken once the upload is stored, so that together with the start time set at the top it spans
  // the command line, configuration and upload.
  m_process->setUploadEndTime(now());
  m_process->storeFormForNodes();

  if (!m_neighbours->hasUploadedData()) {
    reportSearchMessage(26, __LINE__, __FILE__);
    return false;
  }
  return prepareSearchForm();
}

bool CProcessHost::prepareSearchForm() {
  EngineOptions& options = getOptions();
  CSearchParameters& parameters = getSearchParameters(m_driver->context());
  parameters.precursorCutOutLow = options.minPrecursorCutOut;
  parameters.precursorCutOutHigh = options.maxPrecursorCutOut;
  parameters.userId = "0";

  const bool node = m_process->isClusterNode();
  if (!m_neighbours->parseSearchForm(node ? std::string() : std::string(options.formVersion))) {
    return false;
  }
  // The overrides are read after the form is parsed, and one that was not given leaves its option
  // as configured. The values go through the options' check methods instead of being assigned
  // directly.
  const OptionOverride* given = parameters.optionOverride;
  if (given[kVarMods].given) options.checkMaxPepNumVarMods(given[kVarMods].value);
  if (given[kModifiedSites].given) {
    options.checkMaxPepNumModifiedSites(given[kModifiedSites].value);
  }
  if (given[kArrangements].given) {
    options.checkMaxPepModArrangements(given[kArrangements].value, -1, true);
  }
  if (given[kDecharge].given) options.checkDechargeFragmentPeaks(given[kDecharge].value);

  // Both modes count as monitor tests and skip the sub-cluster setting further down. Should both
  // be on, the second assignment wins and the user name ends in 1.
  const bool monitorTest = m_driver->isRunMode2() || m_driver->isRunMode3();
  m_process->setMonitorTestRun(monitorTest);
  if (m_driver->isRunMode2()) parameters.userName = "Monitor Test DB 0";
  if (m_driver->isRunMode3()) parameters.userName = "Monitor Test DB 1";

  if (!m_neighbours->checkPeakListFormat() || !m_neighbours->prepareEnzyme() ||
      !m_neighbours->checkTolerances()) {
    return false;
  }
  if (!m_process->checkErrorTolerantSettings()) return false;
  if (!monitorTest) m_process->setSubCluster(parameters.subCluster);
  // A node skips the user rights check and runs under id 0, assigned again here because the form
  // has been parsed since the first assignment.
  if (node) {
    parameters.userId = "0";
  } else if (!m_neighbours->checkUserRights()) {
    return false;
  }
  if (!m_driver->verifyEmailAddress(parameters.userEmail, *m_process)) return false;
  m_neighbours->echoValues();
  // Databases not known here are reported when they are prepared; until
  // then the helper counts stay as configured.
  if (const int threads = parameters.largestDatabaseThreads(); threads != 0) {
    options.fitHelperThreadsTo(m_driver->getThreadCount(threads));
  }
  m_process->startSearchThreadsAhead(*m_driver);
  if (!m_process->prepareQueries(*m_reporter)) return false;

  const bool fragmentData = parameters.fragmentPeaksPresent || parameters.tagQueriesPresent ||
                            parameters.etagQueriesPresent;
  // A tolerance is usable only together with its unit: fragment peaks with a tolerance of 0.5 but
  // no unit stop with message 524. A search without fragment data or tag queries needs neither.
  if (fragmentData && (!parameters.hasFragmentTolerance || !parameters.hasFragmentToleranceUnit)) {
    reportSearchMessage(524, __LINE__, __FILE__);
    return false;
  }
  if (!m_neighbours->prepareInstruments()) return false;
  if (parameters.massOnlyQueries) options.autoSelectCharge = false;
  if (!m_neighbours->prepareDatabases()) return false;
  // Released last, after the form, queries, instruments and databases are prepared; its result
  // decides whether the whole preparation succeeded.
  return m_driver->releaseUploadStream();
}

bool CProcessHost::showAdvert() {
  m_driver->showAdvert(*m_process, *m_reporter);
  const CSearchParameters& parameters = getSearchParameters(m_driver->context());
  // The email notice needs both an address from the form and the option that enables mail, so an
  // address alone does not promise the user a message.
  m_reporter->reportUploadFinished(
      !parameters.dataFileName.empty(),
      !parameters.userEmail.empty() && getOptions().emailUsersEnabled != 0);
  return true;
}

bool CProcessHost::leaveTheRequest() {
  // Without a copy the search still runs here, at the risk of the server
  // ending it with the request: the task file tells which.
  if (m_driver->outlivesItsRequest()) {
    // The threads that prepareSearchForm started ahead must be gone before the process is copied,
    // since a forked copy holds only the thread that made it.
    m_process->endSearchThreadsAhead();
    m_driver->detachFromRequest();
  }
  return true;
}

bool CProcessHost::relaunchIfNeeded() {
  if (!m_driver->decideRelaunch()) return true;
  m_process->endSearchThreadsAhead();
  // The name is fetched before the form is finished because both the clean-up and the relaunched
  // search still need it. This process closes its own files with false first, and closes them as
  // finished only after relaunchSearch returns.
  const std::string name = m_neighbours->uploadFileName();
  m_neighbours->closeOutfile(false);
  m_driver->deleteTemporaryFiles(false, name);
  m_neighbours->finishUploadForm(false);

  m_driver->relaunchSearch(name, *m_process, *m_reporter);

  closeFinishedSearchFiles();
  return false;
}

void CProcessHost::closeFinishedSearchFiles() {
  // Each name is read before its owner is closed, as the removal that follows needs it. The
  // results writer is dealt with before the upload form.
  const std::string outfile = m_neighbours->outfileName();
  m_neighbours->closeOutfile(true);
  m_driver->deleteTemporaryFiles(true, outfile);
  const std::string upload = m_neighbours->uploadFileName();
  m_neighbours->finishUploadForm(true);
  m_driver->deleteTemporaryFiles(true, upload);
}

void CProcessHost::updateTaskState(int state, int code) {
  // A run without a task record makes every state change a no-op. With a record, a missing process
  // is reported as job 0 and a missing session as user 0.
  if (!m_task) return;
  const CSearchParameters& parameters = getSearchParameters(m_driver->context());
  m_task->updateState(state, code, reportedName(parameters.resultsFile),
                      m_process != nullptr ? m_process->jobNumber() : 0,
                      m_session ? m_session->getUserID() : 0);
}

std::string CProcessHost::reportedName(const std::string& resultsName) const {
  return m_driver->isResultsFileGiven() ? m_driver->resultsFilePath() : resultsName;
}

void CProcessHost::setTaskRunning() { updateTaskState(tessolin::kTaskRunning, 0); }

void CProcessHost::setTaskComplete() {
  tessolin::errorReporter().logger().logFormatted(kTraceProcessHostComplete, __FILE__, __LINE__);
  CSearchParameters& parameters = getSearchParameters(m_driver->context());
  const int job = m_process->jobNumber();
  // The record is told first and then dropped, so a later updateTaskState cannot overwrite the
  // completed state. From here on taskId answers 0.
  updateTaskState(tessolin::kTaskComplete, 0);
  m_task.reset();
  if (m_neighbours != nullptr) {
    // Sockets that do not shut down bring message 353 but do not undo the completion; the files
    // are still closed and success is still reported.
    if (!m_neighbours->shutdownSockets(job)) {
      reportSearchMessage<int>(353, __LINE__, __FILE__, 0);
    }
    closeFinishedSearchFiles();
  }
  m_reporter->reportSuccess(parameters.resultsFile);
  // Last, because reportSuccess above still reads the results file name from these parameters.
  parameters.freeRunData();
}

bool CProcessHost::checkPeptideMass(double mass, double minimum, double maximum, bool report) {
  // Both ends are allowed. With limits 100 and 16000, a mass of 99.7 brings message 133 showing 99
  // and 100. A non-number fails both comparisons here and the one below, so it takes the message
  // 134 branch and is shown as 0. That branch stays silent while the driver needs a relaunch, yet
  // the mass is refused all the same.
  if (minimum <= mass && mass <= maximum) return true;
  if (report) {
    if (mass < minimum) {
      reportSearchMessage<long long, int>(133, __LINE__, __FILE__, shownMass(mass),
                                          static_cast<int>(minimum));
    } else if (!m_driver->needsRelaunch()) {
      const bool pmf = getSearchParameters(m_driver->context()).searchKind == kSearchPmf;
      reportSearchMessage<long long, std::string, int>(134, __LINE__, __FILE__, shownMass(mass),
                                                       pmf ? " for a PMF search" : "",
                                                       static_cast<int>(maximum));
    }
  }
  return false;
}

}  // namespace korvex
