/*
 * Sends a message number to an installed route or, without one, to the shared error reporter
 * together with the current job number.
 */
#include "nph_korvex/quantitation/method_messages.h"

#include <utility>

#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/search_process.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

MethodMessageRoute& route() {
  static MethodMessageRoute installed;
  return installed;
}

int currentJob() {
  // The pointer is loaded once, so the test and the later use see the same host. Without a host or
  // process the job is -1.
  CProcessHost* host = g_processHost.load();
  if (host == nullptr || host->process() == nullptr) return -1;
  return host->process()->jobNumber();
}

}  // namespace

void reportMethodMessage(int number, int line, const char* sourceFile) {
  if (route()) {
    route()(number, line, sourceFile);
    return;
  }
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  const int job = currentJob();
  switch (number) {
    case 516:
      reporter.report(516, job, line, sourceFile);
      break;
    case 518:
      reporter.report(518, job, line, sourceFile);
      break;
    // Any number other than 516 and 518 is reported as 523.
    default:
      reporter.report(523, job, line, sourceFile);
      break;
  }
}

MethodMessageRoute setMethodMessageRoute(MethodMessageRoute newRoute) {
  return std::exchange(route(), std::move(newRoute));
}

}  // namespace korvex
