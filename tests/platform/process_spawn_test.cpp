/*
 * Starts real child programs and checks what they receive and what comes back: arguments,
 * environment, standard streams, descriptors and exit codes. Many tests run a short shell script
 * that writes its findings to a file in a temporary folder, which is read once the child has been
 * waited for. The pipe tests read the child's output directly instead.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

// Runs a small sh program as the child; $1 is the output file.
int runScript(const std::string& script, const std::filesystem::path& output,
              const ChildSetup& setup = {},
              const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"}) {
  int pid = -1;
  const int error =
      spawnProcess({"/bin/sh", "-c", script, "sh", output.string()}, environment, setup, pid);
  EXPECT_EQ(error, 0);
  // No exit status can be -1000, so a failed start is never mistaken for a script's own result.
  if (error != 0) return -1000;
  int exitCode = -1000;
  EXPECT_EQ(waitForExit(pid, exitCode), 0);
  return exitCode;
}

TEST(ProcessSpawn, ExitCodesAndSignals) {
  test::TempDir dir;
  EXPECT_EQ(runScript("exit 0", dir / "out"), 0);
  EXPECT_EQ(runScript("exit 7", dir / "out"), 7);
  // A child ended by a signal is reported as 128 plus the signal number, here 137, as shells do.
  EXPECT_EQ(runScript("kill -9 $$", dir / "out"), 128 + 9);
}

TEST(ProcessSpawn, ChildSeesExactlyTheGivenEnvironment) {
  test::TempDir dir;
  // /proc/<pid>/environ is what the program was started with, before the
  // shell adds variables of its own.
  ASSERT_EQ(runScript("tr '\\0' '\\n' < /proc/$$/environ > \"$1\"", dir / "env", {},
                      {"PATH=/usr/bin:/bin", "ONLY=one two"}),
            0);
  // Entries in environ end with a zero byte, which tr turned into a line break, so the order and
  // the absence of extras are checked too.
  EXPECT_EQ(test::readFile(dir / "env"), "PATH=/usr/bin:/bin\nONLY=one two\n");
}

TEST(ProcessSpawn, ArgumentsReachTheProgramUnchanged) {
  test::TempDir dir;
  const auto out = dir / "args";
  int pid = -1;
  // With sh -c, the first argument after the script becomes $0, here the output file, and the rest
  // become "$@". Each of those holds something a shell would expand or split if the command were
  // ever joined into one line.
  ASSERT_EQ(spawnProcess({"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string(),
                          "$(touch x)", "a b", ";", "*"},
                         {}, {}, pid),
            0);
  int exitCode = -1;
  ASSERT_EQ(waitForExit(pid, exitCode), 0);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(test::readFile(out), "$(touch x)\na b\n;\n*\n");
  // The file x would exist if $(touch x) had been run instead of passed on.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(ProcessSpawn, StandardStreams) {
  test::TempDir dir;
  const auto input = dir / "input.txt";
  std::ofstream(input) << "message body\n";
  ChildSetup setup;
  setup.input = StreamSource::kFile;
  setup.inputFile = input.string();
  setup.output = StreamSource::kNullDevice;
  setup.error = StreamSource::kNullDevice;
  // The links are read through /proc/$$, the shell itself, because readlink's own output is the
  // pipe of the command substitution.
  ASSERT_EQ(runScript("cat > \"$1\"; streams=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); "
                      "echo \"$streams\" >> \"$1\"",
                      dir / "out", setup),
            0);
  EXPECT_EQ(test::readFile(dir / "out"), "message body\n/dev/null\n/dev/null\n");
}

TEST(ProcessSpawn, NoOtherDescriptorReachesTheChild) {
  test::TempDir dir;
  // Opened without O_CLOEXEC, so the child would inherit it unless spawnProcess prevents that.
  const int leaked = ::open((dir / "open.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 3);
  const std::string script = "test -e /proc/$$/fd/" + std::to_string(leaked) + "; echo $? > \"$1\"";
  EXPECT_EQ(runScript(script, dir / "out"), 0);
  ::close(leaked);
  // The status 1 from test -e means the descriptor does not exist in the child.
  EXPECT_EQ(test::readFile(dir / "out"), "1\n");
}

TEST(ProcessSpawn, StartFailuresAreReportedToTheCaller) {
  test::TempDir dir;
  const auto notExecutable = dir / "plain.txt";
  std::ofstream(notExecutable) << "text\n";
  ChildSetup missingInput;
  missingInput.input = StreamSource::kFile;
  missingInput.inputFile = (dir / "absent").string();
  struct Case {
    std::vector<std::string> argv;
    ChildSetup setup;
    int error;
  };
  // An empty command and an empty program name give EINVAL, a program that isn't found ENOENT, and
  // a file without execute permission EACCES. The last row has a valid program, so its ENOENT can
  // only come from the input file.
  const Case kCases[] = {
      {{}, {}, EINVAL},
      {{""}, {}, EINVAL},
      {{(dir / "no-such-program").string()}, {}, ENOENT},
      {{"no-such-program-anywhere-in-path"}, {}, ENOENT},
      {{notExecutable.string()}, {}, EACCES},
      {{"/bin/true"}, missingInput, ENOENT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argv.empty() ? "(none)" : c.argv.front());
    // Starts at 0 so that the -1 expected below must have been set by the call.
    int pid = 0;
    EXPECT_EQ(spawnProcess(c.argv, {}, c.setup, pid), c.error);
    EXPECT_EQ(pid, -1);
  }
}

TEST(ProcessSpawn, EnvironmentAndMessageTexts) {
  ASSERT_EQ(::setenv("KORVEX_SPAWN_TEST", "x=y", 1), 0);
  // A copy of the environment: the entry is still found in it after the variable is unset. Its
  // value contains an equals sign, which must survive.
  const std::vector<std::string> environment = processEnvironment();
  ::unsetenv("KORVEX_SPAWN_TEST");
  EXPECT_NE(std::find(environment.begin(), environment.end(), "KORVEX_SPAWN_TEST=x=y"),
            environment.end());

  EXPECT_EQ(systemMessageText(ENOENT), "No such file or directory");
  EXPECT_FALSE(systemMessageText(0).has_value());
  EXPECT_FALSE(systemMessageText(99999).has_value());
  int exitCode = 0;
  // A process is not its own child, so there is nothing to wait for.
  EXPECT_EQ(waitForExit(::getpid(), exitCode), ECHILD);
}

}  // namespace
}  // namespace korvex::platform

namespace korvex::platform {
namespace {

// The pipe carries the child's output; the child gets another name as
// argv[0] than the file started, and standard input from a file.
TEST(ProcessSpawnPipe, OutputThroughAPipeWithAnotherName) {
  test::TempDir dir;
  {
    // The inner block closes the stream, so the text is in the file before the child opens it.
    std::ofstream input(dir / "in");
    input << "from file";
  }
  ChildSetup setup;
  setup.output = StreamSource::kPipe;
  setup.input = StreamSource::kFile;
  setup.inputFile = (dir / "in").string();
  // The file to start; argv[0] is then free to be "renamed", which the script sees as $0 because
  // no argument follows it.
  setup.program = "/bin/sh";
  int pid = -1;
  int fd = -1;
  ASSERT_EQ(spawnProcess({"renamed", "-c", "printf '%s|' \"$0\"; cat; exit 3"},
                         {"PATH=/usr/bin:/bin"}, setup, pid, fd),
            0);
  std::string text;
  char buffer[64];
  // Reads until the child closes its end, and only then waits for it. Waiting first could hang
  // with a child that writes more than the pipe holds.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  int exitCode = -1;
  ASSERT_EQ(waitForExit(pid, exitCode), 0);
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(text, "renamed|from file");
}

TEST(ProcessSpawnPipe, APipeOnlyThroughTheOverload) {
  ChildSetup setup;
  setup.output = StreamSource::kPipe;
  int pid = -1;
  // The overload without a descriptor has no way to hand the pipe back, so it refuses kPipe; the
  // other one refuses a setup that asks for no pipe.
  EXPECT_EQ(spawnProcess({"/bin/true"}, {}, setup, pid), EINVAL);
  setup.output = StreamSource::kInherit;
  int fd = -1;
  EXPECT_EQ(spawnProcess({"/bin/true"}, {}, setup, pid, fd), EINVAL);
  EXPECT_EQ(fd, -1);
}

}  // namespace
}  // namespace korvex::platform
