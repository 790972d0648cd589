// The engine with and without the monitor: a search passes the monitor
// checks only while korvex-monitor runs and keeps its state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "e2e/job_entries.h"
#include "monitor/monitor.h"
#include "nph_korvex/process/process_doubles.h"
#include "support/awaiting.h"
#include "support/control_file_writer.h"
#include "support/moment_watch.h"
#include "support/test_data.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

constexpr int exitFor(int message) { return message % 255 + 1; }
// How far the tree's default request gets with the monitor running: past the
// service check to the form's database, which this tree does not have.
constexpr int kNoSuchDatabase = exitFor(27);

// The program in the tree's cgi/, as a lab runs it; what it says goes to
// output (nowhere when empty).
pid_t startMonitor(const EngineTree& tree, int intervalSeconds = 5,
                   const std::filesystem::path& output = {}) {
  const std::string program = builtProgram("KORVEX_MONITOR_PROGRAM");
  const std::string interval = std::to_string(intervalSeconds);
  const std::string said = output.empty() ? std::string("/dev/null") : output.string();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(tree.cgi().c_str()) != 0 || std::freopen(said.c_str(), "w", stdout) == nullptr) {
      std::_Exit(126);
    }
    execl(program.c_str(), "korvex-monitor", "--config", "../config/korvex.dat", "--interval",
          interval.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::filesystem::path pidFile = tree.bin() / "monitor.pid";
  const std::string expected = std::to_string(child) + "\n";
  // Until it has started.
  lookUntil([&] { return std::filesystem::exists(pidFile) && readFile(pidFile) == expected; });
  return child;
}

// Watches the tree's control file, mapped once so that no moment is lost
// opening it again, until process has an entry in state; false when the
// process ended first (it is left to be waited for) or the bound passed.
bool watchForEntryState(const EngineTree& tree, pid_t process, std::int32_t state) {
  const tessolin::kx_korvexoptions options = makeDataOptions(tree.data());
  tessolin::kx_controlfile controlFile;
  controlFile.open(&options, true, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int record = 0; record < controlFile.getRecordCount(); ++record) {
      for (int copy = 0; copy < 2; ++copy) {
        for (const tessolin::CONTROL_FILE_JOB& entry :
             controlFile.getDatabaseCopy(record, copy)->jobs) {
          if (tessolin::loadShared(entry.processId) == process &&
              tessolin::loadShared(entry.state) == state) {
            return true;
          }
        }
      }
    }
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(process), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == process) {
      return false;
    }
  }
  return false;
}

// Writes a lab's short search into request (prepareShortLabSearch) and
// starts the monitor beside it as in a lab, a round a second, saying what
// it does into said: its process, or -1.
pid_t prepareShortSearchBesideTheMonitor(EngineTree& tree, const std::filesystem::path& request,
                                         const std::filesystem::path& said) {
  if (!prepareShortLabSearch(tree, request)) return -1;
  std::filesystem::remove(tree.bin() / "monitor.pid");
  return startMonitor(tree, 1, said);
}

// Lets the monitor's rounds, one a second, release every entry and clear
// every stray file, then stops it.
bool stopMonitorOnceSettled(const EngineTree& tree, pid_t monitor) {
  lookUntil([&] { return runningEntryCount(tree) == 0 && strayFiles(tree).empty(); });
  if (kill(monitor, SIGTERM) != 0) return false;
  return waitpid(monitor, nullptr, 0) == monitor;
}

// Once process, sent SIGSTOP, has stopped (false when it ended instead):
// whether its entry still runs, so that a kill now ends it unfinished.
bool stoppedWithItsEntryRunning(const EngineTree& tree, pid_t process) {
  siginfo_t seen{};
  if (waitid(P_PID, static_cast<id_t>(process), &seen, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
      seen.si_code != CLD_STOPPED) {
    return false;
  }
  for (const EntryFacts& entry : jobEntries(tree)) {
    if (entry.processId == process && entry.running) return true;
  }
  return false;
}

// An entry the monitor released, and its row in the job list, tell that
// its search ended without finishing.
void expectEndedWithoutFinishing(const EntryFacts& entry, const std::string& row) {
  EXPECT_EQ(entry.state, tessolin::kEntryAborted);
  EXPECT_EQ(entry.endMessage, tessolin::kEndedWithoutFinishing);
  EXPECT_NE(row.find("<td>Ended without finishing: its process was killed or crashed</td>"),
            std::string::npos)
      << row;
}

// The entries of the searches killed, each with the path its results were
// given; killed maps a search's process to that path.
std::vector<std::pair<EntryFacts, std::filesystem::path>> entriesOfKilledSearches(
    const EngineTree& tree, const std::map<pid_t, std::filesystem::path>& killed) {
  std::vector<std::pair<EntryFacts, std::filesystem::path>> entries;
  for (const EntryFacts& entry : jobEntries(tree)) {
    const auto search = killed.find(entry.processId);
    if (search != killed.end()) entries.emplace_back(entry, search->second);
  }
  return entries;
}

// A control file of one record, the monitor's state set: entries to fill.
ControlFileWriter oneRecordWriter() {
  ControlFileWriter writer;
  writer.addEmptyRecord();
  writer.setMonitorRunning(0);
  return writer;
}

// The monitor's rounds run in the test's own process, one poll() at a time.
struct InProcessMonitor {
  explicit InProcessMonitor(const EngineTree& tree) : monitor(argumentsFor(tree), out, err) {}
  static monitor::MonitorArguments argumentsFor(const EngineTree& tree) {
    monitor::MonitorArguments arguments;
    arguments.configPath = (tree.config() / "korvex.dat").string();
    return arguments;
  }
  bool start() { return monitor.start(); }
  void poll() { monitor.poll(); }
  void stop() { monitor.stop(); }

  // Before the monitor, which writes to them until it is gone.
  std::ostringstream out;
  std::ostringstream err;
  monitor::Monitor monitor;
};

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

// The program in the tree's cgi/ with arguments, what it says on both its
// outputs kept.
ChildOutcome runMonitorProgram(const EngineTree& tree, const std::vector<std::string>& arguments) {
  const std::string program = builtProgram("KORVEX_MONITOR_PROGRAM");
  return runInChild(tree.cgi(), [&] {
    std::vector<char*> argv = {const_cast<char*>("korvex-monitor")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    std::_Exit(127);
  });
}

// While the service runs, an administrator's --once does its round beside
// it and a second service is refused naming the first: neither touches the
// pid file or the state, so searches go on being let past the service check.
TEST(MonitorAndEngine, ASecondMonitorLeavesTheRunningOneInCharge) {
  EngineTree tree;
  std::filesystem::remove(tree.bin() / "monitor.pid");
  const pid_t monitor = startMonitor(tree);
  ASSERT_GT(monitor, 0);
  const std::string holder = std::to_string(monitor);
  const std::filesystem::path pidFile = tree.bin() / "monitor.pid";
  ASSERT_EQ(readFile(pidFile), holder + "\n");
  const std::vector<std::string> config = {"--config", "../config/korvex.dat"};
  const std::vector<std::string> once = {"--config", "../config/korvex.dat", "--once"};

  const ChildOutcome beside = runMonitorProgram(tree, once);
  EXPECT_EQ(beside.exitCode, monitor::kExitOk) << beside.output;
  EXPECT_NE(beside.output.find("the monitor of pid " + holder + " is running and stays in charge"),
            std::string::npos)
      << beside.output;
  EXPECT_EQ(readFile(pidFile), holder + "\n");
  const ChildOutcome afterOnce = tree.run({"1", "-commandline"});
  EXPECT_EQ(afterOnce.exitCode, kNoSuchDatabase) << afterOnce.output;

  const ChildOutcome second = runMonitorProgram(tree, config);
  EXPECT_EQ(second.exitCode, monitor::kExitFailed) << second.output;
  EXPECT_NE(second.output.find("korvex-monitor: not started: the monitor of pid " + holder +
                               " is running"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(readFile(pidFile), holder + "\n");
  const ChildOutcome afterSecond = tree.run({"1", "-commandline"});
  EXPECT_EQ(afterSecond.exitCode, kNoSuchDatabase) << afterSecond.output;

  ASSERT_EQ(kill(monitor, SIGTERM), 0);
  ASSERT_EQ(waitpid(monitor, nullptr, 0), monitor);
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  // With none running, --once is the one in charge for its round.
  const ChildOutcome alone = runMonitorProgram(tree, once);
  EXPECT_EQ(alone.exitCode, monitor::kExitOk) << alone.output;
  EXPECT_NE(alone.output.find("korvex-monitor: running, pid"), std::string::npos) << alone.output;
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

// A search the system ends without a word (SIGKILL; a crash is alike)
// keeps its entry running and its files in data/ until the monitor sees
// that its process is gone: a monitor started after the crash, as one
// restarted would be, releases the entry (aborted, with its end time) and
// removes the files within its interval.
TEST(MonitorAndEngine, ReleasesTheEntryOfACrashedSearch) {
  EngineTree tree;
  const std::filesystem::path request = tree.root() / "long-request.txt";
  ASSERT_TRUE(prepareLongSearch(tree, request));
  const pid_t engine = startSearch(tree, request, tree.data() / "results.dat");
  ASSERT_TRUE(waitForRunningEntry(tree, engine));
  ASSERT_EQ(kill(engine, SIGKILL), 0);
  EXPECT_EQ(exitCodeOf(engine), 128 + SIGKILL);
  EXPECT_EQ(runningEntryCount(tree), 1);
  EXPECT_NE(strayFiles(tree), std::vector<std::string>{});

  std::filesystem::remove(tree.bin() / "monitor.pid");
  const pid_t monitor = startMonitor(tree);
  ASSERT_GT(monitor, 0);
  // Until the monitor's first round.
  lookUntil([&] { return runningEntryCount(tree) == 0; });
  kill(monitor, SIGTERM);
  waitpid(monitor, nullptr, 0);
  EXPECT_EQ(runningEntryCount(tree), 0);
  const std::vector<EntryFacts> entries = jobEntries(tree);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].state, tessolin::kEntryAborted);
  EXPECT_GT(entries[0].endTime, 0);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// A search killed while its upload still arrives has claimed no job entry
// yet, so no entry names its stub results file and its upload's copy, both
// written aside in data/.unfinished/ until the search finishes. The
// monitor leaves them while the search lives (it marks its results file in
// use) and removes them in its first round after the search has gone; the
// file at the search's "-f" path stays as it was.
TEST(MonitorAndEngine, RemovesTheFilesOfASearchKilledBeforeItsEntry) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  std::string peaks;
  // More than the engine reads at once before it copies a block aside.
  for (int i = 0; i < 20000; ++i) peaks += planted;  // 15 MB
  const std::string body = multipart(searchForm(), peaks);
  const std::filesystem::path results = tree.data() / "results.dat";
  const std::string earlier = "the results of an earlier search\n";
  writeFile(results, earlier);
  const auto [engine, writer] = startPipedSearch(tree, body.size(), results);
  ASSERT_GE(writer, 0);
  // More than one block of the engine's reading (10 MB), less than all.
  const std::size_t part = 12 << 20;
  ASSERT_EQ(write(writer, body.data(), part), static_cast<ssize_t>(part));
  const std::filesystem::path aside = tree.data() / ".unfinished" / "results.dat";
  const std::filesystem::path copy = aside.string() + ".inp";
  // The engine reads the rest of its upload until the writer goes.
  lookUntil([&] { return std::filesystem::exists(copy) && std::filesystem::file_size(copy) > 0; });
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(runningEntryCount(tree), 0);

  InProcessMonitor running(tree);
  ASSERT_TRUE(running.start()) << running.err.str();
  running.poll();
  EXPECT_TRUE(std::filesystem::exists(copy)) << running.out.str();

  ASSERT_EQ(kill(engine, SIGKILL), 0);
  EXPECT_EQ(exitCodeOf(engine), 128 + SIGKILL);
  close(writer);
  EXPECT_NE(strayFiles(tree), std::vector<std::string>{});
  running.poll();
  running.stop();
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
  EXPECT_NE(running.out.str().find("removed the files of " + aside.string()), std::string::npos)
      << running.out.str();
  EXPECT_EQ(readFile(results), earlier);
  EXPECT_FALSE(std::filesystem::exists(aside.parent_path()));
}

// A search killed outright while it runs: its entry, like the disk, names
// only the file it writes aside, so the monitor that releases the entry
// removes that file and leaves the one at the search's "-f" path as it was.
TEST(MonitorAndEngine, KilledSearchLeavesTheFileAtItsPathAsItWas) {
  EngineTree tree;
  const std::filesystem::path request = tree.root() / "long-request.txt";
  ASSERT_TRUE(prepareLongSearch(tree, request));
  const std::filesystem::path results = tree.data() / "results.dat";
  const std::string earlier = "the results of an earlier search\n";
  writeFile(results, earlier);
  writeFile(results.string() + ".flg", "");
  const pid_t engine = startSearch(tree, request, results);
  ASSERT_TRUE(waitForRunningEntry(tree, engine));
  ASSERT_EQ(kill(engine, SIGKILL), 0);
  EXPECT_EQ(exitCodeOf(engine), 128 + SIGKILL);

  InProcessMonitor running(tree);
  ASSERT_TRUE(running.start()) << running.err.str();
  running.poll();
  running.stop();
  EXPECT_NE(running.out.str().find("released job"), std::string::npos) << running.out.str();
  EXPECT_EQ(runningEntryCount(tree), 0);
  EXPECT_EQ(readFile(results), earlier);
  EXPECT_TRUE(std::filesystem::exists(results.string() + ".flg"));
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(tree.data() / ".unfinished"));
}

// A lab's short search (variable modifications, decoys, an FDR target,
// several threads) killed without a word (SIGKILL) at many moments around
// its end, the monitor running beside it as in a lab, some of them the
// moment its entry turns finished: a search whose entry says finished
// keeps its results file and marker, the monitor clearing only what its
// clean-up had left; every other search keeps nothing, and its entry, which
// the monitor releases, tells in the job list that it ended without
// finishing.
TEST(MonitorAndEngine, ASearchKilledAroundItsEndKeepsItsResultsExactlyWhenFinished) {
  EngineTree tree({"MaxConcurrentSearches 20"});
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::filesystem::path said = tree.root() / "monitor-output.txt";
  const pid_t monitor = prepareShortSearchBesideTheMonitor(tree, request, said);
  ASSERT_GT(monitor, 0);

  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(exitCodeOf(startSearch(tree, request, tree.data() / "results.dat")), 0)
      << readFile(tree.root() / "results.dat.output.txt");
  const auto whole = std::chrono::steady_clock::now() - began;
  // Where each kill falls: once the entry is seen in a state, a moment
  // later (most of them the moment the search has marked itself finished
  // and has still to clear up after itself); or at a fraction of a whole
  // search from its start, closest together where it ends.
  using std::chrono::microseconds;
  const struct {
    std::int32_t seen;  // -1: timed from the start
    microseconds after;
    double fraction;
  } points[] = {{tessolin::kEntryRunning, microseconds(0), 0},
                {-1, microseconds(0), 0.9},
                {-1, microseconds(0), 0.97},
                {-1, microseconds(0), 0.99},
                {-1, microseconds(0), 1.0},
                {tessolin::kEntryFinished, microseconds(0), 0},
                {tessolin::kEntryFinished, microseconds(0), 0},
                {tessolin::kEntryFinished, microseconds(0), 0},
                {tessolin::kEntryFinished, microseconds(200), 0},
                {tessolin::kEntryFinished, microseconds(2000), 0}};
  std::map<pid_t, std::filesystem::path> killed;
  for (const auto& point : points) {
    const std::filesystem::path results =
        tree.data() / ("results" + std::to_string(killed.size() + 1) + ".dat");
    const pid_t engine = startSearch(tree, request, results, false, true);
    if (point.seen < 0) {
      std::this_thread::sleep_for(std::chrono::duration_cast<microseconds>(whole * point.fraction));
    } else {
      watchForEntryState(tree, engine, point.seen);
      std::this_thread::sleep_for(point.after);
    }
    kill(engine, SIGKILL);
    const int code = exitCodeOf(engine);
    EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
    killed[engine] = results;
  }
  ASSERT_TRUE(stopMonitorOnceSettled(tree, monitor));

  int finished = 0;
  int unfinished = 0;
  for (const auto& [entry, results] : entriesOfKilledSearches(tree, killed)) {
    SCOPED_TRACE(results.string());
    EXPECT_FALSE(entry.running);
    const bool kept = std::filesystem::exists(results) && std::filesystem::file_size(results) > 0;
    const bool reported = entry.state == tessolin::kEntryFinished;
    EXPECT_EQ(kept, reported);
    EXPECT_EQ(std::filesystem::exists(results.string() + ".flg"), reported);
    const std::string row = jobListRow(tree, entry.jobNumber);
    if (reported) {
      ++finished;
      EXPECT_NE(row.find(">Report</a>"), std::string::npos) << row;
    } else {
      ++unfinished;
      expectEndedWithoutFinishing(entry, row);
    }
  }
  // Both ends were met: the moments span the end.
  EXPECT_GT(finished, 0);
  EXPECT_GT(unfinished, 0);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{}) << readFile(said);
}

// A lab's short search whose "-f" path holds an earlier search's results
// and marker, frozen (SIGSTOP) the moment its finished file is renamed onto
// that path or its marker follows, at times a moment later, and killed
// there, many times, the monitor sweeping as in a lab. Whatever the moment,
// the path holds either the earlier file and marker, the entry and the job
// list saying the search ended without finishing, or the whole new results
// file and its marker, the entry and the job list saying it finished
// (marked so by the monitor when the search was killed before it could);
// never neither, and nothing stays aside.
TEST(MonitorAndEngine, ASearchKilledWhileMovingItsResultsLeavesTheOldFileOrTheWholeNew) {
  EngineTree tree({"MaxConcurrentSearches 20"});
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::filesystem::path said = tree.root() / "monitor-output.txt";
  const pid_t monitor = prepareShortSearchBesideTheMonitor(tree, request, said);
  ASSERT_GT(monitor, 0);
  MomentWatch watch(tree.data(), MomentWatch::kRenamedInto);

  const std::string earlier = "the results of an earlier search\n";
  using std::chrono::microseconds;
  const struct {
    const char* arrival;  // the rename the kill follows: the file or its marker
    microseconds after;
  } points[] = {{"", microseconds(0)},     {"", microseconds(0)},     {"", microseconds(0)},
                {"", microseconds(0)},     {"", microseconds(0)},     {"", microseconds(0)},
                {"", microseconds(20)},    {"", microseconds(50)},    {"", microseconds(100)},
                {".flg", microseconds(0)}, {".flg", microseconds(0)}, {".flg", microseconds(30)}};
  std::map<pid_t, std::filesystem::path> killed;
  // Whether the kill landed while the search's results were moving: the
  // search, stopped, had yet to mark its entry finished.
  const auto killAt = [&](const char* arrival, microseconds after) {
    const std::filesystem::path results =
        tree.data() / ("results" + std::to_string(killed.size() + 101) + ".dat");
    writeFile(results, earlier);
    writeFile(results.string() + ".flg", "");
    const pid_t engine = startSearch(tree, request, results);
    const bool arrived =
        watch.stopAt(engine, MomentWatch::named(results.filename().string() + arrival));
    if (arrived) std::this_thread::sleep_for(after);
    const bool moving = arrived && stoppedWithItsEntryRunning(tree, engine);
    kill(engine, SIGKILL);
    const int code = exitCodeOf(engine);
    EXPECT_TRUE(arrived) << readFile(tree.root() / (results.filename().string() + ".output.txt"));
    // A kill that comes after the search's own end finds it gone.
    EXPECT_TRUE(code == 0 || code == 128 + SIGKILL) << code;
    killed[engine] = results;
    return moving;
  };
  int landedWhileMoving = 0;
  for (const auto& point : points) landedWhileMoving += killAt(point.arrival, point.after) ? 1 : 0;
  // On a busy machine the search may have ended by the time the watch
  // stops it, at every one of those moments; more tries at its file's
  // arrival make sure that the keeping below is seen at all.
  for (int more = 0; landedWhileMoving == 0 && more < 24; ++more) {
    landedWhileMoving += killAt("", microseconds(0)) ? 1 : 0;
  }
  ASSERT_TRUE(stopMonitorOnceSettled(tree, monitor));

  const auto entries = entriesOfKilledSearches(tree, killed);
  EXPECT_EQ(entries.size(), killed.size());
  for (const auto& [entry, results] : entries) {
    SCOPED_TRACE(results.string());
    EXPECT_FALSE(entry.running);
    EXPECT_TRUE(std::filesystem::exists(results.string() + ".flg"));
    const std::string held = readFile(results);
    const std::string row = jobListRow(tree, entry.jobNumber);
    if (entry.state == tessolin::kEntryFinished) {
      EXPECT_NE(held, earlier);
      EXPECT_NE(held.find("Content-Type: multipart/mixed"), std::string::npos);
      EXPECT_TRUE(held.ends_with("--\n"));
      EXPECT_EQ(entry.resultsFile, results.string());
      EXPECT_NE(row.find(">Report</a>"), std::string::npos) << row;
    } else {
      EXPECT_EQ(held, earlier);
      expectEndedWithoutFinishing(entry, row);
    }
  }
  // Searches killed with their results in place that the monitor kept.
  const std::string monitorSaid = readFile(said);
  EXPECT_NE(monitorSaid.find("ended with its results in place: kept "), std::string::npos)
      << monitorSaid;
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{}) << monitorSaid;
  EXPECT_FALSE(std::filesystem::exists(tree.data() / ".unfinished"));
}

// The release of a search killed while moving its results into the place
// "-f" named, told by its entry and its files: the place holds the earlier
// file until the file written aside has left its folder, and the whole new
// one once it has, the marker following if the search had not moved it;
// an entry without the move's mark never keeps a file it does not name.
TEST(MonitorAndEngine, ReleaseTellsByTheFilesWhetherMovedResultsAreInPlace) {
  EngineTree tree;
  const std::filesystem::path aside = tree.data() / ".unfinished";
  std::filesystem::create_directory(aside);
  const struct {
    const char* name;
    bool moving;
    bool fileMoved;    // the file has left the unfinished folder
    bool markerMoved;  // and its marker too
    bool entryNamesPlace;
    bool kept;
  } cases[] = {
      {"before.dat", true, false, false, false, false},
      {"file-moved.dat", true, true, false, false, true},
      {"both-moved.dat", true, true, true, false, true},
      {"named.dat", true, true, true, true, true},
      {"unmarked.dat", false, true, true, false, false},
  };
  ControlFileWriter writer = oneRecordWriter();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const auto& c = cases[i];
    const std::filesystem::path place = tree.data() / c.name;
    writeFile(place, c.fileMoved ? "new\n" : "old\n");
    writeFile(place.string() + ".flg", "");
    if (!c.fileMoved) writeFile(aside / c.name, "new\n");
    if (!c.markerMoved) writeFile(aside / (std::string(c.name) + ".flg"), "");
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, i);
    fillRunningEntry(entry, i + 1);
    entry.processId = 1;
    entry.startTime = 1000;
    entry.resultsMoving = c.moving ? 1 : 0;
    tessolin::setFieldText(entry.resultsFile,
                           c.entryNamesPlace ? place.string() : (aside / c.name).string());
  }
  writer.write(tree.data() / "korvex.control");

  InProcessMonitor running(tree);
  ASSERT_TRUE(running.start()) << running.err.str();
  running.poll();
  running.stop();
  for (const EntryFacts& entry : jobEntries(tree)) {
    const auto& c = cases[entry.jobNumber - 1];
    const std::filesystem::path place = tree.data() / c.name;
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(entry.running);
    EXPECT_EQ(entry.state, c.kept ? tessolin::kEntryFinished : tessolin::kEntryAborted);
    EXPECT_EQ(readFile(place), c.fileMoved ? "new\n" : "old\n");
    EXPECT_TRUE(std::filesystem::exists(place.string() + ".flg"));
    EXPECT_FALSE(std::filesystem::exists(aside / c.name));
    EXPECT_FALSE(std::filesystem::exists(aside / (std::string(c.name) + ".flg")));
    if (c.kept) {
      EXPECT_EQ(entry.resultsFile, place.string());
      EXPECT_NE(running.out.str().find("kept " + place.string() + " and marked the job finished"),
                std::string::npos)
          << running.out.str();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(aside));
}

// The owner of an entry is told by its id and its start time: a live
// process that started after the entry was claimed has only reused the id.
TEST(MonitorAndEngine, ReleasesOnlyEntriesWhoseProcessHasGone) {
  EngineTree tree;
  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  ASSERT_EQ(exitCodeOf(gone), 0);
  struct Case {
    std::int32_t processId;
    std::int32_t startTime;
    bool released;
  };
  const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
  const Case cases[] = {{getpid(), now, false}, {getpid(), 1000, true}, {gone, now, true}};
  ControlFileWriter writer = oneRecordWriter();
  for (int i = 0; i < 3; ++i) {
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, i);
    fillRunningEntry(entry, i + 1);
    entry.processId = cases[i].processId;
    entry.startTime = cases[i].startTime;
  }
  writer.write(tree.data() / "korvex.control");

  InProcessMonitor running(tree);
  ASSERT_TRUE(running.start()) << running.err.str();
  running.poll();
  running.stop();
  const std::string out = running.out.str();
  for (const EntryFacts& entry : jobEntries(tree)) {
    const Case& expected = cases[entry.jobNumber - 1];
    SCOPED_TRACE(entry.jobNumber);
    EXPECT_EQ(entry.running, !expected.released);
    const bool logged =
        out.find("released job " + std::to_string(entry.jobNumber) + " ") !=
        std::string::npos;
    EXPECT_EQ(logged, expected.released);
  }
  EXPECT_NE(out.find("released job 2 of process " + std::to_string(getpid())), std::string::npos)
      << out;
  // The job list tells why a released entry ended.
  for (const EntryFacts& entry : jobEntries(tree)) {
    EXPECT_EQ(entry.endMessage,
              cases[entry.jobNumber - 1].released ? tessolin::kEndedWithoutFinishing : 0);
  }
}

// Two searches whose process has gone before their own clean-up, each with
// its upload's copy and a query file beside its results file: the one
// whose entry says finished keeps its results file and marker, and only
// the temporary files go; the other (aborted) keeps nothing.
TEST(MonitorAndEngine, AFinishedEntryKeepsItsResultsFromTheSweep) {
  EngineTree tree;
  const struct {
    const char* name;
    std::int32_t state;
    bool kept;
  } cases[] = {{"finished.dat", tessolin::kEntryFinished, true},
               {"aborted.dat", tessolin::kEntryAborted, false}};
  ControlFileWriter writer = oneRecordWriter();
  for (int i = 0; i < 2; ++i) {
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, i);
    fillRunningEntry(entry, i + 1);
    entry.state = cases[i].state;
    entry.endTime = static_cast<std::int32_t>(std::time(nullptr));
    const std::string results = (tree.data() / cases[i].name).string();
    std::snprintf(entry.resultsFile, sizeof entry.resultsFile, "%s", results.c_str());
    writeFile(results, "results");
    for (const char* beside : {".flg", ".inp", ".tmp"}) writeFile(results + beside, "x");
  }
  writer.write(tree.data() / "korvex.control");

  InProcessMonitor running(tree);
  ASSERT_TRUE(running.start()) << running.err.str();
  running.poll();
  running.stop();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path results = tree.data() / c.name;
    EXPECT_EQ(std::filesystem::exists(results), c.kept) << running.out.str();
    EXPECT_EQ(std::filesystem::exists(results.string() + ".flg"), c.kept);
    EXPECT_FALSE(std::filesystem::exists(results.string() + ".inp"));
    EXPECT_FALSE(std::filesystem::exists(results.string() + ".tmp"));
  }
}

}  // namespace
}  // namespace korvex::test
