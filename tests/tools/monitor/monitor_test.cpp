/*
 * Tests the monitor's argument parsing, its rounds, its job commands and its choice of FASTA file,
 * partly in process and partly through the built program. The fixture lays out a small
 * installation in a temporary directory; a test then calls start() on a Monitor, runs rounds with
 * poll(), and judges them by the two output streams, the pid file, the sequence folder and the
 * control file. The control file is the state shared between processes, so the helpers open it
 * afresh at each look. Where another user or a separate process is needed, the test forks, and the
 * child must end without returning into the test framework.
 */
#include "monitor/monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/awaiting.h"
#include "support/control_file_writer.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "platform/process_control.h"

namespace korvex::monitor {
namespace {

namespace fs = std::filesystem;

TEST(MonitorArgumentsTest, OptionsAndBadOnes) {
  MonitorArguments parsed;
  std::string error;
  ASSERT_TRUE(parseArguments({"--config", "c.dat", "--interval", "7", "--once"}, parsed, error));
  EXPECT_EQ(parsed.configPath, "c.dat");
  EXPECT_EQ(parsed.intervalSeconds, 7);
  EXPECT_TRUE(parsed.once);
  // Without a job option jobCommand tests as false, which tells a run as the monitor from an order
  // about a job.
  EXPECT_FALSE(parsed.jobCommand);
  MonitorArguments order;
  ASSERT_TRUE(parseArguments({"--pause", "12"}, order, error));
  EXPECT_EQ(order.jobCommand, tessolin::JobCommand::kPause);
  EXPECT_EQ(order.job, 12);
  MonitorArguments lowered;
  // The value -20 is taken as a number although it starts with a dash like an option; it is the
  // lowest priority accepted, as -21 is among the bad ones below.
  ASSERT_TRUE(parseArguments({"--priority", "12", "-20"}, lowered, error));
  EXPECT_EQ(lowered.jobCommand, tessolin::JobCommand::kSetPriority);
  EXPECT_EQ(lowered.job, 12);
  EXPECT_EQ(lowered.priority, -20);
  // The rows cover a missing value, a zero where a positive number is needed, characters left
  // after a number (3x, 7x, 5x), a bare word, and priorities one step past -20 and 20.
  const std::vector<std::vector<std::string>> kBad = {{"--config"},
                                                      {"--interval", "0"},
                                                      {"--interval", "3x"},
                                                      {"DB"},
                                                      {"--stop"},
                                                      {"--stop", "0"},
                                                      {"--resume", "7x"},
                                                      {"--priority", "12"},
                                                      {"--priority", "12", "21"},
                                                      {"--priority", "12", "-21"},
                                                      {"--priority", "12", "5x"},
                                                      {"--priority", "x", "5"}};
  for (const auto& args : kBad) {
    MonitorArguments ignored;
    // The argument count in the message tells rows with the same first option apart, such as
    // --stop alone (1) and --stop 0 (2).
    EXPECT_FALSE(parseArguments(args, ignored, error)) << args[0] << " " << args.size();
  }
}

// An installation of the test's own: korvex.dat with one protein database
// whose FASTA lies where its path points, no control file yet.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir / "data");
    fs::create_directories(m_dir / "config");
    fs::create_directories(sequenceDir());
    // The wildcard path matches Prot_1.fasta, written below. RULE_1 takes the accession from a
    // title line: in ">sp|P1 one" the group captures "sp|P1", ending at the space.
    test::writeFile(config(),
                    "Databases\n"
                    "Prot\t" + (sequenceDir() / "Prot_*.fasta").string() +
                        "\tAA\t1234\t1\t1\t0\t3\t0\t0\t1\t1\t0\n"
                        "end\nPARSE\nRULE_1\t\">\\(sp|[^ ]*\\)\"\nend\n" +
                        test::dataOptionsSection(
                            m_dir / "data", {"MonitorPidFile " + pidFile().string()}));
    test::writeFile(sequenceDir() / "Prot_1.fasta", ">sp|P1 one\nACDE\n>sp|P2 two\nKKKK\n");
  }

  fs::path config() const { return m_dir / "config" / "korvex.dat"; }
  fs::path pidFile() const { return m_dir / "bin" / "monitor.pid"; }
  fs::path sequenceDir() const { return m_dir / "sequence" / "Prot" / "current"; }
  MonitorArguments arguments() const {
    MonitorArguments parsed;
    parsed.configPath = config().string();
    return parsed;
  }
  // The monitor state the engine checks before a search; -1 for no file.
  int monitorState() const {
    // The file is opened anew on each call, so the value is what another process would see now,
    // not a copy kept from an earlier look.
    const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
    try {
      tessolin::kx_controlfile file;
      file.open(&options, true, false);
      const std::int32_t* state = file.getDatabaseInt(0);
      return state == nullptr ? -1 : tessolin::loadShared(*state);
    } catch (const tessolin::CControlFileError&) {
      // A file that cannot be opened gives a value instead of an exception, so a test can call
      // this repeatedly while a monitor is still starting.
      return -1;
    }
  }
  // Overwrites the monitor's state as another process could. Unlike monitorState() it does not
  // catch CControlFileError, so call it once the control file exists, for example after start().
  void setMonitorState(std::int32_t value) const {
    const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
    tessolin::kx_controlfile file;
    file.open(&options, false, false);
    tessolin::storeShared(*file.getDatabaseInt(0), value);
  }
  // Reports whether Prot was compiled since the last call: it empties m_out after reading it. A
  // test that needs the earlier log text must look at m_out before calling this, or not call it at
  // all.
  std::string compiles() {
    const std::string text = m_out.str();
    m_out.str("");
    return text.find("compiling Prot") == std::string::npos ? "" : "compiled";
  }

  test::TempDir m_dir;
  std::ostringstream m_out;
  // The fixture does not clear this stream, so a check that it is empty covers all rounds run so
  // far in the test.
  std::ostringstream m_err;
};

TEST_F(MonitorTest, KeepsStateAndPidFileAndRecompilesChangedFasta) {
  Monitor monitor(arguments(), m_out, m_err);
  ASSERT_TRUE(monitor.start()) << m_err.str();
  EXPECT_EQ(test::readFile(pidFile()), std::to_string(platform::currentProcessId()) + "\n");
  EXPECT_EQ(monitorState(), tessolin::kMonitorRunning);

  monitor.poll();
  EXPECT_EQ(compiles(), "compiled") << m_err.str();
  EXPECT_EQ(monitorState(), tessolin::kMonitorRunning);
  // Unchanged FASTA: nothing to do; a state cleared by someone else comes back.
  setMonitorState(0);
  monitor.poll();
  EXPECT_EQ(compiles(), "");
  EXPECT_EQ(monitorState(), tessolin::kMonitorRunning);

  // One residue more in the first entry (ACDE becomes ACDEF) changes the file's size as well as
  // its content, so the change does not rest on the time stamp alone.
  test::writeFile(sequenceDir() / "Prot_1.fasta", ">sp|P1 one\nACDEF\n>sp|P2 two\nKKKK\n");
  monitor.poll();
  EXPECT_EQ(compiles(), "compiled") << m_err.str();
  EXPECT_TRUE(m_err.str().empty()) << m_err.str();

  monitor.stop();
  EXPECT_FALSE(fs::exists(pidFile()));
  // A stopped monitor: searches are refused (327) on this state.
  EXPECT_EQ(monitorState(), 0);
}

TEST_F(MonitorTest, RestartedMonitorDoesNotCompileTheSameFastaAgain) {
  {
    // The block ends this monitor's life before the next one starts, without a call of stop(). The
    // second monitor shares no memory with it and has to find out from the disk that Prot is
    // already compiled.
    Monitor monitor(arguments(), m_out, m_err);
    ASSERT_TRUE(monitor.start());
    monitor.poll();
    EXPECT_EQ(compiles(), "compiled") << m_err.str();
  }
  Monitor again(arguments(), m_out, m_err);
  ASSERT_TRUE(again.start());
  again.poll();
  EXPECT_EQ(compiles(), "");
}

// A database directory the monitor's user cannot write in (made by root
// with the default umask, the monitor running as another user): the compile
// fails with a message naming the directory and the permission, logged once;
// once the mode is mended, the next try serves the database, the FASTA file
// untouched. Run as root, the monitor's rounds run as nobody.
TEST_F(MonitorTest, FailedCompileIsTriedAgainOnceThePermissionIsMended) {
  // The control file is made here, by the user running the test, so that its mode can be opened
  // below; the child may run as another user and must still be able to write its state there.
  tessolin::ControlFileWriter writer;
  writer.addEmptyRecord();
  writer.setMonitorRunning(0);
  writer.write(m_dir / "data" / "korvex.control");
  const auto open = fs::perms::all;
  // A temporary directory may be closed to other users, and without search permission on it the
  // child could reach nothing below it.
  fs::permissions(m_dir.path(), fs::perms(0755));
  for (const fs::path& shared : {m_dir / "data", m_dir / "bin"}) {
    fs::create_directories(shared);
    fs::permissions(shared, open);
  }
  fs::permissions(m_dir / "data" / "korvex.control", fs::perms(0666));
  // As root the folder belongs to root, so 0755 already keeps nobody from writing. Otherwise the
  // monitor runs as the folder's owner, and the owner's own write bit has to go: 0555.
  fs::permissions(sequenceDir(), fs::perms(geteuid() == 0 ? 0755 : 0555));

  // Two pipes keep the processes in step: the child reports on toParent that its first round is
  // over, then waits on toChild until the parent has mended the folder's mode.
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  if (child == 0) {
    constexpr int kNobody = 65534;
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. The exit codes 3 to 6 tell the parent which step failed.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(3);
    std::ostringstream out;
    std::ostringstream err;
    Monitor monitor(arguments(), out, err);
    if (!monitor.start()) std::_Exit(4);
    char go = 0;
    monitor.poll();
    // The read holds the child between the failing round and the next one; without it the second
    // poll could run before the permission is mended and count a second failure.
    if (write(toParent[1], "r", 1) != 1 || read(toChild[0], &go, 1) != 1) std::_Exit(5);
    monitor.poll();
    monitor.poll();
    // The separator line lets the parent cut the error stream from the ordinary output, as both
    // travel through one pipe.
    const std::string logs = err.str() + "--\n" + out.str();
    if (write(toParent[1], logs.data(), logs.size()) != static_cast<ssize_t>(logs.size())) {
      std::_Exit(6);
    }
    std::_Exit(0);
  }
  // The parent must drop its copy of the write end. Otherwise the read loop below would not see
  // end of file when the child exits, and would wait forever.
  close(toParent[1]);
  close(toChild[0]);
  char round = 0;
  // Blocks until the first round is over. If the child ended early the read returns 0 and the test
  // stops here instead of hanging.
  ASSERT_EQ(read(toParent[0], &round, 1), 1);
  fs::permissions(sequenceDir(), open);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  std::string logs;
  char buffer[4096];
  // The pipe is drained before waitpid: a child blocked on writing a log larger than the pipe's
  // buffer would not exit, and both processes would wait for each other.
  for (ssize_t n; (n = read(toParent[0], buffer, sizeof buffer)) > 0;) logs.append(buffer, n);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toParent[0]);
  close(toChild[1]);

  const std::string errors = logs.substr(0, logs.find("--\n"));
  // Two lines for three rounds: the failure from the first and the recovery from the second. The
  // third round must add nothing.
  EXPECT_EQ(test::linesOf(errors).size(), 2U) << logs;
  EXPECT_NE(errors.find("korvex-monitor: Prot stays as it was, tried again in later rounds: "
                        "korvex-makedb: cannot make a directory in " +
                        sequenceDir().string() + ": Permission denied (" + sequenceDir().string() +
                        " is owned by "),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("which needs write and search (wx) permission there)\n"
                        "korvex-monitor: compiled Prot after 1 failed try\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(logs.find("Registered in"), std::string::npos) << logs;
}

// A process id that no process holds any more.
int goneProcessId() {
  // The child exits at once and waitpid reaps it. Without the wait it would stay a zombie and its
  // id would still count as taken.
  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  waitpid(gone, nullptr, 0);
  return gone;
}

// What database compiles killed outright (SIGKILL) left in a database's
// folder goes in the monitor's next round: a work directory, and a
// complete copy killed before its registration. A registered copy keeps
// its files whatever marker was left beside it, and the work of a compile
// still running stays.
TEST_F(MonitorTest, NextRoundRemovesWhatKilledCompilesLeft) {
  Monitor monitor(arguments(), m_out, m_err);
  ASSERT_TRUE(monitor.start()) << m_err.str();
  monitor.poll();
  ASSERT_EQ(compiles(), "compiled") << m_err.str();
  std::vector<fs::path> registered;
  // The first compile leaves one directory beside the FASTA file, the registered copy. Its name is
  // noted here because the test cannot foretell it.
  for (const auto& entry : fs::directory_iterator(sequenceDir())) {
    if (entry.is_directory()) registered.push_back(entry.path());
  }
  ASSERT_EQ(registered.size(), 1U);

  const std::string gone = std::to_string(goneProcessId());
  const std::string living = std::to_string(platform::currentProcessId());
  // The process id is part of the work directory's name. This one names a process that is gone, so
  // the directory counts as left over; the one for Prot_3 below carries the test's own id and so
  // belongs to a living process.
  const fs::path work = sequenceDir() / (".Prot_2.new-" + gone + "-12345");
  const fs::path unregistered = sequenceDir() / "Prot_2-20260101120000";
  const fs::path running = sequenceDir() / (".Prot_3.new-" + living + "-777");
  for (const fs::path& folder : {work, unregistered, running}) {
    fs::create_directories(folder);
    // A file inside makes the folders non-empty, so the cleanup has to remove contents too and not
    // just an empty directory.
    test::writeFile(folder / "Prot_2.s00", "compiled");
  }
  // The marker is the folder's name with a dot before it and ".unregistered-" and the process id
  // after it. It is what sets this folder apart from a finished, registered copy.
  test::writeFile(sequenceDir() / (".Prot_2-20260101120000.unregistered-" + gone), "");
  // The same kind of marker, but for the copy that is registered: the marker has to go while the
  // folder and its files stay.
  const fs::path stale =
      sequenceDir() / ("." + registered[0].filename().string() + ".unregistered-" + gone);
  test::writeFile(stale, "");

  monitor.poll();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(unregistered));
  EXPECT_FALSE(fs::exists(sequenceDir() / (".Prot_2-20260101120000.unregistered-" + gone)));
  EXPECT_TRUE(fs::is_directory(registered[0]) && !fs::is_empty(registered[0])) << registered[0];
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  // The compiles() call above emptied m_out, so this text comes from the last round.
  EXPECT_NE(m_out.str().find("korvex-monitor: removed " + work.string() +
                             ", left by a database compile that was killed\n"),
            std::string::npos)
      << m_out.str();
}

TEST_F(MonitorTest, UnreadableConfigurationLeavesNothingBehind) {
  MonitorArguments missing;
  missing.configPath = (m_dir / "nope.dat").string();
  Monitor monitor(missing, m_out, m_err);
  EXPECT_FALSE(monitor.start());
  EXPECT_NE(m_err.str().find("cannot read"), std::string::npos);
  EXPECT_FALSE(fs::exists(pidFile()));
}

// An administrator's stop, pause, resume and priority reach every running entry of
// the job, and say so; a job that has ended or was never there is a
// failure that says which.
TEST_F(MonitorTest, JobCommandsReachTheJobsRunningEntries) {
  tessolin::ControlFileWriter writer;
  // Job 12 has two entries, in different databases and different copies, so a command that stopped
  // at the first match would be caught. Job 13 is a bystander, and job 14 gets an end time below.
  writer.addDatabase({.name = "Prot"});
  writer.addDatabase({.name = "Other"});
  test::fillRunningEntry(writer.entry(0, 0, 3), 12);
  test::fillRunningEntry(writer.entry(1, 1, 0), 12);
  test::fillRunningEntry(writer.entry(1, 0, 1), 13);
  test::fillRunningEntry(writer.entry(1, 0, 2), 14);
  writer.entry(1, 0, 2).endTime = 5;  // ended
  writer.write(m_dir / "data" / "korvex.control");
  // Each entry of the job as its control word and priority.
  const auto commandWords = [this](int job) {
    // Walks both copies of each database and collects the job's entries in file order. The number
    // of pairs counts too: two are expected for job 12, so a lost entry fails the comparison as
    // surely as a wrong word.
    const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
    tessolin::kx_controlfile file;
    file.open(&options, true, false);
    std::vector<std::pair<std::int32_t, std::int32_t>> words;
    for (int database = 0; database < file.getRecordCount(); ++database) {
      for (int copy = 0; copy < 2; ++copy) {
        for (const tessolin::CONTROL_FILE_JOB& entry : file.getDatabaseCopy(database, copy)->jobs) {
          if (entry.jobNumber == job) words.emplace_back(entry.controlCommand, entry.priority);
        }
      }
    }
    return words;
  };
  using Words = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // The cases run in order on one control file, so job12 builds up from row to row. Pausing sets
  // the control word to 2, the priority order keeps that 2 and adds -8, resuming brings the word
  // to 0 and keeps -8, and stopping sets 1. The failing orders after that must leave {1, -8}
  // alone. Moving a row changes what the later ones should expect.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string said;
    Words job12;
  } const cases[] = {
      {{"--pause", "12"}, kExitOk, "Job 12 told to pause\n", {{2, 0}, {2, 0}}},
      {{"--priority", "12", "-8"}, kExitOk, "Job 12 given priority -8\n", {{2, -8}, {2, -8}}},
      {{"--resume", "12"}, kExitOk, "Job 12 told to run on\n", {{0, -8}, {0, -8}}},
      {{"--stop", "12"}, kExitOk, "Job 12 told to stop\n", {{1, -8}, {1, -8}}},
      {{"--stop", "14"},
       kExitFailed,
       "korvex-monitor: job 14 is not running\n",
       {{1, -8}, {1, -8}}},
      {{"--priority", "14", "3"},
       kExitFailed,
       "korvex-monitor: job 14 is not running\n",
       {{1, -8}, {1, -8}}},
      {{"--stop", "99"},
       kExitFailed,
       "korvex-monitor: no job 99 in " + (m_dir / "data" / "korvex.control").string() + "\n",
       {{1, -8}, {1, -8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Starts from the fixture's arguments because the rows name no configuration: parseArguments
    // has to leave the configPath already set in place.
    MonitorArguments parsed = arguments();
    std::string error;
    ASSERT_TRUE(parseArguments(c.args, parsed, error)) << error;
    std::ostringstream out, err;
    EXPECT_EQ(runJobCommand(parsed, out, err), c.exitCode);
    // The streams are joined and compared whole, so a stray message on either one fails the case.
    EXPECT_EQ(out.str() + err.str(), c.said);
    EXPECT_EQ(commandWords(12), c.job12);
  }
  // After all the orders, including those for jobs 12 and 14, the bystander's entry still has no
  // command and priority 0.
  EXPECT_EQ(commandWords(13), (Words{{0, 0}}));
}

// An administrator's command run by an account that may not do what it
// asks says why, with a failing exit: a configuration folder it may not
// enter is named as such, a control file it may not write with the
// system's reason, and a priority the system refuses the search's process
// is refused there and then, the entry keeping the priority the search
// runs at; a lowering, which any search may make, is given.
TEST_F(MonitorTest, ACommandThatCannotTakeEffectSaysWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "acts as another user, which needs root";
  constexpr int kNobody = 65534;
  const fs::path control = m_dir / "data" / "korvex.control";
  // These two folders stay open to other users, so the refusals below come from the modes set in
  // each case and not from a folder above them.
  fs::permissions(m_dir.path(), fs::perms(0755));
  fs::permissions(m_dir / "data", fs::perms(0755));
  // Each case sets the two modes, runs one command as nobody, and checks the exit code, a part of
  // the message (said) and the priority then found in the entry.
  struct Case {
    const char* what;
    fs::perms configFolder;
    fs::perms controlFile;
    std::vector<std::string> args;
    int exitCode;
    std::string said;
    std::int32_t priorityAfter;
  } const cases[] = {
      {"configuration folder closed",
       fs::perms(0700),
       fs::perms(0666),
       {"--pause", "12"},
       kExitFailed,
       "Permission denied: this account may not enter a folder on its path",
       0},
      {"control file not writable",
       fs::perms(0755),
       fs::perms(0644),
       {"--pause", "12"},
       kExitFailed,
       "cannot open the job control file " + control.string() +
           ": it cannot be opened for reading and writing: Permission denied",
       0},
      {"raise refused",
       fs::perms(0755),
       fs::perms(0666),
       {"--priority", "12", "13"},
       kExitFailed,
       "korvex-monitor: job 12: priority 13 refused by the system",
       0},
      {"lowering given",
       fs::perms(0755),
       fs::perms(0666),
       {"--priority", "12", "-8"},
       kExitOk,
       "Job 12 given priority -8\n",
       -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(m_dir / "config", c.configFolder);
    // The lambda runs in a forked child, so giving up root there leaves the parent with its rights
    // for the next case. Its return value becomes the exit code checked below.
    const test::ProgramRun run = test::runForked([&](std::ostream& said) {
      // The search's process is this one, as nobody.
      tessolin::ControlFileWriter writer;
      writer.addDatabase({.name = "Prot"});
      test::fillRunningEntry(writer.entry(0, 0, 0), 12);
      // The entry names the child itself, which is about to become nobody, so the priority order
      // acts on a live process owned by the user who gives it.
      writer.entry(0, 0, 0).processId = getpid();
      writer.write(control);
      // The file is written and its mode set while the child is still root. It therefore belongs
      // to root, and 0644 leaves nobody able to read but not write it.
      fs::permissions(control, c.controlFile);
      // Group before user, as the right to change the group goes with root. The codes 100 and 101
      // mark a failed setup, apart from the command's own exit codes.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
      MonitorArguments parsed = arguments();
      std::string error;
      if (!parseArguments(c.args, parsed, error)) return 101;
      std::ostringstream out, err;
      const int code = runJobCommand(parsed, out, err);
      said << out.str() << err.str();
      return code;
    });
    const std::string& said = run.output;
    ASSERT_NE(run.exitCode, -1) << said;
    EXPECT_EQ(run.exitCode, c.exitCode) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    fs::permissions(m_dir / "config", fs::perms(0755));
    const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
    tessolin::kx_controlfile file;
    file.open(&options, true, false);
    // In the refused raise the control file is writable, so the 0 found here shows that the entry
    // does not end up with a priority the system did not grant.
    EXPECT_EQ(file.getDatabaseCopy(0, 0)->jobs[0].priority, c.priorityAfter);
  }
}

TEST(NewestFastaTest, PicksTheNewestMatchingFilePlainOrGzip) {
  test::TempDir dir;
  test::writeFile(dir / "Db_1.fasta", ">a\nA\n");
  test::writeFile(dir / "Other.fasta", ">b\nB\n");
  // The pattern ends in .fasta, yet the gzip form with .gz after it has to match too.
  test::writeFile(dir / "Db_2.fasta.gz", "x");
  // A directory whose name fits the pattern: it must be passed over, although it was made last.
  fs::create_directories(dir / "Db_3.fasta");
  const auto old = fs::last_write_time(dir / "Db_1.fasta");
  // Files written one after the other can share a time stamp, so the gzip file is set ten seconds
  // later to make the order certain.
  fs::last_write_time(dir / "Db_2.fasta.gz", old + std::chrono::seconds(10));
  EXPECT_EQ(newestFasta((dir / "Db_*.fasta").string()).path, (dir / "Db_2.fasta.gz").string());
  // No match is not an error: the path comes back empty.
  EXPECT_EQ(newestFasta((dir / "None_*.fasta").string()).path, "");
}

TEST(FilesNotCompiledTest, EveryOtherFileOfTheFolderIsNamedWithWhy) {
  test::TempDir dir;
  test::writeFile(dir / "Db_1.fasta", ">a\nA\n");
  test::writeFile(dir / "Db_2.fasta.gz", "x");
  test::writeFile(dir / "db_own_name.fasta.gz", "x");
  test::writeFile(dir / ".Db.compiled", "recipe");
  // A FIFO whose name fits the pattern. Opening one for reading blocks until a writer appears, so
  // it has to be recognised by its type and not by trying to read it.
  ASSERT_EQ(::mkfifo((dir / "Db_4.fasta").c_str(), 0600), 0);
  fs::create_directories(dir / "Db_2");
  const std::string compiled = (dir / "Db_2.fasta.gz").string();
  const std::map<std::string, std::string> expected{
      {(dir / "Db_1.fasta").string(), "the newer " + compiled + " is compiled"},
      {(dir / "db_own_name.fasta.gz").string(),
       "its name does not match Db_*.fasta (or Db_*.fasta.gz)"},
      {(dir / "Db_4.fasta").string(), "it is not a regular file"},
  };
  // The whole map is compared, so this also shows what goes unmentioned: the compiled file itself,
  // the hidden .Db.compiled and the directory Db_2.
  EXPECT_EQ(filesNotCompiled((dir / "Db_*.fasta").string(), compiled), expected);
}

// A FASTA file copied in under its own name is said once, with the naming
// rule, by the program and by every round after only when it comes back.
TEST_F(MonitorTest, FileOfTheFolderThatIsNotCompiledIsLoggedOnce) {
  const fs::path own = sequenceDir() / "ecoli_k12.fasta.gz";
  test::writeFile(own, "x");
  const std::string said = "korvex-monitor: Prot: not compiling " + own.string() +
                           ": its name does not match Prot_*.fasta (or Prot_*.fasta.gz)\n";
  // This run is a process of its own. What it has already logged is not known to the Monitor made
  // below, which therefore says it once more in its own log.
  const test::ProgramRun run = test::runProgram(test::builtProgram("KORVEX_MONITOR_PROGRAM"),
                                                {"--config", config().string(), "--once"});
  EXPECT_EQ(run.exitCode, kExitOk) << run.output;
  EXPECT_NE(run.output.find(said), std::string::npos) << run.output;

  Monitor monitor(arguments(), m_out, m_err);
  ASSERT_TRUE(monitor.start()) << m_err.str();
  monitor.poll();
  monitor.poll();
  // Counts how often the full message occurs. The log is not cleared in this test, so the counts
  // add up: 1 after two rounds, 2 once the file has come back.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(m_out.str()), 1u) << m_out.str();
  fs::remove(own);
  // This round sees the folder without the file. It has to run between removal and return, or the
  // monitor would have no chance to notice that the file was gone.
  monitor.poll();
  test::writeFile(own, "x");
  monitor.poll();
  EXPECT_EQ(count(m_out.str()), 2u) << m_out.str();
}

// The program itself: it names itself in the pid file and ends on SIGTERM,
// taking the pid file with it.
TEST_F(MonitorTest, ProgramStopsCleanlyOnSigterm) {
  const std::string program = test::builtProgram("KORVEX_MONITOR_PROGRAM");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string configPath = config().string();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(126);
    // execl keeps the process id, so the id from fork is the one the pid file must show. It
    // returns only on failure, which then ends the child with 127.
    execl(program.c_str(), "korvex-monitor", "--config", configPath.c_str(),
          static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const std::string expected = std::to_string(child) + "\n";
  // Until it has started (pid file, then the running state: the program
  // writes them one after the other).
  test::lookUntil([&] {
    // The pid file's content is compared as well as its existence, because it may be seen after it
    // was created and before it was written.
    return fs::exists(pidFile()) && test::readFile(pidFile()) == expected &&
           monitorState() == tessolin::kMonitorRunning;
  });
  // The result of the wait is not used, so these two checks tell which condition was missing if
  // the program did not come up.
  EXPECT_EQ(test::readFile(pidFile()), expected);
  EXPECT_EQ(monitorState(), tessolin::kMonitorRunning);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Holds only if the program ended by exiting. A SIGTERM left to its default action would end it
  // by signal, with no chance to remove the pid file or clear the state.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitOk);
  EXPECT_FALSE(fs::exists(pidFile()));
  EXPECT_EQ(monitorState(), 0);
}

}  // namespace
}  // namespace korvex::monitor
