// IsProcessRunning, KillProcessName and WaitForProcessExit through msi-host
// on real processes. Each runs a copy of a system program under a name of
// its own, so that no other process on the computer is ever signalled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/moment_watch.h"
#include "support/other_user_copies.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

class ProcessActions : public SharedActions {
 protected:
  std::string Upper(std::string name) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }
};

TEST_F(ProcessActions, IsProcessRunningComparesTheWholeNameWithItsCase) {
  // The 30 seconds only have to outlast the runs below; the destructor kills the sleeper when the
  // test is done.
  UniqueProgram sleeper(m_dir.path(), "/usr/bin/sleep", {"30"});
  ProgramRun run = Run({"ProcessFileName=" + sleeper.name(), "IsProcessRunning"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "ProcessFileNameIsRunning"), "1");
  // For a program named sleep-kx123-0 these are SLEEP-KX123-0 and sleep-kx123-, so a match that
  // ignores case or accepts the beginning of a name would be found out.
  for (const std::string& other : {Upper(sleeper.name()), sleeper.name().substr(0, sleeper.name().size() - 1)}) {
    // The property starts as "stale", so "<unset>" shows that the action removed it and did not
    // merely leave it alone.
    run = Run({"ProcessFileName=" + other, "ProcessFileNameIsRunning=stale", "IsProcessRunning"});
    EXPECT_EQ(PropertyOf(run, "ProcessFileNameIsRunning"), "<unset>") << other;
  }
  run = Run({"IsProcessRunning"});
  // An exit status keeps only the low eight bits, so 1603 arrives as 67.
  EXPECT_EQ(run.exitCode, 1603 & 0xFF);
  EXPECT_TRUE(Logged(run, "IsProcessRunning:  Property \"ProcessFileName\" does not exist  (0x80070057)"))
      << run.output;
}

TEST_F(ProcessActions, KillProcessNameClosesOnlyTheFirstOfThatName) {
  UniqueProgram first(m_dir.path(), "/usr/bin/sleep", {"30"});
  // It shares the copy and so the name of the first, and is started after it. This order decides
  // which of the two the test expects to be closed.
  UniqueProgram second(first, {"30"});
  const ProgramRun run = Run({"ProcessFileName=" + first.name(), "KillProcessName"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Ended by the close request, not terminated; the later one runs on.
  EXPECT_EQ(first.reap(), 128 + SIGTERM);
  // Checked after the action has returned, so a close request sent to every process of the name
  // would show here.
  EXPECT_TRUE(second.running());
}

TEST_F(ProcessActions, OneThatIgnoresTheCloseRequestIsTerminatedAfterFiveSeconds) {
  const std::string ready = (m_dir / "ready").string();
  // Its "ready" tells that it ignores the close request from now on.
  korvex::test::MomentWatch watch(m_dir.path(), korvex::test::MomentWatch::kCreated);
  // The script sets its signal handling before it creates the file, so the file's existence proves
  // that SIGTERM is already ignored.
  UniqueProgram stubborn(m_dir.path(), "/usr/bin/perl",
                         {"-e", "$SIG{TERM} = q(IGNORE); open(my $f, q(>), $ARGV[0]); close $f; sleep 60", ready});
  // Without this wait the close request could arrive before Perl has set IGNORE. The process would
  // then end with 128 + 15 = 143 and not with the expected 128 + 9 = 137.
  ASSERT_TRUE(watch.stopAt(0, korvex::test::MomentWatch::named("ready")));
  const ProgramRun run = Run({"ProcessFileName=" + stubborn.name(), "KillProcessName"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(stubborn.reap(), 128 + SIGKILL);
}

TEST_F(ProcessActions, OneWeMayNotSignalGivesFiveAndLives) {
  // Only root can start msi-host as user 65534 while the sleeper keeps running as root, which is
  // what makes the signal forbidden.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run msi-host as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
  OtherUserCopies copies(m_dir.path());
  if (!copies.unreachable().empty()) GTEST_SKIP() << "user 65534 cannot run msi-host: " << copies.unreachable();
  // The other user needs copies it can reach of both the library and msi-host; the library's path
  // is handed over in the environment.
  const std::string library = copies.copy(builtProgram("KORVEX_SHARED_MSI_CA_LIBRARY")).string();
  std::vector<std::string> runAs = copies.runAs(65534, {"KORVEX_SHARED_MSI_CA_LIBRARY=" + library});
  // The program has to be the last word, because Run() adds the session file and the actions
  // straight after it.
  runAs.push_back(copies.copy(builtProgram("KORVEX_MSI_HOST")).string());
  UniqueProgram sleeper(m_dir.path(), "/usr/bin/sleep", {"30"});
  const ProgramRun run = Run({"ProcessFileName=" + sleeper.name(), "KillProcessName"}, "", runAs);
  // The action gives back the system's 5 (access denied); the installation
  // reports it as the installer's failure.
  EXPECT_TRUE(Logged(run, "Action ended: KillProcessName. Return value 5.")) << run.output;
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  // The return value alone does not prove that the process was spared, so it is looked at as well.
  EXPECT_TRUE(sleeper.running());
}

TEST_F(ProcessActions, WaitForProcessExitSeesARealProcessEnd) {
  UniqueProgram sleeper(m_dir.path(), "/usr/bin/sleep", {"2"});
  // The fields are the program's name, the text shown for it and the limit in seconds. The sleeper
  // ends after 2 of the 30, so a time-out is not expected.
  const std::string data = sleeper.name() + "|The sleeper|30";
  // The same word appears twice: first as the property that carries the action's data, then as the
  // action to run.
  const ProgramRun run = Run({"WaitForProcessExit=" + data, "WaitForProcessExit"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Ended but not yet reaped by this test: no longer running.
  EXPECT_NE(run.output.find("WaitForProcessExit:  Process not found after "), std::string::npos) << run.output;
  // Zero scans would mean that the process was not seen running at all, and the test would say
  // nothing about waiting.
  EXPECT_EQ(run.output.find("Process not found after 0 scan(s)"), std::string::npos) << run.output;

  UniqueProgram longer(m_dir.path(), "/usr/bin/sleep", {"30"});
  // A limit of 0 times out at once while the process runs on. The non-fatal action only logs this
  // and succeeds; the fatal one below fails the installation with the same limit.
  const ProgramRun timedOut =
      Run({"WaitForProcessExitNonFatal=" + longer.name() + "|The sleeper|0", "WaitForProcessExitNonFatal"});
  EXPECT_EQ(timedOut.exitCode, 0) << timedOut.output;
  EXPECT_TRUE(Logged(timedOut, "WaitForProcessExitNonFatal:  Timed out waiting for process to terminate: " +
                                   longer.name()))
      << timedOut.output;
  const ProgramRun fatal = Run({"WaitForProcessExit=" + longer.name() + "|The sleeper|0", "WaitForProcessExit"});
  EXPECT_EQ(fatal.exitCode, 1603 & 0xFF);
  EXPECT_TRUE(Logged(fatal, "WaitForProcessExit:  Timed out waiting for The sleeper to terminate.  (0x80070102)"))
      << fatal.output;
}

}  // namespace
}  // namespace korvex::test
