#include "nph_korvex/program/termination.h"

#include <unistd.h>

#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/process/process_base.h"
#include "platform/process_control.h"
#include "platform/termination_signals.h"

namespace korvex {
namespace {

constexpr int kKilledProcessMessage = 288;
constexpr int kSignalExitBase = 128;

void abandonSearch(int signalNumber) {
  CProcessHost* host = g_processHost.load();
  if (auto* process = dynamic_cast<CProcessBase*>(host != nullptr ? host->process() : nullptr)) {
    process->reportError<int>(kKilledProcessMessage, __LINE__, __FILE__,
                              platform::currentProcessId());
    process->abandonJob(kKilledProcessMessage);
  }
  // No flush: the main thread may be inside a stream, and what it wrote
  // has nobody left to read it.
  ::_exit(kSignalExitBase + signalNumber);
}

}  // namespace

void endSearchOnTerminationSignals() { platform::watchTerminationSignals(abandonSearch); }

}  // namespace korvex
