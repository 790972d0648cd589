// The programs that read a file a user names, run as built, on paths that
// are no regular files: a FIFO without a writer (whose plain open waits for
// ever), an endless device and a directory. Each program refuses the path at
// once, saying why, with a failure status, and never blocks on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// What timeout(1) exits with when it had to stop the program: a program
// blocked on the path would otherwise hang the suite.
constexpr int kStoppedByTimeout = 124;

// The program's standard output and error together; the program is stopped
// when it has not ended after a minute.
ProgramRun runWithErrors(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"-c", "exec timeout 60 \"$0\" \"$@\" 2>&1", program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", command);
}

TEST(NamedInputs, PathsThatAreNoRegularFilesAreRefusedAtOnce) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path folder = dir / "folder.dat";
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {
      {fifo.string(), "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {folder.string(), "it is a directory"},
  };
  const std::string output = (dir / "out.tsv").string();
  const struct {
    const char* program;  // the variable naming the built program
    std::vector<std::string> arguments;  // "PATH" stands for the path
  } kPrograms[] = {
      {"KORVEX_SUMMARY_PROGRAM", {"PATH"}},
      {"KORVEX_SUMMARY_PROGRAM", {"--table", "PATH"}},
      {"KORVEX_PERCOLATOR_PROGRAM", {"-j", "PATH", "-r", output, "-B", output}},
      {"KORVEX_LIBSEARCH_PROGRAM", {"/Z", "0.5", "/LIB", "PATH", "/INP", "PATH", "/OUTTAB", output}},
  };
  for (const auto& program : kPrograms) {
    for (const auto& path : kPaths) {
      std::vector<std::string> arguments = program.arguments;
      for (std::string& argument : arguments) {
        if (argument == "PATH") argument = path.path;
      }
      SCOPED_TRACE(std::string(program.program) + " " + arguments[0] + " " + path.path);
      const ProgramRun run = runWithErrors(builtProgram(program.program), arguments);
      EXPECT_NE(run.exitCode, 0) << run.output;
      EXPECT_NE(run.exitCode, kStoppedByTimeout) << run.output;
      EXPECT_NE(run.output.find(path.path), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(path.reason), std::string::npos) << run.output;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace korvex::test
