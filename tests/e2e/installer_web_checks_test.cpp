// The installer's web-server checks against a real Apache httpd serving
// nph-korvex on this computer: the test action library, run by msi-host,
// asks whether the server's address is local, probes it, and finds the
// running server program by name, as the product's actions do before they
// write the web server's configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/apache_server.h"
#include "e2e/engine_tree.h"
#include "support/program_run.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

class InstallerWebChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = ApacheServer::unavailableReason()) GTEST_SKIP() << *reason;
    ASSERT_FALSE(programPath().empty()) << "KORVEX_PROGRAM is not set";
    m_server = std::make_unique<ApacheServer>(m_tree);
    ASSERT_TRUE(m_server->started()) << m_server->errorLog();
  }

  ProgramRun runAction(const std::string& setting, const std::string& action) const {
    return runProgram(builtProgram("KORVEX_MSI_HOST"),
                      {testDataPath("installer/utilities.session").string(), setting, action});
  }

  static bool logHas(const ProgramRun& run, const std::string& line) {
    return run.output.find(line + "\n") != std::string::npos;
  }

  EngineTree m_tree;
  std::unique_ptr<ApacheServer> m_server;
};

TEST_F(InstallerWebChecks, FindTheServerLocalAnsweringAndRunning) {
  const ProgramRun check =
      runAction("WEB_SERVER=127.0.0.1:" + std::to_string(m_server->port()), "CheckWebServer");
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_TRUE(logHas(check, "Property: WEB_SERVER_LOCAL = 1")) << check.output;
  EXPECT_TRUE(logHas(check, "Property: WEB_SERVER_ANSWERS = 1")) << check.output;

  const ProgramRun find = runAction("PROCESS_NAME=apache2", "FindServerProcess");
  EXPECT_EQ(find.exitCode, 0) << find.output;
  const std::string server = std::filesystem::canonical("/usr/sbin/apache2").string();
  EXPECT_TRUE(logHas(find, "Property: PROCESS_PATH = " + server)) << find.output;
}

// The product's own actions from the real library: the site is local,
// answers, and its apache2 runs; the web address and the program are kept.
TEST_F(InstallerWebChecks, TheProductsApacheActionsAcceptTheServer) {
  const std::string port = std::to_string(m_server->port());
  const ProgramRun run = runProgram(
      builtProgram("KORVEX_MSI_HOST"),
      {testDataPath("installer/korvex_msi_ca/apache_site.session").string(),
       "KORVEX_APACHE_WEB_HOST=127.0.0.1:" + port, "KORVEX_APACHE_WEB_VDIR=korvex",
       "CheckApacheConfig", "StoreApacheServiceLocation"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(logHas(run, "Property: KORVEX_WEB_URL = http://127.0.0.1:" + port + "/korvex"))
      << run.output;
  EXPECT_TRUE(logHas(run, "Property: APACHE_HTTPD_FULL_PATH = " +
                              std::filesystem::canonical("/usr/sbin/apache2").string()))
      << run.output;
}

}  // namespace
}  // namespace korvex::test
