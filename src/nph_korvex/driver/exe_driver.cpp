#include "nph_korvex/driver/exe_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include "kxparser/common/failed_allocation.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/driver/machine_survey.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/driver/startup_neighbours.h"
#include "nph_korvex/driver/unimod_prefetch.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "platform/process_detach.h"
#include "platform/regular_file.h"
#include "platform/termination_signals.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/process_utils.h"
#include "tessolin/process/processor_selection.h"

namespace korvex {

namespace {

constexpr int kRunModeSearch = 1;
constexpr int kRunModeMonitorDb0 = 2;
constexpr int kRunModeMonitorDb1 = 3;
constexpr int kRunMode4 = 4;
constexpr int kRunModeRelaunchedChild = 5;
constexpr int kMasterRole = -1;
// The cluster's message: a text of its own.
constexpr int kClusterMessage = 615;

// Under a web server the query string may reach the arguments.
bool underWebServer() { return std::getenv("GATEWAY_INTERFACE") != nullptr; }

// A program that leaves part of the request unread when it ends resets the
// connection to the web server, and the server may then drop the end of the
// answer, the error message with it. Reading the rest costs no more than the
// server's own discarding of it. After a request to end there is nobody to
// read for, and waiting for the rest would hold the end back.
void discardUnreadRequest() {
  if (platform::terminationRequested()) return;
  char buffer[64 * 1024];
  while (std::fread(buffer, 1, sizeof buffer, stdin) == sizeof buffer) {
  }
}

// A signed decimal integer as the C library reads it: leading blanks and a
// sign, up to the first other character; 0 when there is no number.
int leadingInteger(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT32_MAX || value < INT32_MIN) return value > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int>(value);
}

// "--taskID" values are written "%.0f"; a value read back with a fraction
// rounds half up. Anything that is no non-negative number is no task.
std::uint64_t taskIdFromText(const std::string& text) {
  const double value = std::strtod(text.c_str(), nullptr) + 0.1;
  if (!std::isfinite(value) || value < 1.0 || value >= 18446744073709551615.0) return 0;
  return static_cast<std::uint64_t>(value);
}

bool isVersionWord(const std::string& argument) {
  return argument == "--version" || argument == "--version_build_meta";
}

// Message 85 for a command line the request may not give. The web server
// passes a non-parsed-header program's output on as it stands, so there the
// error page needs the status line and headers before it. Always false.
bool refuseWebRequest(std::unique_ptr<CProgressReporterBase>& reporter,
                      const std::string& argument) {
  if (underWebServer()) {
    reporter = std::make_unique<CCgiProgressReporter>(*reporter);
    reporter->setHtml(true);
    reporter->startResponse(0, "");
  }
  reportSearchMessage<std::string>(85, __LINE__, __FILE__, argument);
  return false;
}

bool holdsError(const tessolin::kx_errs& errors) {
  for (int i = 1; i <= errors.count(); ++i) {
    if (errors.severityAt(i) == 1) return true;
  }
  return false;
}

std::string environmentText(const SearchProcess& process, const char* name) {
  return process.getEnvironmentVariable(name).value_or(std::string());
}

}  // namespace

CExeDriver::CExeDriver(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) m_arguments.emplace_back(argv[i] == nullptr ? "" : argv[i]);
  tessolin::kx_createMutex(m_mutex);
}

CExeDriver::~CExeDriver() {
  m_context.uploadStream.reset();
  m_context.uploadEvents.reset();
  tessolin::kx_closeHandle(m_mutex);
}

void CExeDriver::exitProcess() {
  const int code = m_exitCode.load();
  // A search that does not complete keeps the request's copy: whole.
  if (m_context.uploadEvents) m_context.uploadEvents->finishCopies();
  if (m_exit) {
    m_exit(code);
    return;
  }
  if (underWebServer()) discardUnreadRequest();
  std::fflush(nullptr);
  std::exit(code);
}

void CExeDriver::setExitCodeAndExit(int exitCode) {
  m_exitCode.store(exitCode);
  exitProcess();
}

bool CExeDriver::detachFromRequest() {
  // Only this thread goes on in the copy: the request's copy is written and
  // its thread gone before.
  if (m_context.uploadEvents) m_context.uploadEvents->finishCopies();
  if (!platform::detachFromParent()) return false;
  platform::tolerateClosedOutput(false);
  return true;
}

void CExeDriver::outliveTheRequestsOutput() {
  if (m_batch && m_taskId != 0) platform::tolerateClosedOutput(true);
}

void CExeDriver::sleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int CExeDriver::removeFile(const std::string& name) { return std::remove(name.c_str()); }

bool CExeDriver::setPriority(int level) { return tessolin::setProcessPriority(level, 0); }

bool CExeDriver::parseCommandLine(std::unique_ptr<SearchProcess>& process,
                                  std::unique_ptr<CProgressReporterBase>& reporter) {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  if (!error && here.native().size() < 256) m_cgiDirectory = here.string();

  const bool web = underWebServer();
  m_webRequest = web && std::getenv(kRelaunchMark) == nullptr;
  if (m_arguments.size() < 2 && !web) return false;

  if (web) {
    // A fatal message ends the program without passing exitProcess.
    tessolin::CErrorReporter& errors = tessolin::errorReporter();
    errors.setFatalExitCallback([previous = errors.fatalExitCallback()](int number) {
      if (previous) previous(number);
      discardUnreadRequest();
    });
  }

  auto fresh = std::make_unique<CProgressReporterBase>(reporter->clock());
  fresh->setOutput(reporter->output());
  reporter = std::move(fresh);

  // A request without arguments (a query string holding "=" gives none).
  if (m_arguments.size() < 2) return refuseWebRequest(reporter, "");

  if (m_arguments.size() == 2 && isVersionWord(m_arguments[1])) {
    // The version answer names the installation's path.
    if (web) return refuseWebRequest(reporter, m_arguments[1]);
    if (m_arguments[1] == "--version") {
      reporter->printVersion(m_arguments[0]);
    } else {
      reporter->printVersionBuildMeta(m_arguments[0]);
    }
    return false;
  }

  m_forked = m_arguments.back() == "--FORKED";
  // A forked run answers without status line or headers.
  if (m_forked && web) return refuseWebRequest(reporter, m_arguments.back());
  if (m_forked) m_arguments.pop_back();
  if (m_arguments.size() < 2) return false;

  const int modeWord = leadingInteger(m_arguments[1]);
  if ((modeWord & kClusterRun) != 0) {
    m_clusterMode = (modeWord & kSplitByQuery) != 0 ? 2 : 1;
    m_requestedClusterMode = m_clusterMode;
    m_clusterNode = (modeWord & kClusterNode) != 0;
  }

  // A web request's query string reaches argv: a node's mode word there
  // would make the engine take commands from a descriptor the request names.
  const bool refusedNode = m_clusterNode && underWebServer();
  if (m_clusterNode && !refusedNode) {
    m_standalone = false;
    if (m_processFactory != nullptr) {
      std::unique_ptr<SearchProcess> node =
          m_processFactory->makeClusterNode(m_clusterMode == 2, *process);
      if (node) process = std::move(node);
    }
    std::vector<std::string> nodeArguments;
    for (std::size_t i = 2; i < m_arguments.size() && i <= 9; ++i) {
      nodeArguments.push_back(m_arguments[i]);
    }
    if (!process->parseNodeArguments(nodeArguments)) {
      reportSearchMessage<std::string>(85, __LINE__, __FILE__, m_arguments[1]);
      return false;
    }
  }

  m_runMode = modeWord & ~kModeBits;
  const bool monitorTest = m_runMode == kRunModeMonitorDb0 || m_runMode == kRunModeMonitorDb1;
  // Only the engine itself starts a relaunched child, marking its
  // environment where no request can.
  const bool strayChild =
      m_runMode == kRunModeRelaunchedChild && std::getenv(kRelaunchMark) == nullptr;
  if (refusedNode || m_runMode < kRunModeSearch || m_runMode > kRunModeRelaunchedChild ||
      ((monitorTest || strayChild) && web)) {
    return refuseWebRequest(reporter, m_arguments[1]);
  }
  m_runMode2 = m_runMode == kRunModeMonitorDb0;
  m_runMode3 = m_runMode == kRunModeMonitorDb1;
  m_runMode4 = m_runMode == kRunMode4;
  m_relaunchedChild = m_runMode == kRunModeRelaunchedChild;
  m_optionsText.clear();
  m_resultsFilePath.clear();
  m_resultsFileGiven = false;
  m_relaunch.store(false);
  m_relaunchAsked.store(false);
  m_commandLine = false;
  m_sessionId.clear();
  m_taskId = 0;

  if (!m_clusterNode) {
    const bool refuseResultsPath = underWebServer();
    for (std::size_t i = 2; i < m_arguments.size(); ++i) {
      const std::string& option = m_arguments[i];
      const bool hasValue = i + 1 < m_arguments.size();
      if (option == "-f" && hasValue) {
        ++i;
        if (refuseResultsPath) continue;
        m_resultsFilePath = m_arguments[i];
        m_resultsFileGiven = true;
        m_optionsText += " -f " + m_resultsFilePath;
      } else if (option == "-commandline") {
        m_commandLine = true;
        m_optionsText += " -commandline";
      } else if (option == "-batch") {
        // A batch run outlives its request and leaves its messages in the
        // task's message file; from the web it goes on in a process of its
        // own once its answer is sent (detachFromRequest).
        m_batch = true;
        m_optionsText += " -batch";
      } else if (option == "--taskID" && hasValue) {
        ++i;
        m_taskId = taskIdFromText(m_arguments[i]);
        m_optionsText += " --taskID " + m_arguments[i];
      } else if (option == "--sessionID" && hasValue) {
        ++i;
        m_sessionId = m_arguments[i];
        m_optionsText += " --sessionID " + m_sessionId;
      }
    }
  }

  if (!m_commandLine && !m_forked && !m_relaunchedChild) {
    reporter = std::make_unique<CCgiProgressReporter>(*reporter);
  } else if (m_commandLine && underWebServer() && !m_forked && !m_relaunchedChild) {
    // A client program's plain answer, still a valid answer to the server.
    reporter = std::make_unique<CPlainCgiProgressReporter>(*reporter);
  }
  reporter->setHtml(!m_commandLine);
  reporter->setLog(m_batch);

  const std::string& program = m_arguments[0];
  const std::size_t at = program.rfind(kProgramName);
  m_programSuffix = 0;
  if (at != std::string::npos) {
    const std::size_t next = at + std::strlen(kProgramName);
    if (next < program.size()) {
      const std::string rest = program.substr(next + 1);
      if (rest.empty() || rest == ".exe") m_programSuffix = program[next];
    }
  }

  process->installGlobalCallbacks(m_commandLine, m_batch);
  // After the process's own callbacks, whose stop decides whether the
  // results stay.
  if (m_neighbours != nullptr) m_neighbours->removeSearchFilesOnFatalExit(m_resultsFileGiven);
  return true;
}

bool CExeDriver::configure(std::unique_ptr<SearchProcess>& process,
                           std::unique_ptr<CProgressReporterBase>& reporter,
                           std::unique_ptr<tessolin::kx_session>& session,
                           std::unique_ptr<tessolin::kx_uniquetask>& task) {
  tessolin::initialiseProcessHeap();

  tessolin::kx_datfile* datFile = readEngineConfiguration();
  if (holdsError(*datFile)) {
    reportSearchMessage<std::string>(403, __LINE__, __FILE__, datFile->causeText());
    return false;
  }
  if (datFile->count() > 0 && !datFile->lastText().empty()) {
    reportSearchMessage<std::string>(412, __LINE__, __FILE__, datFile->lastText());
  }
  tessolin::reloadConfiguration(*datFile->getKorvexOptions(), *datFile->getClusterParams());

  if (m_batch && m_taskId == 0) {
    tessolin::kx_uniquetask created;
    if (created.getErrorCode() == tessolin::kTaskOk) {
      m_taskId = created.getTaskId();
      m_optionsText += " --taskID " + std::to_string(m_taskId);
    }
  }

  if (m_relaunchedChild && m_batch && m_taskId != 0) {
    std::fputs(".", reporter->output());
    std::fflush(reporter->output());
    reporter->setQuiet();
  }

  if (!m_sessionId.empty()) {
    session = std::make_unique<tessolin::kx_session>(m_sessionId);
    if (!session->isOk()) {
      reportSearchMessage<std::string, std::string>(
          440, __LINE__, __FILE__, environmentText(*process, "HTTP_REFERER"), session->lastText());
      return false;
    }
  }

  if (m_taskId != 0 && !attachTask(*process, task)) return false;

  if (!m_clusterNode && !checkMonitorService(*process)) return false;

  for (const std::string& key : getOptions().copyFromConfig(*datFile->getKorvexOptions())) {
    reportSearchMessage<std::string>(
        412, __LINE__, __FILE__,
        "the Options value of " + key + " is too long; its default is used");
  }
  tessolin::clusterConfig().fillFromConfig(*datFile->getClusterParams());

  if (m_clusterNode) {
    if (tessolin::clusterConfig().enabled == 0) m_standalone = true;
    return true;
  }

  if (tessolin::clusterConfig().enabled != 0 && tessolin::clusterConfig().role == kMasterRole) {
    m_standalone = false;
    if (m_clusterMode == 0) m_clusterMode = 1;
    if (m_processFactory != nullptr) {
      std::unique_ptr<SearchProcess> master = m_processFactory->makeClusterMaster(*process);
      if (master) process = std::move(master);
    }
    if ((m_runMode2 || m_runMode3) && m_arguments.size() >= 4) {
      process->setSubCluster(leadingInteger(m_arguments[3]));
    }
  } else if (m_clusterMode != 0) {
    reportNoClusterMaster();
    m_clusterMode = 0;
  }

  return checkConcurrencyLimits();
}

void CExeDriver::reportNoClusterMaster() const {
  // The search runs here alone, as on any computer that is no master; its
  // user, who asked for a cluster, reads so on the page and in the
  // results file rather than taking it for a cluster's answer.
  const char* split = m_clusterMode == 2 ? "by query" : "by sequence";
  const char* why = tessolin::clusterConfig().enabled == 0
                        ? "the Cluster section of korvex.dat is not enabled"
                        : "config/iam.dat does not hold -1";
  reportSearchMessage<std::string>(
      kClusterMessage, __LINE__, __FILE__,
      std::string("The search asked to be split ") + split +
          " over a cluster, but this computer is not set up as a cluster master (" + why +
          "): it runs on this computer alone");
}

bool CExeDriver::attachTask(SearchProcess&, std::unique_ptr<tessolin::kx_uniquetask>& task) {
  task = std::make_unique<tessolin::kx_uniquetask>(m_taskId);
  const int expected = m_relaunchedChild ? tessolin::kTaskRunning : tessolin::kTaskCreated;
  if (task->getState() == expected && task->getErrorCode() == tessolin::kTaskOk) return true;
  const int lastError = errno;
  const std::string detail = "State: " + std::to_string(task->getState()) +
                             ". Task error code: " + std::to_string(task->getErrorCode()) +
                             ". LastError: " + std::to_string(lastError);
  reportSearchMessage<double, std::string>(454, __LINE__, __FILE__, static_cast<double>(m_taskId),
                                           detail);
  return false;
}

bool CExeDriver::checkMonitorService(SearchProcess& process) {
  const std::string pidFile = tessolin::getDatFile()->getKorvexOptions()->getMonitorPidFile();
  int pid = 0;
  if (std::FILE* file = korvex::platform::openFileStream(pidFile.c_str(), "r")) {
    if (std::fscanf(file, "%d", &pid) != 1) pid = 0;
    std::fclose(file);
  } else if (errno != ENOENT) {
    // A pid file this user may not read says nothing about the service.
    reportSearchMessage<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, pidFile, "reading", korvex::platform::openFailureReason(errno));
    return false;
  }
  // A pid of 0 or below names no single process (0 would ask about this
  // process's own group), so it never counts as a running service.
  if (pid > 0 && tessolin::isProcessRunning(pid)) return true;
  reportSearchMessage<int>(327, __LINE__, __FILE__, process.subCluster());
  setExitCode(tessolin::kx_controlfile::kMonitorNotRunning);
  exitProcess();
  return false;
}

bool CExeDriver::checkConcurrencyLimits() {
  const EngineOptions& options = getOptions();
  try {
    tessolin::kx_controlfile controlFile;
    controlFile.open(nullptr, true, true);
    const int running = controlFile.countRunningJobs(nullptr, -1);
    if (options.maxConcurrentSearches - 1 < running) {
      reportSearchMessage(51, __LINE__, __FILE__);
      return false;
    }
    return checkClientSearchLimit(controlFile, options.maxSearchesPerUser);
  } catch (const tessolin::CControlFileError& failure) {
    reportControlFileFailure(failure);
    return false;
  }
}

bool checkClientSearchLimit(const tessolin::kx_controlfile& controlFile, int limit) {
  const char* client = std::getenv("REMOTE_ADDR");
  if (client == nullptr || limit < 1) return true;
  if (controlFile.countRunningJobs(client, -1) < limit) return true;
  reportSearchMessage<int, int>(363, __LINE__, __FILE__, limit,
                                controlFile.getMostCompletePercent(client, -1));
  return false;
}

void reportControlFileFailure(const tessolin::CControlFileError& failure) {
  if (failure.messageNumber == tessolin::kx_controlfile::kCannotOpen) {
    const std::string reason = failure.reason();
    const tessolin::ReportArgument arguments[] = {failure.detail, failure.access, reason};
    searchMessageSink().report(failure.messageNumber, failure.line, failure.sourceFile.c_str(),
                               arguments);
    return;
  }
  const tessolin::ReportArgument subCluster(0);
  searchMessageSink().report(failure.messageNumber, failure.line, failure.sourceFile.c_str(),
                             std::span<const tessolin::ReportArgument>(&subCluster, 1));
}

bool CExeDriver::start(SearchProcess& process) {
  // The processors are detected and the Unimod snapshots read while the
  // request is read and copied, at the latest: the program's start began
  // both already, and a second start does nothing.
  startMachineSurvey();
  startUnimodPrefetch();
  createUploadFormEvents(process);
  tessolin::prepareOutOfMemoryMessage(process.jobNumber());
  if (!loadEnzymesAndFragRules(process.jobNumber())) return false;
  // Ended here, where the search's clean-up waits for the request's copy.
  if (!finishMachineSurvey()) tessolin::endAsFailedAllocation();
  tessolin::ProcessorSelection& selection = tessolin::getProcessorSelection();
  tessolin::selectProcessors(selection, *tessolin::getDatFile());
  // Bound only when the configuration narrowed the machine down.
  const std::size_t machine = selection.detector().getLogicalProcessors().size();
  if (!selection.selected().empty() && selection.selected().size() < machine) {
    tessolin::bindProcessToSelectedProcessors(selection);
  }
  return true;
}

void CExeDriver::createUploadFormEvents(SearchProcess& process) {
  if (m_neighbours == nullptr) return;
  const EngineOptions& options = getOptions();
  m_context.uploadEvents =
      m_neighbours->makeUploadEvents(&m_context, m_runMode2 || m_runMode3, m_resultsFileGiven,
                                     options.interFileBasePath, options.lastQueryAscFile);
  m_context.uploadStream = process.getUploadStream(m_context.uploadEvents.get(), m_relaunchedChild);
}

bool CExeDriver::loadEnzymesAndFragRules(int job) {
  tessolin::kx_enzymefile* enzymes = getEnzymeFile();
  enzymes->defaultValues();
  const std::string path = tessolin::getDatFile()->getFileLocations()->getEnzymesFile();
  enzymes->setFileName(path);
  enzymes->read();
  if (!enzymes->isOk() && enzymes->getNumberOfEnzymes() == 0) {
    // A file that gave no enzyme at all (not there, no regular file) would
    // leave every search to fail on its enzyme, naming the wrong cause.
    tessolin::errorReporter().reportEnding<std::string, std::string>(402, job, __LINE__, __FILE__,
                                                                     path, enzymes->causeText());
  } else if (!enzymes->isOk()) {
    reportSearchMessage<std::string, std::string>(402, __LINE__, __FILE__, path,
                                                  enzymes->causeText());
  }
  tessolin::kx_fragrulesfile* rules = getFragRulesFile();
  rules->read();
  if (!rules->isOk()) {
    reportSearchMessage<std::string>(360, __LINE__, __FILE__, rules->causeText());
    return false;
  }
  return true;
}

bool CExeDriver::releaseUploadStream() {
  m_context.uploadStream.reset();
  // The whole request has been read: its copy is closed, its thread ends.
  if (m_context.uploadEvents) m_context.uploadEvents->finishCopies();
  return true;
}

bool CExeDriver::verifyEmailAddress(const std::string& address, SearchProcess& process) {
  if (m_neighbours == nullptr) return true;
  return m_neighbours->verifyEmailAddress(address, process);
}

void CExeDriver::relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                                CProgressReporterBase& reporter) {
  if (m_neighbours == nullptr) return;
  // The child reads the request's copy on its standard input.
  if (m_context.uploadEvents) m_context.uploadEvents->finishCopies();
  // The parent ends with the child's status: a failed child is a failed
  // search, whatever the parent itself did.
  setExitCode(m_neighbours->relaunchSearch(resultsFileName, process, reporter));
}

void CExeDriver::deleteTemporaryFiles(bool complete, const std::string& resultsFileName) {
  if (m_context.uploadEvents) m_context.uploadEvents->finishCopies();
  if (m_neighbours != nullptr) m_neighbours->deleteTemporaryFiles(complete, resultsFileName);
}

void CExeDriver::showAdvert(SearchProcess& process, CProgressReporterBase& reporter) {
  if (m_neighbours != nullptr) m_neighbours->showAdvert(process, reporter);
}

void CExeDriver::writeSuccessFile() {
  if (!(m_runMode2 || m_runMode3) || m_arguments.size() < 3) return;
  const std::string& path = m_arguments[2];
  std::FILE* file = korvex::platform::openFileStream(path.c_str(), "w");
  if (file == nullptr) {
    reportSearchMessage<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, path, "writing", korvex::platform::openFailureReason(errno));
    return;
  }
  std::fputs("Success", file);
  std::fclose(file);
}

int CExeDriver::getThreadCount(int requested) {
  const int logical =
      static_cast<int>(tessolin::getProcessorSelection().detector().getLogicalProcessors().size());
  if (requested == -1) return logical;
  return std::min(std::max(requested, 0), logical);
}

int CExeDriver::getProcessorForThread(int databaseRow, int threadIndex) {
  return tessolin::getProcessorForThread(tessolin::getProcessorSelection(), databaseRow,
                                         threadIndex);
}

namespace {

bool queriesNeedRelaunchedProgram() {
  const CSearchParameters& parameters = getSearchParameters();
  return parameters.fragmentPeaksPresent || parameters.tagQueriesPresent ||
         parameters.etagQueriesPresent || parameters.compPresent || parameters.seqPatternsPresent;
}

}  // namespace

bool CExeDriver::needsRelaunch() {
  // The relaunched child is the program that takes such searches over: were
  // it to hand them on again, every child would start another, without end.
  if (m_relaunchedChild) return false;
  m_relaunchAsked.store(true);
  if (!queriesNeedRelaunchedProgram()) return false;
  m_relaunch.store(true);
  return true;
}

bool CExeDriver::decideRelaunch() {
  // Parsing threads ask while the flags are still being gathered; the
  // answer that counts is the one the whole query set gives.
  if (!m_relaunchedChild && m_relaunchAsked.load() && queriesNeedRelaunchedProgram()) {
    m_relaunch.store(true);
  }
  return m_relaunch.load();
}

std::string CExeDriver::getNodeCommand(int jobNumber) const {
  int runMode = 1;
  if (m_relaunchedChild) {
    runMode = 5;
  } else if (m_runMode4) {
    runMode = 4;
  } else if (m_runMode3) {
    runMode = 3;
  } else if (m_runMode2) {
    runMode = 2;
  }
  const int nodeMode = (m_clusterMode == 2 ? 0x7000 : 0x3000) | runMode;
  return "KORVEX " + std::to_string(static_cast<int>(m_programSuffix)) + " " +
         std::to_string(nodeMode) + " " + std::to_string(jobNumber);
}

}  // namespace korvex
