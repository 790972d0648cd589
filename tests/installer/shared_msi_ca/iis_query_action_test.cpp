// QueryIISConfig through msi-host with a recording stub in place of the
// query tool: what the tool is given, where its files lie, what is left of
// them, and how its result reaches the installer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Records its program path and arguments, one a line, and writes a log that
// ends with the HRESULT in KORVEX_STUB_RESULT.
constexpr const char* kStub = R"(#!/bin/sh
printf '%s\n' "$0" "$@" > "$KORVEX_STUB_RECORD"
for argument in "$@"; do
  case "$argument" in /log:*) log="${argument#/log:}" ;; esac
done
{
  echo "Logging started"
  [ "$KORVEX_STUB_RESULT" = 0x0 ] || echo "ERR: The parameter is incorrect. [x]"
  echo "Exiting with code: $KORVEX_STUB_RESULT"
} > "$log"
[ "$KORVEX_STUB_RESULT" = 0x0 ]
)";

// Each test runs the action with the stub named in the environment and then reads what the stub
// recorded. The variables are inherited by msi-host and by the tool it starts, so a test that
// wants another result must set it before Run.
class QueryIISConfig : public SharedActions {
 protected:
  void SetUp() override {
    writeFile(m_dir / "stub.sh", kStub);
    // A freshly written file is not executable, and the stub has to be started as a program.
    fs::permissions(m_dir / "stub.sh", fs::perms::owner_all);
    ::setenv("KORVEX_IIS_QUERY_TOOL", (m_dir / "stub.sh").c_str(), 1);
    ::setenv("KORVEX_STUB_RECORD", record().c_str(), 1);
    ::setenv("KORVEX_STUB_RESULT", "0x0", 1);
  }
  void TearDown() override {
    // The variables belong to the whole test process and would otherwise reach the tests that
    // follow.
    for (const char* name : {"KORVEX_IIS_QUERY_TOOL", "KORVEX_STUB_RECORD", "KORVEX_STUB_RESULT"}) ::unsetenv(name);
  }
  fs::path record() const { return m_dir / "record.txt"; }
  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(QueryIISConfig, TheToolGetsItsOptionsWholeAndTheQueriesSplit) {
  // The site name has spaces and quotes but must arrive as one argument, while the query text is
  // split at its spaces, with ";" as an argument of its own.
  const ProgramRun run = Run({"QueryIISConfig_SiteName=Site \"A\" b", "QueryIISConfig_QueryArgs=site_bindings ; site_bindings",
                              "QueryIISConfig"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> got = Recorded();
  // The program, /q, /log, /out and /site make five, and the split query adds three.
  ASSERT_EQ(got.size(), 8u) << run.output;
  const fs::path program = got[0];
  EXPECT_EQ(program.filename(), "iis_probe");
  EXPECT_EQ(program.parent_path().parent_path(), "/var/tmp");
  // A GUID has 32 hex digits and 4 hyphens, and the two braces bring it to 38 characters.
  EXPECT_EQ(program.parent_path().filename().string().size(), 38u);  // {GUID}
  EXPECT_FALSE(fs::exists(program.parent_path())) << "the tool's folder is removed";
  EXPECT_EQ(got[1], "/q");
  ASSERT_TRUE(got[2].starts_with("/log:/var/tmp/tsl")) << got[2];
  ASSERT_TRUE(got[3].starts_with("/out:/var/tmp/tsl")) << got[3];
  EXPECT_EQ(got[4], "/site:Site \"A\" b");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 5, got.end()),
            (std::vector<std::string>{"site_bindings", ";", "site_bindings"}));

  // Both "/log:" and "/out:" are five characters long, so what follows is the plain path.
  const std::string log = got[2].substr(5);
  const std::string output = got[3].substr(5);
  EXPECT_FALSE(fs::exists(log)) << "the log is deleted once copied";
  EXPECT_TRUE(Logged(run, "QueryIISConfig:  Logging started")) << run.output;
  EXPECT_TRUE(Logged(run, "QueryIISConfig:  Exiting with code: 0x0")) << run.output;
  EXPECT_EQ(PropertyOf(run, "QueryIISConfig_OutputFile"), output) << run.output;
  // The stub writes only its log, so the output file exists because the action created it.
  EXPECT_TRUE(fs::exists(output));
  // The property hands this file on, so the action leaves it in place and the test has to delete
  // it.
  fs::remove(output);
}

TEST_F(QueryIISConfig, WithoutASiteNameThereIsNoSiteOption) {
  const ProgramRun run = Run({"QueryIISConfig_QueryArgs=site_bindings", "QueryIISConfig"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> got = Recorded();
  // Without /site there remain the program, /q, /log, /out and the single query.
  ASSERT_EQ(got.size(), 5u) << run.output;
  EXPECT_EQ(got[4], "site_bindings");
  fs::remove(PropertyOf(run, "QueryIISConfig_OutputFile"));
}

TEST_F(QueryIISConfig, NoQueryFailsBeforeTheToolIsMade) {
  const ProgramRun run = Run({"QueryIISConfig"});
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  // Neither a logged command line nor a record file shows that the action stopped before starting
  // anything.
  EXPECT_EQ(run.output.find("Command line:"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(QueryIISConfig, AToolFailureReachesTheLogTwiceAndPublishesNothing) {
  ::setenv("KORVEX_STUB_RESULT", "0x80070057", 1);
  const ProgramRun run = Run({"QueryIISConfig_QueryArgs=site_bindings", "QueryIISConfig"});
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  // The newlines at both ends make the search match a whole line, so the prefix has to open it.
  const std::size_t tool = run.output.find("\nQueryIISConfig:  ERR: The parameter is incorrect. [x]\n");
  // The stub's own exit status is just 1, so the 0x80070057 must come from the closing line of its
  // log.
  const std::size_t action = run.output.find(
      "\nQueryIISConfig:  An error occurred while trying to read the IIS configuration  (0x80070057)\n");
  ASSERT_NE(tool, std::string::npos) << run.output;
  // The tool's lines are copied first, so the cause stands above the action's own error.
  EXPECT_LT(tool, action) << run.output;
  EXPECT_EQ(PropertyOf(run, "QueryIISConfig_OutputFile"), "<unset>");
  const std::vector<std::string> got = Recorded();
  ASSERT_EQ(got.size(), 5u);
  // The file the action made for the output must go when the action fails, since no property names
  // it any more.
  EXPECT_FALSE(fs::exists(got[3].substr(5))) << "no exchange file is left behind";
}

TEST_F(QueryIISConfig, ARefusedElevationCancels) {
  // 1223 is the Windows code for an operation the user cancelled. The action turns it into 1602,
  // user exit, which is 66 as an exit status, and not into the 1603 of a failure.
  const ProgramRun run =
      Run({"QueryIISConfig_QueryArgs=site_bindings", "QueryIISConfig"}, "[Elevation]\nConsent=1223\n");
  EXPECT_EQ(run.exitCode, 1602 & 0xFF) << run.output;
  EXPECT_TRUE(Logged(run, "QueryIISConfig:  User cancelled UAC elevation")) << run.output;
  EXPECT_EQ(PropertyOf(run, "QueryIISConfig_OutputFile"), "<unset>");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(QueryIISConfig, WithoutTheBinaryRowTheActionFails) {
  // Cuts the row from its key through its newline, so the table keeps no blank line. If the
  // fixture lost the row, find would give npos and erase would throw.
  std::string fixture = readFile(testDataPath("installer/shared_msi_ca/actions.session"));
  fixture.erase(fixture.find("QueryIISConfigExe\t"), fixture.find('\n', fixture.find("QueryIISConfigExe\t")) -
                                                         fixture.find("QueryIISConfigExe\t") + 1);
  writeFile(m_dir / "norow.session", fixture);
  // The host is started directly because the altered session file takes the place of the one Run
  // uses.
  const ProgramRun run = runProgram(builtProgram("KORVEX_MSI_HOST"),
                                    {(m_dir / "norow.session").string(), "QueryIISConfig_QueryArgs=site_bindings",
                                     "QueryIISConfig"});
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  EXPECT_NE(run.output.find("QueryIISConfig:  Failed to locate row in \"Binary\" table with key: QueryIISConfigExe"),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace korvex::test
