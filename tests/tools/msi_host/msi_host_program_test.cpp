// The msi-host program run on the test action library, its log read from
// its standard output.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "support/test_data.h"
#include "tools/msi_host/tree_edit_case.h"

namespace korvex::test {
namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = "'" + program + "'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

class TreeEditProgram : public testing::TestWithParam<TreeEditCase> {};

TEST_P(TreeEditProgram, LogsAndLeavesTheTreeAsExpected) {
  TempDir tree;
  makeTree(tree);
  const ProgramRun run =
      runProgram(builtProgram("KORVEX_MSI_HOST"), treeEditArguments(GetParam(), tree));
  // The exit status keeps the low 8 bits of the result.
  EXPECT_EQ(run.exitCode, static_cast<int>(GetParam().expectedResult & 0xFF));
  expectTreeEditOutcome(GetParam(), tree, run.output);
}

INSTANTIATE_TEST_SUITE_P(All, TreeEditProgram, testing::ValuesIn(kTreeEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex::test
