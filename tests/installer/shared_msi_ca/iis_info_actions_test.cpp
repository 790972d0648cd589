// GetIISVersion, GetIISDefaultWebSite and GetDNSComputerName through
// msi-host, on a registry file and an IIS store file of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

class IISInfoActions : public SharedActions {
 protected:
  // The values are appended under the one key, so each caller gives complete lines; a key without
  // usable values is tested the same way.
  ProgramRun WithInetStp(const std::string& values) {
    writeFile(m_dir / "registry.reg", "[HKLM\\SOFTWARE\\Microsoft\\InetStp]\n" + values);
    return Run({"GetIISVersion"}, "[System]\nRegistry=registry.reg\n");
  }
  // Runs the action on a store of the given text, with the settings placed ahead of the action
  // name. The environment variable lasts only for this run, so one test's store cannot reach the
  // next.
  ProgramRun DefaultSite(const std::vector<std::string>& settings, const std::string& store) {
    writeFile(m_dir / "store.ini", store);
    // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
    // that returns a result.
    EXPECT_EQ(::setenv("KORVEX_IIS_STORE", (m_dir / "store.ini").c_str(), 1), 0);
    std::vector<std::string> arguments = settings;
    arguments.push_back("GetIISDefaultWebSite");
    const ProgramRun run = Run(arguments);
    ::unsetenv("KORVEX_IIS_STORE");
    return run;
  }
};

TEST_F(IISInfoActions, TheVersionIsMajorTimesHundredPlusMinor) {
  // The dword digits are hexadecimal: 0000000a is 10, so 10 * 100 + 0 gives 1000, and 7 * 100 + 5
  // gives 705.
  const struct {
    const char* major;
    const char* minor;
    const char* version;
  } cases[] = {{"0000000a", "00000000", "1000"}, {"00000007", "00000005", "705"}, {"00000006", "00000000", "600"}};
  for (const auto& c : cases) {
    const ProgramRun run = WithInetStp(std::string("\"MajorVersion\"=dword:") + c.major +
                                       "\n\"MinorVersion\"=dword:" + c.minor + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(PropertyOf(run, "IISVersion"), c.version) << run.output;
  }
}

TEST_F(IISInfoActions, AMissingOrMistypedVersionMeansNoIIS) {
  // A major version stored as a string gives 0xd (invalid data), and a missing minor version gives
  // 0x2 (not found). Either way the action succeeds and leaves IISVersion unset.
  const struct {
    std::string values;
    const char* code;
  } cases[] = {{"\"MajorVersion\"=\"10\"\n\"MinorVersion\"=dword:0\n", "0xd"},
               {"\"MajorVersion\"=dword:0a\n", "0x2"}};
  for (const auto& c : cases) {
    const ProgramRun run = WithInetStp(c.values);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Logged(run, std::string("GetIISVersion:  Failed to query \"InetStp\" key - assuming IIS not "
                                        "present. (") + c.code + ")"))
        << run.output;
    EXPECT_EQ(PropertyOf(run, "IISVersion"), "<unset>") << run.output;
  }
  // Without a registry file the result is the same 0x2 as for a single missing value.
  const ProgramRun run = Run({"GetIISVersion"});
  EXPECT_TRUE(Logged(run, "GetIISVersion:  Failed to query \"InetStp\" key - assuming IIS not present. (0x2)"))
      << run.output;
}

// The service and its site 1, whose ServerComment is the name the action should report for an old
// version.
constexpr const char* kOldIIS =
    "[node IIS://localhost/w3svc]\nclass=IIsWebService\n"
    "[node IIS://localhost/w3svc/1]\nclass=IIsWebServer\nServerComment=Intranet Site\n";

TEST_F(IISInfoActions, TheDefaultWebSiteIsFixedFromIIS7AndTheFirstSiteBefore) {
  // Both runs use the same store, so only IISVersion decides: 1000 gives the fixed name although
  // the store says "Intranet Site", and 600 reads the store.
  ProgramRun run = DefaultSite({"GetIISDefaultWebSite_TargetProperty=SITE", "IISVersion=1000"}, kOldIIS);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "SITE"), "Default Web Site") << run.output;
  run = DefaultSite({"GetIISDefaultWebSite_TargetProperty=SITE", "IISVersion=600"}, kOldIIS);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "SITE"), "Intranet Site") << run.output;
}

TEST_F(IISInfoActions, AnUnreadableOldSiteLeavesTheNameEmpty) {
  // The node exists at the expected path but has the wrong class, so it is rejected with
  // 0x80070057 (invalid argument). That is logged and does not fail the action.
  const ProgramRun run = DefaultSite({"GetIISDefaultWebSite_TargetProperty=SITE", "IISVersion=600"},
                                     "[node IIS://localhost/w3svc/1]\nclass=IIsFtpServer\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, "GetIISDefaultWebSite:  Not a valid web site path: IIS://localhost/w3svc/1  (0x80070057)"))
      << run.output;
  // An empty value leaves a property unset, as the installer does.
  EXPECT_EQ(PropertyOf(run, "SITE"), "<unset>") << run.output;
}

TEST_F(IISInfoActions, TheDefaultWebSiteNeedsItsTargetAndTheVersion) {
  // Each list leaves out one of the two required properties, and either gap alone must fail the
  // action.
  for (const std::vector<std::string>& settings : {std::vector<std::string>{"IISVersion=1000"},
                                                   std::vector<std::string>{"GetIISDefaultWebSite_TargetProperty=S"}}) {
    const ProgramRun run = DefaultSite(settings, kOldIIS);
    EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  }
}

TEST_F(IISInfoActions, TheDnsNamesAreThisComputers) {
  const ProgramRun run = Run({"GetDNSComputerName"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  char buffer[256] = {};
  // Passing one byte less than the size keeps the last byte zero, so the name is terminated even
  // if it was cut.
  ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  const std::string system = buffer;
  // Without a dot, find gives npos and substr keeps the whole name.
  const std::string host = system.substr(0, system.find('.'));
  EXPECT_EQ(PropertyOf(run, "DNSComputerName"), host) << run.output;
  const std::string full = PropertyOf(run, "DNSComputerNameFQ");
  const std::string domain = PropertyOf(run, "DNSDomainName");
  EXPECT_NE(full, "<unset>") << run.output;
  // The domain is checked against the full name the action itself reported, as gethostname may
  // give only the short one. "a.b.c" must give "b.c", and a name without a dot must leave the
  // domain unset.
  EXPECT_EQ(domain, full.find('.') == std::string::npos ? "<unset>" : full.substr(full.find('.') + 1))
      << run.output;
}

}  // namespace
}  // namespace korvex::test
