/*
 * Checks how an external command line is split into words, started without a shell and followed to
 * its end. A CExternalCommand carries the request and its result: a test sets the command line and
 * switches, run passes the object to runCommandThread on a separate thread, and after the join the
 * test reads the exit code, error and times from the same object. Small sh scripts stand in for
 * real programs and write what they saw into files. The tests of environment variables run in a
 * child process, so the test program's own environment is not changed.
 */
#include "tessolin/process/external_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/awaiting.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"

namespace tessolin {
namespace {

// A stand-in program: an executable sh script.
std::filesystem::path writeProgram(const std::filesystem::path& path, const std::string& body) {
  // The stream is closed at the end of the statement, before the script is made executable and
  // run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Runs the command on its own thread, as launchers do.
void run(CExternalCommand& command) {
  // Set before the thread starts, so finding it false afterwards shows that the thread function
  // cleared it.
  command.running = true;
  kx_thread::CThread thread(&runCommandThread, &command, -1, true,
                            kx_thread::CThread::kDefaultStackSize);
  ASSERT_TRUE(thread.started());
  ASSERT_TRUE(thread.join());
  // The thread's exit code is unsigned, so a command that ends with -1 is compared as the largest
  // unsigned value.
  EXPECT_EQ(thread.exitCode(), static_cast<unsigned>(command.exitCode));
  EXPECT_TRUE(command.finished);
  EXPECT_FALSE(command.running);
  EXPECT_EQ(command.processId, 0);
  EXPECT_GE(command.endTime, command.startTime);
  EXPECT_GT(command.startTime, 0);
}

TEST(ExternalCommand, Outcomes) {
  korvex::test::TempDir dir;
  std::filesystem::create_directories(dir / "with space");
  const auto exits3 = writeProgram(dir / "with space" / "exits3", "exit 3");
  const auto plain = dir / "plain.txt";
  std::ofstream(plain) << "not a program\n";
  // An errorNumber of -1 marks a command line that could not be used, while a positive one is the
  // system's error: 2 for no such file and 13 for permission denied, shown in hexadecimal as 0x2
  // and 0xd.
  struct Case {
    std::string commandLine;
    int exitCode;
    int errorNumber;
    std::string errorText;
  };
  // An empty or blank line gives -1 without any error text, whereas a quoted empty command name
  // followed by an argument is reported as an error.
  const Case kCases[] = {
      {"\"" + exits3.string() + "\" a b", 3, 0, ""},
      {"/bin/true", 0, 0, ""},
      {"\"unbalanced arg", -1, -1, "Cannot parse command-line string (unbalanced quotes)"},
      {"prog a\"b\"", -1, -1,
       "Cannot parse command-line string (quote not preceded or followed by whitespace)"},
      {"prog a\rb", -1, -1, "Cannot parse command-line string (invalid character)"},
      {"\"\" arg", -1, -1, "Cannot execute command: command name is empty"},
      {"", -1, 0, ""},
      {"   ", -1, 0, ""},
      {(dir / "missing").string(), -1, 2, "CreateProcess failed (0x2): No such file or directory"},
      {plain.string(), -1, 13, "CreateProcess failed (0xd): Permission denied"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commandLine);
    CExternalCommand command;
    command.commandLine = c.commandLine;
    run(command);
    EXPECT_EQ(command.exitCode, c.exitCode);
    EXPECT_EQ(command.errorNumber, c.errorNumber);
    EXPECT_EQ(command.errorText, c.errorText);
  }
}

// A program past its time limit is stopped with what it started, and a
// quick one within it keeps its exit code.
TEST(ExternalCommand, AProgramPastItsTimeLimitIsStoppedWithItsChildren) {
  korvex::test::TempDir dir;
  const auto childPid = dir / "child.pid";
  // The script notes the process number of its sleeping child and then waits for it, so both are
  // still there when the limit of 1 s is reached.
  const auto hangs =
      writeProgram(dir / "hangs", "sleep 3600 & echo $! > '" + childPid.string() + "'; wait");
  CExternalCommand command;
  command.commandLine = hangs.string();
  command.timeLimitSeconds = 1;
  run(command);
  EXPECT_TRUE(command.timedOut);
  EXPECT_EQ(command.exitCode, -1);
  EXPECT_EQ(command.errorText, "did not end within 1 s and was stopped");
  std::ifstream pidFile(childPid);
  int child = 0;
  ASSERT_TRUE(pidFile >> child);
  // Its sleeping child, reparented elsewhere, was killed with the group: a
  // signal sent takes a moment to end a process, which is waited for (a
  // child left running would sleep far past the wait's bound).
  EXPECT_TRUE(korvex::test::waitUntilEnded({child}));

  CExternalCommand quick;
  quick.commandLine = writeProgram(dir / "exits4", "exit 4").string();
  quick.timeLimitSeconds = 60;
  run(quick);
  EXPECT_FALSE(quick.timedOut);
  EXPECT_EQ(quick.exitCode, 4);
}

TEST(ExternalCommand, WordsAreNeverInterpretedByAShell) {
  korvex::test::TempDir dir;
  const auto program =
      writeProgram(dir / "args", "printf '%s\\n' \"$@\" > \"" + (dir / "out").string() + "\"");
  CExternalCommand command;
  // Quotes only group words and are then removed: "a  b" keeps its two spaces, while the bare
  // semicolon and >x arrive as ordinary arguments.
  command.commandLine = program.string() + " \"$(touch pwned)\" ; `id` \"a  b\" >x";
  run(command);
  EXPECT_EQ(command.exitCode, 0);
  EXPECT_EQ(korvex::test::readFile(dir / "out"), "$(touch pwned)\n;\n`id`\na  b\n>x\n");
  // A shell would have created these in the current directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(ExternalCommand, StandardStreamsCanGoToTheNullDevice) {
  korvex::test::TempDir dir;
  const auto out = dir / "streams";
  // The links are read into a variable first, since the output has to go to a file and not to the
  // standard output under test. Inside the substitution $$ still means the script itself, so its
  // own streams are seen and not the pipe of readlink.
  const auto program =
      writeProgram(dir / "streams.sh",
                   "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\necho \"$s\" > \"" +
                       out.string() + "\"");
  CExternalCommand command;
  command.commandLine = program.string();
  command.nullStdin = command.nullStdout = command.nullStderr = true;
  run(command);
  EXPECT_EQ(korvex::test::readFile(out), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(ExternalCommand, TheCgiVariablesStayBehindUnlessKept) {
  korvex::test::TempDir dir;
  // The environ file holds the variables as they were when the script started, separated by zero
  // bytes, which tr turns into lines.
  const auto program =
      writeProgram(dir / "env.sh", "tr '\\0' '\\n' < /proc/$$/environ | sort > \"$1\"");
  const auto outcome = korvex::test::runInChild(dir.path(), [&] {
    ::setenv("REQUEST_METHOD", "POST", 1);
    ::setenv("HTTP_COOKIE", "session=1", 1);
    ::setenv("HTTP_PROXY", "http://client.example:3128", 1);
    ::setenv("HTTPS", "on", 1);
    ::setenv("HTTPS_MODE", "kept: not a listed name", 1);
    ::setenv("request_method", "kept: case counts", 1);
    // One run with the variables filtered and one with them kept, each writing to its own file.
    // The kept run proves that the entries were there to be removed.
    for (const bool keep : {false, true}) {
      CExternalCommand command;
      command.keepCgiEnvironment = keep;
      command.commandLine = program.string() + " " + (dir / (keep ? "kept" : "filtered")).string();
      run(command);
      EXPECT_EQ(command.exitCode, 0);
    }
  });
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string filtered = korvex::test::readFile(dir / "filtered");
  const std::string kept = korvex::test::readFile(dir / "kept");
  for (const char* entry : {"REQUEST_METHOD=POST\n", "HTTP_COOKIE=session=1\n",
                            "HTTP_PROXY=http://client.example:3128\n", "HTTPS=on\n"}) {
    EXPECT_EQ(filtered.find(entry), std::string::npos) << entry;
    EXPECT_NE(kept.find(entry), std::string::npos) << entry;
  }
  // Only whole names are filtered: HTTPS is removed, but HTTPS_MODE stays although it begins the
  // same way.
  for (const char* entry : {"PATH=", "HTTPS_MODE=", "request_method="}) {
    EXPECT_NE(filtered.find(entry), std::string::npos) << entry;
  }
}

TEST(ExternalCommand, CgiPrefixTable) {
  const auto& prefixes = cgiEnvironmentPrefixes();
  EXPECT_EQ(prefixes.size(), 35u);
  // A set drops repeated entries, so equal sizes mean that no prefix is listed twice.
  EXPECT_EQ(std::set<std::string_view>(prefixes.begin(), prefixes.end()).size(), prefixes.size());
  for (const std::string_view prefix : prefixes) {
    // The closing equals sign is what makes a prefix match a whole name. Below, QUERY_STRING=
    // removes QUERY_STRING=x but not QUERY_STRINGS=y, and the entries left keep their order.
    EXPECT_TRUE(prefix.size() > 1 && prefix.back() == '=') << prefix;
  }
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), "HTTP_PROXY="), prefixes.end());
  EXPECT_EQ(childEnvironment({"A=1", "QUERY_STRING=x", "B=2", "QUERY_STRINGS=y"}, false),
            (std::vector<std::string>{"A=1", "B=2", "QUERY_STRINGS=y"}));
}

}  // namespace
}  // namespace tessolin
