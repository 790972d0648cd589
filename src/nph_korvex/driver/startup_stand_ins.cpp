#include "nph_korvex/driver/startup_stand_ins.h"

#include <cstdlib>
#include <ctime>

#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/search_handover.h"
#include "nph_korvex/driver/search_messages.h"
#include "nph_korvex/driver/search_parameters.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {
constexpr int kFatalFlag = 2;
constexpr int kCannotSpawnChild = 508;
}  // namespace

void installReporterHooks(bool, bool batch) {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  reporter.setErrorCollectCallback([batch](int fatalFlag) {
    CProcessHost* host = g_processHost.load();
    if (host == nullptr) return 0;
    // After a redirect answer (or in a relaunched batch child) the browser
    // is gone: messages go to the logs only.
    if (host->reporter().isQuiet()) return 1;
    if (host->reporter().responseStarted()) return 0;
    if (!batch) {
      host->reporter().startResponse(host->driver().taskId(), host->driver().getSessionId());
    } else if (fatalFlag == kFatalFlag) {
      // Task id 0: the error is a page of its own, not a redirect.
      host->reporter().startResponse(0, host->driver().getSessionId());
    } else {
      // A batch answer may still become a redirect: a warning printed now
      // would come before the status line. It is shown with a later fatal
      // message, and is in the error log in any case.
      return 1;
    }
    return 0;
  });
  reporter.setFatalExitCallback([](int number) {
    CProcessHost* host = g_processHost.load();
    if (host == nullptr) return;
    host->updateTaskState(tessolin::kTaskFailed, number);
    if (host->process() != nullptr) host->process()->abortJob();
  });
}

std::optional<std::string> StandaloneStandIn::getEnvironmentVariable(const char* name) const {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool StandaloneStandIn::initJob(std::uint64_t, const std::string& resultsFile) {
  m_resultsFile = resultsFile;
  getSearchParameters(m_context).resultsFile = resultsFile;
  return true;
}

std::unique_ptr<tessolin::CBaseUploadStreamEvents> UnwiredNeighbours::makeUploadEvents(
    CGlobalContext*, bool, bool, const std::string&, const std::string&) {
  return nullptr;
}

bool UnwiredNeighbours::checkUserRights() {
  CProcessHost* host = g_processHost.load();
  return host != nullptr && host->checkUserRights();
}

int UnwiredNeighbours::relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                                      CProgressReporterBase& reporter) {
  CProcessHost* host = g_processHost.load();
  if (host == nullptr) {
    reportSearchMessage(kCannotSpawnChild, __LINE__, __FILE__);
    return tessolin::CErrorReporter::exitCodeFor(kCannotSpawnChild);
  }
  return runRelaunchedSearch(makeRelaunchCommand(host->driver(), process, resultsFileName),
                             reporter);
}

void UnwiredNeighbours::deleteTemporaryFiles(bool complete, const std::string& resultsFileName) {
  CProcessHost* host = g_processHost.load();
  // SaveSpectralLibraryFiles is not read from korvex.dat yet: library chunk
  // files go with the others.
  removeTemporaryFiles(complete, resultsFileName,
                       host != nullptr && host->driver().isResultsFileGiven(), 0);
}

bool UnwiredNeighbours::verifyEmailAddress(const std::string& address, SearchProcess& process) {
  CProcessHost* host = g_processHost.load();
  if (process.isClusterNode()) return true;
  if (host != nullptr && (host->driver().isRunMode2() || host->driver().isRunMode3())) return true;
  return checkEmailAddress(address);
}

void UnwiredNeighbours::showAdvert(SearchProcess&, CProgressReporterBase&) {
  showAdvertLine(static_cast<unsigned>(std::time(nullptr)));
}

}  // namespace korvex
