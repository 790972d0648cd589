// One msi-host session as a package's sequence runs it on this computer:
// the system's perl found on PATH and asked for its versions, and a Tomcat
// instance of the registry and service files chosen, checked and
// scheduled, its rows in the host's table dump.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// What the system's perl itself prints for the program; "" when it fails.
std::string PerlSays(const std::string& program) {
  const ProgramRun run = runProgram("/usr/bin/perl", {"-e", program});
  return run.exitCode == 0 ? run.output : "";
}

class InstallerSession : public SharedActions {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    m_path = path ? path : "";
    // The perl of the system, not one a user put earlier on PATH.
    ASSERT_EQ(::setenv("PATH", "/usr/bin:/bin", 1), 0);
  }
  void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }
  std::string m_path;
};

TEST_F(InstallerSession, TheSystemsPerlAndATomcatInstance) {
  const std::string version = PerlSays("printf '%d', $] * 1000");
  const std::string libnet = PerlSays("use Net::FTP; printf '%d', $Net::FTP::VERSION * 1000");
  if (version.empty() || libnet.empty()) GTEST_SKIP() << "no /usr/bin/perl with Net::FTP";

  const fs::path tomcat = m_dir / "tomcat9";
  fs::create_directories(tomcat / "conf");
  writeFile(tomcat / "conf" / "server.xml",
            "<Server port=\"8005\">\n  <Connector port=\"8081\" protocol=\"HTTP/1.1\"\n     "
            "redirectPort=\"8443\" />\n</Server>\n");
  writeFile(
      m_dir / "registry.reg",
      "[HKLM\\SOFTWARE\\Apache Software Foundation\\Tomcat\\9.0\\Tomcat9]\n\"Version\"=\"9.0.70\"\n"
      "\"InstallPath\"=\"" +
          tomcat.string() +
          "\"\n"
          "[HKLM\\SOFTWARE\\Apache Software Foundation\\Procrun 2.0\\Tomcat9\\Parameters\\Java]\n"
          "\"Options\"=multi:\"-Dcatalina.home=" +
          tomcat.string() + "\",\"-Xrs\"\n");
  writeFile(m_dir / "services", "Tomcat9 auto running\n");

  const ProgramRun run = Run(
      {"PopulateTomcatComboBox_PreferredDefaultInstance=Tomcat9",
       "PopulateTomcatComboBox_MinVersion=8.5", "PopulateTomcatComboBox_NextUntestedVersion=10.0",
       "UpdateTomcatSvcParams_JavaLibPathDirectories=KORVEX_BIN", "KORVEX_BIN=/opt/korvex/bin/",
       "ProductName=Korvex", "CheckPerlVersion_SupportedVerTest=PerlVersion >= 5010",
       "CheckPerlVersion_ShippedVerTest=PerlVersion = " + version,
       "CheckPerlVersion_SupportedVerText=5.10 or later", "GetPerlVersion", "CheckPerlVersionUI",
       "PopulateTomcatComboBox", "CheckTomcatInstance",
       "SchedTomcatSvcCtl", "UpdateTomcatSvcParams"},
      "[System]\nRegistry=" + (m_dir / "registry.reg").string() +
          "\nServices=" + (m_dir / "services").string() + "\n[Product]\nState=-1\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlVersion"), version) << run.output;
  EXPECT_EQ(PropertyOf(run, "LibnetVersion"), libnet) << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlExe"), "/usr/bin/perl") << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlExeQuoted"), "/usr/bin/perl") << run.output;
  EXPECT_EQ(PropertyOf(run, "PerlExeIs64Bit"), sizeof(void*) == 8 ? "1" : "<unset>") << run.output;
  EXPECT_EQ(PropertyOf(run, "ActivePerlBuild"), "<unset>") << run.output;
  // The Perl found is the one shipped: the product's check lets it pass.
  EXPECT_EQ(PropertyOf(run, "_WarnPerlVersionDone"), "<unset>") << run.output;
  EXPECT_EQ(PropertyOf(run, "_InvalidFeatureStates"), "<unset>") << run.output;

  EXPECT_EQ(PropertyOf(run, "TOMCAT_INSTANCE_SUBKEY"), "9.0\\Tomcat9") << run.output;
  EXPECT_EQ(PropertyOf(run, "TomcatInstanceName"), "Tomcat9") << run.output;
  EXPECT_EQ(PropertyOf(run, "TOMCAT_HTTP_PORT"), "8081") << run.output;
  EXPECT_EQ(PropertyOf(run, "TOMCAT_BASE_DIR"), tomcat.string() + "/") << run.output;
  for (const std::string& row :
       {std::string("Temporary row: ComboBox: {\"TOMCAT_INSTANCE_SUBKEY\", \"0\", "
                    "\"9.0\\Tomcat9\", \"Tomcat9 (9.0.70)\"}"),
        std::string("Temporary row: ServiceControl: {\"SchedTomcatSvcCtlStop\", \"Tomcat9\", "
                    "\"34\", <null>, \"1\", "
                    "\"SchedTomcatSvcCtlComponent\"}"),
        std::string("Temporary row: ServiceControl: {\"SchedTomcatSvcCtlStart\", \"Tomcat9\", "
                    "\"17\", <null>, \"0\", "
                    "\"SchedTomcatSvcCtlComponent\"}"),
        "Temporary row: Registry: {\"UpdateTomcatSvcParams1\", \"2\", \"SOFTWARE\\Apache Software "
        "Foundation\\Procrun "
        "2.0\\Tomcat9\\Parameters\\Java\", \"Options\", \"[~]-Dcatalina.home=" +
            tomcat.string() +
            "[~]-Xrs[~]-Djava.library.path=/opt/korvex/bin[~]\", "
            "\"UpdateTomcatSvcParamsComponent64\"}"})
    EXPECT_TRUE(Logged(run, row)) << row << "\n" << run.output;
}

// The product's check blocks, once, a Perl it supports but does not ship,
// and every time one older than it supports, as its conditions on the
// version the detection found say.
TEST_F(InstallerSession, TheSystemsPerlMeetsTheProductsConditions) {
  const std::string version = PerlSays("printf '%d', $] * 1000");
  if (version.empty() || PerlSays("use Net::FTP; print 1").empty()) {
    GTEST_SKIP() << "no /usr/bin/perl with Net::FTP";
  }
  struct Case {
    std::string supported;
    const char* noticeShown;
  };
  const Case cases[] = {
      {"PerlVersion >= 5010", "1"},              // supported, not the shipped one
      {"PerlVersion >= " + version + "0", "<unset>"},  // older than supported
  };
  for (const Case& c : cases) {
    const ProgramRun run =
        Run({"CheckPerlVersion_SupportedVerTest=" + c.supported,
             "CheckPerlVersion_ShippedVerTest=PerlVersion = 5008",
             "CheckPerlVersion_SupportedVerText=5.10 or later", "GetPerlVersion",
             "CheckPerlVersionUI"},
            "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(PropertyOf(run, "_WarnPerlVersionDone"), c.noticeShown) << c.supported << run.output;
    EXPECT_EQ(PropertyOf(run, "_InvalidFeatureStates"), "1") << c.supported << run.output;
  }
}

}  // namespace
}  // namespace korvex::test
