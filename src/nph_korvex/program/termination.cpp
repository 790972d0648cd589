#include "nph_korvex/program/termination.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/process/process_base.h"
#include "platform/process_control.h"
#include "platform/termination_signals.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

constexpr int kKilledProcessMessage = 288;
constexpr int kSignalExitBase = 128;

// How long the ending's messages may wait for the reporter: the thread
// whose write failed may hold its lock, and the job must be released all
// the same.
constexpr auto kReportWait = std::chrono::seconds(2);

// The log line, and for the client the kill as its failure: the page or
// the command line ends on the message the job list and the task name. A
// search that finished keeps its results: nothing was killed, and neither
// the log nor the client is told otherwise.
void reportKilled(CProcessBase& process) {
  if (process.searchEnd().decided() == SearchEndKind::kFinished) return;
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool reported = false;
  };
  auto done = std::make_shared<Done>();
  const auto report = [&process, done] {
    tessolin::CErrorReporter::joinEnding();
    process.reportError<int>(kKilledProcessMessage, __LINE__, __FILE__,
                             platform::currentProcessId());
    tessolin::errorReporter().printEnding<int>(kKilledProcessMessage, platform::currentProcessId());
    const std::lock_guard<std::mutex> lock(done->mutex);
    done->reported = true;
    done->changed.notify_one();
  };
  try {
    std::thread(report).detach();
  } catch (const std::system_error&) {
    // No thread to wait for: the job is released all the same, untold.
    return;
  }
  std::unique_lock<std::mutex> lock(done->mutex);
  done->changed.wait_for(lock, kReportWait, [&done] { return done->reported; });
}

void abandonSearch(int signalNumber) {
  // The search's threads go on meanwhile: what they make from here on
  // waits for the process's end instead of outliving the clean-up.
  const auto closed = tessolin::searchEndingGate().close();
  CProcessHost* host = g_processHost.load();
  if (auto* process = dynamic_cast<CProcessBase*>(host != nullptr ? host->process() : nullptr)) {
    // The signal is the cause: what its clean-up provokes on the search's
    // threads (a chunk file gone) is never reported in its place.
    if (process->searchEnd().stop(kKilledProcessMessage) == SearchEndKind::kStopped) {
      process->reserveReportsForEnding();
    }
    reportKilled(*process);
    process->abandonJob(kKilledProcessMessage);
  }
  // No flush: the main thread may be inside a stream, and what it wrote
  // has nobody left to read it.
  ::_exit(kSignalExitBase + signalNumber);
}

}  // namespace

void endSearchOnTerminationSignals() { platform::watchTerminationSignals(abandonSearch); }

}  // namespace korvex
