#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "platform/file_creation_mask.h"

namespace {
std::atomic<bool> g_stop{false};
extern "C" void requestStop(int) { g_stop.store(true); }
}  // namespace

int main(int argc, char** argv) {
  using namespace korvex::monitor;
  const std::vector<std::string> args(argv + 1, argv + argc);
  MonitorArguments arguments;
  std::string error;
  if (!parseArguments(args, arguments, error)) {
    std::cerr << "korvex-monitor: " << error << "\n" << usageText();
    return kExitUsage;
  }
  if (arguments.jobCommand) return runJobCommand(arguments, std::cout, std::cerr);
  // The control file, the pid file and the databases it compiles are the
  // web server's user's alone to write.
  korvex::platform::withholdNewFilesFromOthers();
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return runMonitor(arguments, std::cout, std::cerr, g_stop);
}
