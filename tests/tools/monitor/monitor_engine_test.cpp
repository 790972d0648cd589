// The engine with and without the monitor: a search passes the monitor
// checks only while korvex-monitor runs and keeps its state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <sstream>

#include "e2e/engine_tree.h"
#include "monitor/monitor.h"
#include "nph_korvex/process/process_doubles.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

constexpr int exitFor(int message) { return message % 255 + 1; }
// How far the tree's default request gets with the monitor running: past the
// service check to the form's database, which this tree does not have.
constexpr int kNoSuchDatabase = exitFor(27);

pid_t startMonitor(const EngineTree& tree) {
  const std::string program = builtProgram("KORVEX_MONITOR_PROGRAM");
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(tree.cgi().c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
      std::_Exit(126);
    }
    execl(program.c_str(), "korvex-monitor", "--config", "../config/korvex.dat",
          static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::filesystem::path pidFile = tree.bin() / "monitor.pid";
  const std::string expected = std::to_string(child) + "\n";
  // Bounded wait for start-up; the bound is no measure of speed.
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(pidFile) && readFile(pidFile) == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return child;
}

// The program: the monitor's pid file lets a search past the service check;
// once the monitor has stopped, searches end with 327.
TEST(MonitorAndEngine, StoppedMonitorRefusesSearches) {
  EngineTree tree;
  std::filesystem::remove(tree.bin() / "monitor.pid");
  const pid_t monitor = startMonitor(tree);
  ASSERT_GT(monitor, 0);
  const ChildOutcome running = tree.run({"1", "-commandline"});
  EXPECT_EQ(running.exitCode, kNoSuchDatabase) << running.output;

  ASSERT_EQ(kill(monitor, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(monitor, &status, 0), monitor);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const ChildOutcome stopped = tree.run({"1", "-commandline"});
  EXPECT_EQ(stopped.exitCode, exitFor(327)) << stopped.output;
}

// The job set-up's own check of the control file's monitor state: met while
// the monitor runs, refused with 327 once it has stopped (even when a stale
// pid file would still name a live process).
TEST(MonitorAndEngine, JobSetUpNeedsTheMonitorsState) {
  TempDir dir;
  for (const char* name : {"cgi", "config", "data", "logs"}) {
    std::filesystem::create_directories(dir / name);
  }
  writeFile(dir / "data" / "korvex.job", "41");
  writeFile(dir / "config" / "korvex.dat",
            "Databases\nend\n" +
                dataOptionsSection(dir / "data",
                                   {"MonitorPidFile " + (dir / "data" / "monitor.pid").string()}));
  const tessolin::kx_korvexoptions options = makeDataOptions(dir / "data");
  const auto initJob = [&](bool expected) {
    const ChildOutcome outcome = runInChild(dir / "cgi", [&] {
      tessolin::errorReporter().setExitOnFatalEnabled(false);
      TestProcess process(options);
      EXPECT_EQ(process.initJob(0, ""), expected);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  };

  std::ostringstream out;
  std::ostringstream err;
  monitor::MonitorArguments arguments;
  arguments.configPath = (dir / "config" / "korvex.dat").string();
  monitor::Monitor running(arguments, out, err);
  ASSERT_TRUE(running.start()) << err.str();
  initJob(true);
  running.stop();
  initJob(false);
  const std::string log = readFile(dir / "logs" / "errorlog.txt");
  EXPECT_NE(log.find("M00327"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvex::test
