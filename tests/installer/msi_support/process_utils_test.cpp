/*
 * Runs real child processes through RunCommand and looks up running ones by executable name,
 * inside the custom action frame of SessionTest. Results are read in three places: the frame's
 * return code, the output file in a temporary folder, and the log lines the action leaves. The
 * folder dialogs at the end take their answers from the session's fixture text instead of a user.
 */
#include "installer/msi_support/process_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/session_test_fixture.h"
#include "platform/process_spawn.h"
#include "support/ended_processes.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::readFile;
using korvex::test::TempDir;


class RunningCommands : public SessionTest {
 protected:
  std::u16string Output() const { return Utf16((m_dir / "out.txt").string()); }
  // Returns the frame's code, not the child's: a command that exits with 3 still gives
  // kActionSucceeded. The child's code goes to m_exitCode, which keeps its old value when
  // RunCommand throws. The log is cleared first, so that afterwards it holds this run alone. An
  // empty directory means the temporary folder.
  unsigned RunLine(const std::string& commandLine, bool append, std::uint32_t timeout = INFINITE,
                   const std::string& directory = "") {
    m_log.clear();
    return Run(u"RunTool", [&] {
      m_exitCode = RunCommand(Utf16(commandLine), Output(), append, timeout,
                              Utf16(directory.empty() ? m_dir.path().string() : directory));
    });
  }
  TempDir m_dir;
  std::uint32_t m_exitCode = 0;
};

TEST_F(RunningCommands, BothStreamsReachTheFileAndAppendingKeepsTheFirstRun) {
  ASSERT_EQ(RunLine("sh -c \"echo out; echo err >&2\"", false), kActionSucceeded);
  ASSERT_EQ(RunLine("sh -c \"echo again\"", true), kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "out.txt"), "out\nerr\nagain\n");
  const std::string output = Utf8(Output());
  // RunLine cleared the log before the second command, so the front line belongs to the appending
  // run.
  EXPECT_EQ(m_log.front(), "RunTool:  Opening file for command output: " + output + "  (append 1)");
  EXPECT_EQ(m_log[1], "RunTool:  Running command: sh -c \"echo again\"");
  EXPECT_EQ(m_log[2], "RunTool:  Current directory for child process: " + m_dir.path().string());
  // Without append the file is cut to nothing first, so the three earlier lines are gone.
  ASSERT_EQ(RunLine("sh -c \"echo fresh\"", false), kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "out.txt"), "fresh\n");
}

TEST_F(RunningCommands, TheExitCodeIsReturnedAndLogged) {
  ASSERT_EQ(RunLine("sh -c \"exit 3\"", false), kActionSucceeded);
  EXPECT_EQ(m_exitCode, 3u);
  EXPECT_EQ(LastActionLine(), "RunTool:  Exit code of child process was: 0x3");
}

// A missing folder and a missing program both end as 0x80070002, file not found, and the log line
// names the command in either case.
TEST_F(RunningCommands, AMissingWorkingDirectoryOrProgramFailsTheStart) {
  EXPECT_EQ(RunLine("sh -c \"exit 0\"", false, INFINITE, (m_dir / "missing").string()), kActionFailed);
  EXPECT_EQ(LastActionLine(), "RunTool:  Failed to run command: sh -c \"exit 0\"  (0x80070002)");
  EXPECT_EQ(RunLine("no-such-program-here", false), kActionFailed);
  EXPECT_EQ(LastActionLine(), "RunTool:  Failed to run command: no-such-program-here  (0x80070002)");
}

TEST_F(RunningCommands, ArgumentsFollowWindowsQuotingAndNoShellReadsThem) {
  // Without the C++ escapes the line reads printf [%s] "a b\c" "C:\dir with blanks\\" x\"y a &
  // touch made. A backslash not before a quote stays as it is, two before a closing quote give
  // one, and \" gives a plain quote. printf repeats its format for each argument, so the brackets
  // show where every one begins and ends.
  ASSERT_EQ(RunLine("printf [%s] \"a b\\c\" \"C:\\dir with blanks\\\\\" x\\\"y a & touch made", false),
            kActionSucceeded);
  EXPECT_EQ(readFile(m_dir / "out.txt"), "[a b\\c][C:\\dir with blanks\\][x\"y][a][&][touch][made]");
  // A shell would have taken & as an operator and run touch; here both are plain arguments.
  EXPECT_FALSE(fs::exists(m_dir / "made"));
}

TEST_F(RunningCommands, ATimedOutCommandIsEndedWithEverythingItStarted) {
  const korvex::test::ChildReaper reaper;
  const std::string pids = (m_dir / "pids").string();
  // The shell writes its own pid and that of the background sleep to the file, then waits, so it
  // is still there when the 300 ms run out. Both pids are checked below, since ending the shell
  // alone would leave the sleep running. 0x800705b4 is Win32 error 1460, a timeout.
  ASSERT_EQ(RunLine("sh -c \"sleep 60 & echo $$ $! > " + pids + "; wait\"", false, 300), kActionFailed);
  EXPECT_EQ(LastActionLine(), "RunTool:  Timed out running command: sh -c \"sleep 60 & echo $$ $! > " + pids +
                              "; wait\"  (0x800705b4)");
  korvex::test::expectChildAndGrandchildEnded(pids);
}

class RunningProcesses : public SessionTest {};

TEST_F(RunningProcesses, FoundByTheExactNameOfTheirExecutable) {
  TempDir dir;
  const fs::path sleeper = dir / "korvex-sleeper";
  // A copy of sleep under a name of its own keeps other sleep processes on the machine from being
  // found instead.
  fs::copy_file("/bin/sleep", sleeper);
  int pid = 0;
  ASSERT_EQ(korvex::platform::spawnProcess({sleeper.string(), "60"}, {}, {}, pid), 0);
  std::u16string path;
  // The checks from here to the kill are EXPECTs, so a failing one still lets the test end and
  // reap its child.
  EXPECT_EQ(Run(u"FindTool", [&] { GetProcessExeFullPath(u"korvex-sleeper", path); }), kActionSucceeded);
  EXPECT_EQ(path, Utf16(sleeper.string()));
  // Case counts here, unlike in the performance data search, which ignores it.
  EXPECT_EQ(Run(u"FindTool", [&] { GetProcessExeFullPath(u"KORVEX-SLEEPER", path); }), kActionFailed);
  EXPECT_TRUE(LastActionLine().starts_with("FindTool:  Failed to find process KORVEX-SLEEPER in list of "))
      << LastActionLine();
  EXPECT_EQ(Run(u"FindTool", [&] { GetProcessExeFullPath(u"", path); }), kActionFailed);
  EXPECT_EQ(LastActionLine(),
            "FindTool:  Error in GetProcessExeFullPath(): Looking for a process with no name  (0x80070057)");
  ::kill(pid, SIGKILL);
  int exitCode = 0;
  // Collects the killed child, which would otherwise stay as a zombie until the test program ends.
  korvex::platform::waitForExit(pid, exitCode);
}

TEST_F(RunningProcesses, FolderDialogsTakeTheScriptedChoiceOrACancel) {
  // Dialogs take the PickFolder lines in order, one a call: the first gives the path, the second
  // has nothing after the equals sign and counts as a cancel. A cancel is not an error, so the
  // action still succeeds and only the returned flag tells.
  Open("[Folders]\nPickFolder=/data/korvex\nPickFolder=\n");
  std::u16string path;
  bool chosen = false;
  const auto pick = [&] { chosen = BrowseForFolder(nullptr, path, u"Database folder", 5, false); };
  ASSERT_EQ(Run(u"PickFolder", pick), kActionSucceeded);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(path, u"/data/korvex");
  ASSERT_EQ(Run(u"PickFolder", pick), kActionSucceeded);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(LastActionLine(), "Folder dialog \"Database folder\": cancelled");
  EXPECT_EQ(Run(u"PickFolder", [] { EXPECT_EQ(FindParentDialogWindow(), nullptr); }), kActionSucceeded);
}

}  // namespace
}  // namespace msiu::test
