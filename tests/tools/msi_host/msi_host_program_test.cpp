// The msi-host program run on the test action library, its log read from
// its standard output.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/loopback_http_server.h"
#include "support/ended_processes.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/msi_host/tree_edit_case.h"

namespace korvex::test {
namespace {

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

// The test library's utility actions on real programs, processes and a
// loopback web server.
class UtilityActions : public testing::Test {
 protected:
  ProgramRun Run(const std::vector<std::string>& settings, const std::string& action) {
    std::vector<std::string> arguments = {testDataPath("installer/utilities.session").string()};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    arguments.push_back(action);
    return runProgram(builtProgram("KORVEX_MSI_HOST"), arguments);
  }
  static bool logHas(const ProgramRun& run, const std::string& line) {
    return run.output.find(line + "\n") != std::string::npos;
  }
  TempDir m_dir;
};

TEST_F(UtilityActions, RunsProgramsAndEndsOneThatHangsWithItsChildren) {
  const korvex::test::ChildReaper reaper;
  const std::string pids = (m_dir / "pids").string();
  // The hanging command must have started its child and written both ids
  // before its time is up, however busy the machine: three seconds.
  const ProgramRun run =
      Run({"OUTPUT=" + (m_dir / "out.txt").string(),
           "COMMAND=perl -e \"$|=1; print qq(out\\n); print STDERR qq(err\\n); exit 3\"",
           "HANG_COMMAND=sh -c \"sleep 60 & echo $$ $! > " + pids + "; wait\"", "TIME_LIMIT=3000"},
          "RunToolCommands");
  EXPECT_EQ(run.exitCode, 1603 & 0xFF);
  EXPECT_TRUE(logHas(run, "RunToolCommands:  Exit code of child process was: 0x3")) << run.output;
  EXPECT_TRUE(logHas(run, "Property: EXIT_CODE = 3")) << run.output;
  EXPECT_NE(run.output.find("RunToolCommands:  Timed out running command: sh -c"), std::string::npos);
  EXPECT_EQ(readFile(m_dir / "out.txt"), "out\nerr\n");
  korvex::test::expectChildAndGrandchildEnded(pids);
}

TEST_F(UtilityActions, FindsTheRunningHostByName) {
  const ProgramRun run = Run({"PROCESS_NAME=msi-host"}, "FindServerProcess");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string host = std::filesystem::canonical(builtProgram("KORVEX_MSI_HOST")).string();
  EXPECT_TRUE(logHas(run, "Property: PROCESS_PATH = " + host)) << run.output;
}

TEST_F(UtilityActions, ChecksAWebServerOnThisComputer) {
  LoopbackHttpServer server;
  server.route("/", LoopbackResponse::withStatus(404, "Not Found"));
  const ProgramRun run = Run({"WEB_SERVER=127.0.0.1:" + std::to_string(server.port())}, "CheckWebServer");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(logHas(run, "Property: WEB_SERVER_LOCAL = 1")) << run.output;
  EXPECT_TRUE(logHas(run, "Property: WEB_SERVER_ANSWERS = 1")) << run.output;
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests().front().method, "HEAD");
}

// A row's Target is looked up in a library that also sees the C library:
// only the exports the library marks as custom actions are called.
TEST_F(UtilityActions, CallsOnlyTheLibrarysCustomActions) {
  for (const std::string action : {"CLibraryNan", "CLibraryAbort", "CLibraryExit", "CLibraryGetpid"}) {
    const ProgramRun run = Run({}, action);
    EXPECT_EQ(run.exitCode, 1603 & 0xFF) << action << "\n" << run.output;
    EXPECT_NE(run.output.find("Action " + action + ": "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" as a custom action."), std::string::npos) << run.output;
    EXPECT_TRUE(logHas(run, "Installation ended. Return value 1603.")) << run.output;
  }
}

// Whatever code an action gives back, the installation ends in one of the
// installer's three results.
TEST_F(UtilityActions, AnActionsCodeBecomesOneOfTheInstallersResults) {
  const struct {
    const char* code;
    unsigned result;
  } cases[] = {{"0", 0}, {"1602", 1602}, {"1603", 1603}, {"2", 1603}, {"180", 1603},
               {"2147942487", 1603}};
  for (const auto& c : cases) {
    const ProgramRun run = Run({std::string("ReturnCodeExec=") + c.code}, "ReturnCodeExec");
    EXPECT_EQ(run.exitCode, static_cast<int>(c.result & 0xFF)) << c.code << "\n" << run.output;
    EXPECT_TRUE(logHas(run, "Installation ended. Return value " + std::to_string(c.result) + "."))
        << run.output;
  }
}

}  // namespace
}  // namespace korvex::test
