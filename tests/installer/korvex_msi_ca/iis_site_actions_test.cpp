// CheckIISProps(UI) and ParseIISConfig through msi-host: the chosen site
// checked, and its binding, from exchange files as iis_probe writes them
// or from an IIS 6 metabase in a store file, turned into KORVEX_WEB_URL.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

using CheckIISProps = ProductActions;

TEST_F(CheckIISProps, TheSequenceActionPreparesTheQueryToolsInputs) {
  // The call needs this-> because the variable being declared is also named run and already hides
  // the member function in its own initializer.
  const ActionRun run =
      this->run({"KORVEX_IIS_WEB_SITE_NAME=Intranet \"A\"", "KORVEX_IIS_WEB_VDIR=korvex", "CheckIISProps"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // The quotation marks reach the query tool's input unchanged.
  EXPECT_EQ(run.property("QueryIISConfig_SiteName"), "Intranet \"A\"");
  EXPECT_EQ(run.property("QueryIISConfig_QueryArgs"), "site_bindings");
}

TEST_F(CheckIISProps, ABadSiteOrDirectoryFailsTheSequenceAndOnlyFlagsTheDialog) {
  const std::string vdirText =
      "The Korvex virtual directory name cannot contain spaces or any of the following:  <>#%\"{}|\\^[]`;=?/";
  const struct {
    std::vector<std::string> settings;
    std::string text;
  } cases[] = {
      {{"KORVEX_IIS_WEB_SITE_NAME=", "KORVEX_IIS_WEB_VDIR=korvex"},
       "The local IIS web site for Korvex must be specified."},
      {{"KORVEX_IIS_WEB_SITE_NAME=Default Web Site", "KORVEX_IIS_WEB_VDIR=kor vex"}, vdirText},
  };
  // Both actions get the same bad settings. The sequence action must stop the installation with
  // 1603, while the dialog's action returns 0 and reports through properties, so the user can
  // correct the choice.
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.settings;
    arguments.push_back("CheckIISProps");
    // The installer takes an empty property for a missing one, which the
    // sequence action requires; the log formats the text as a template.
    ActionRun run = this->run(arguments);
    EXPECT_EQ(run.result, 1603u) << run.log;

    // Replacing the last argument swaps the action and keeps the settings in front of it.
    arguments.back() = "CheckIISPropsUI";
    run = this->run(arguments);
    EXPECT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(run.property("_InvalidIISConfig"), "1") << run.log;
    EXPECT_EQ(run.property("_NotifyUserDlgText"), c.text) << run.log;
    // A refused choice must not leave a site name behind for the query tool.
    EXPECT_EQ(run.property("QueryIISConfig_SiteName"), "<unset>") << run.log;
  }
  // Only the start of the message is looked for, up to the list of characters, because the braces
  // and brackets in that list have a meaning in a formatted template and need not come out as
  // written.
  EXPECT_TRUE(this->run({"KORVEX_IIS_WEB_SITE_NAME=Default Web Site", "KORVEX_IIS_WEB_VDIR=kor vex",
                         "CheckIISProps"})
                  .log.find("CheckIISProps:  The Korvex virtual directory name cannot contain spaces") !=
              std::string::npos);
  // A good choice clears an earlier flag.
  const ActionRun run = this->run({"_InvalidIISConfig=1", "KORVEX_IIS_WEB_SITE_NAME=Default Web Site",
                                   "KORVEX_IIS_WEB_VDIR=korvex", "CheckIISPropsUI"});
  // The flag is removed altogether rather than set to 0.
  EXPECT_EQ(run.property("_InvalidIISConfig"), "<unset>") << run.log;
}

// Site and Binding build the text of an exchange file and Parse writes it and runs the action on
// it. SiteBindingCount is left to the caller, so a test can make the count disagree with the
// bindings that follow.
class ParseIISConfig : public ProductActions {
 protected:
  // A site section of the exchange file.
  static std::string Site(const std::string& name, const std::string& bindings) {
    // The name appears twice, in the section heading and as SiteName; the action checks both, and
    // a test below makes them differ.
    return "[MACHINE/WEBROOT/APPHOST/" + name + "]\n" + bindings + "SiteName=" + name + "\n";
  }
  static std::string Binding(int i, const std::string& protocol, const std::string& address,
                             const std::string& port, const std::string& host) {
    // Binding 0 on port 80 gives the line SiteBinding[0]@Port=80, and likewise for its address,
    // host and protocol.
    const std::string key = "SiteBinding[" + std::to_string(i) + "]@";
    return key + "Address=" + address + "\n" + key + "Host=" + host + "\n" + key + "Port=" + port + "\n" +
           key + "Protocol=" + protocol + "\n";
  }
  ActionRun Parse(const std::string& exchange, const std::string& site = "Default Web Site") {
    writeFile(exchangeFile(), exchange);
    // IISVersion=1000 makes the action read the exchange file, where 600 makes it read the
    // metabase. labhost is the name the address falls back on when a binding gives neither a host
    // nor a definite address.
    return run({"KORVEX_IIS_WEB_SITE_NAME=" + site, "KORVEX_IIS_WEB_VDIR=korvex", "IISVersion=1000",
                "DNSComputerName=labhost", "QueryIISConfig_OutputFile=" + exchangeFile().string(),
                "ParseIISConfig"});
  }
  fs::path exchangeFile() const { return m_work / "sites.ini"; }
};

TEST_F(ParseIISConfig, TheFirstHttpOrHttpsBindingGivesTheAddress) {
  const struct {
    std::string bindings;
    std::string url;
  } cases[] = {
      {"SiteBindingCount=2\n" + Binding(0, "https", "*", "443", "") + Binding(1, "http", "*", "80", ""),
       "https://labhost/korvex"},
      {"SiteBindingCount=2\n" + Binding(0, "net.tcp", "", "808", "*") + Binding(1, "http", "*", "81", ""),
       "http://labhost:81/korvex"},
      {"SiteBindingCount=1\n" + Binding(0, "http", "*", "8080", ""), "http://labhost:8080/korvex"},
      {"SiteBindingCount=1\n" + Binding(0, "HTTP", "192.168.1.5", "80", "intranet"), "http://intranet/korvex"},
      {"SiteBindingCount=1\n" + Binding(0, "http", "192.168.1.5", "80", ""), "http://192.168.1.5/korvex"},
  };
  for (const auto& c : cases) {
    const ActionRun run = Parse(Site("Default Web Site", c.bindings));
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(run.property("KORVEX_WEB_URL"), c.url) << run.log;
    // Success consumes the exchange file; the failing cases further down keep it.
    EXPECT_FALSE(fs::exists(exchangeFile()));
  }
  // The second case is run again for its log, which should show binding 0 examined and skipped
  // before binding 1 is taken.
  const ActionRun run = Parse(Site("Default Web Site", "SiteBindingCount=2\n" +
                                                          Binding(0, "net.tcp", "", "808", "*") +
                                                          Binding(1, "http", "*", "81", "")));
  EXPECT_TRUE(run.logged("ParseIISConfig:  Site binding 0 protocol: net.tcp")) << run.log;
  EXPECT_TRUE(run.logged("ParseIISConfig:  Site binding 1 protocol: http")) << run.log;
}

TEST_F(ParseIISConfig, TheSiteNameIsComparedWithoutCaseAndTakenAsTheFileSpellsIt) {
  const ActionRun run =
      Parse(Site("default web site", "SiteBindingCount=1\n" + Binding(0, "http", "*", "80", "")));
  ASSERT_EQ(run.result, 0u) << run.log;
  // The file's spelling replaces the one the session was given, so later actions see the name as
  // IIS has it.
  EXPECT_EQ(run.property("KORVEX_IIS_WEB_SITE_NAME"), "default web site");
}

TEST_F(ParseIISConfig, ABadSiteFailsAsAnInvalidSiteAndKeepsTheFile) {
  // This general message is logged in addition to the particular reason, and both carry the same
  // code.
  const std::string invalid =
      "ParseIISConfig:  The IIS web site \"Default Web Site\" is invalid.  Check that the site name is spelt "
      "correctly and that a valid HTTP binding is configured.  ";
  const struct {
    std::string exchange;
    std::string reason;
    std::string code;
  } cases[] = {
      {Site("Other", "SiteBindingCount=0\n"), "Site not found", "0x80070003"},
      {"[MACHINE/WEBROOT/APPHOST/Default Web Site]\nSiteName=Other\n", "Site name mismatch: Other != Default Web Site",
       "0x80070057"},
      {Site("Default Web Site", ""), "No bindings assigned to site", "0x80070057"},
      {Site("Default Web Site", "SiteBindingCount=1\n" + Binding(0, "net.tcp", "", "808", "*")),
       "No supported protocol binding found for site", "0x80070057"},
      {Site("Default Web Site", "SiteBindingCount=1\n" + Binding(0, "http", "*", "", "")),
       "Site port number undefined", "0x80070057"},
      {"[MACHINE/WEBROOT/APPHOST]\nSites\n", "Error loading IIS config data: Not a valid INI file format (line 2)",
       "0x80004005"},
  };
  for (const auto& c : cases) {
    const ActionRun run = Parse(c.exchange);
    EXPECT_EQ(run.result, 1603u) << run.log;
    EXPECT_TRUE(run.logged("ParseIISConfig:  " + c.reason + "  (" + c.code + ")")) << run.log;
    EXPECT_TRUE(run.logged(invalid + "(" + c.code + ")")) << run.log;
    EXPECT_TRUE(fs::exists(exchangeFile()));
    // A failure leaves the earlier address in place; its closing slash tells it from the addresses
    // the action builds, which have none.
    EXPECT_EQ(run.property("KORVEX_WEB_URL"), "http://localhost/korvex/") << run.log;
  }
}

TEST_F(ParseIISConfig, AMissingFileOrABadNumberFails) {
  // Parse would create the exchange file, so the action is run directly with a path that was never
  // written.
  ActionRun run = this->run({"KORVEX_IIS_WEB_SITE_NAME=Default Web Site", "KORVEX_IIS_WEB_VDIR=korvex",
                       "IISVersion=1000", "QueryIISConfig_OutputFile=" + (m_work / "none.ini").string(),
                       "ParseIISConfig"});
  EXPECT_EQ(run.result, 1603u) << run.log;
  EXPECT_TRUE(run.logged("ParseIISConfig:  Unable to open data file: " + (m_work / "none.ini").string() +
                         "  (0x80070002)"))
      << run.log;
  // In the first case the binding itself is good, so only the count of -1 can cause the failure;
  // in the second the count is good and the port is a word.
  for (const std::string& bindings :
       {"SiteBindingCount=-1\n" + Binding(0, "http", "*", "80", ""),
        "SiteBindingCount=1\n" + Binding(0, "http", "*", "http", "")}) {
    run = Parse(Site("Default Web Site", bindings));
    EXPECT_EQ(run.result, 1603u) << run.log;
    EXPECT_EQ(run.property("KORVEX_WEB_URL"), "http://localhost/korvex/") << run.log;
  }
}

// A damaged count stops at the bindings the file holds instead of walking
// billions of absent ones.
TEST_F(ParseIISConfig, AHugeCountWalksOnlyTheBindingsPresent) {
  // The count fits an unsigned 32-bit number but not a signed one. The single binding is net.tcp,
  // so the search has to go on past it and meets the end of what the file holds.
  const ActionRun run =
      Parse(Site("Default Web Site", "SiteBindingCount=4000000000\n" + Binding(0, "net.tcp", "", "808", "*")));
  EXPECT_EQ(run.result, 1603u) << run.log;
  // The reason is the ordinary one for a site without a usable binding, so the count itself was
  // not refused.
  EXPECT_TRUE(run.logged("ParseIISConfig:  No supported protocol binding found for site  (0x80070057)")) << run.log;
  EXPECT_EQ(run.log.find("Site binding 1 protocol"), std::string::npos) << run.log;
}

TEST_F(ParseIISConfig, OldIISFindsTheSiteByDescriptionInTheMetabase) {
  writeFile(m_work / "store.ini",
            "[node IIS://localhost/w3svc]\nclass=IIsWebService\n"
            "[node IIS://localhost/w3svc/1]\nclass=IIsWebServer\nServerComment=Default Web Site\n"
            "[node IIS://localhost/w3svc/2]\nclass=IIsWebServer\nServerComment=Intranet\n"
            "ServerBindings=10.0.0.2:8081:\nServerBindings=:80:\n");
  // The variable has to be set before the first run and stay until after the second, since both
  // look the site up in this store.
  ASSERT_EQ(::setenv("KORVEX_IIS_STORE", (m_work / "store.ini").c_str(), 1), 0);
  ActionRun run = this->run({"KORVEX_IIS_WEB_SITE_NAME=intranet", "KORVEX_IIS_WEB_VDIR=korvex", "IISVersion=600",
                             "ParseIISConfig"});
  // A failed ASSERT would return from the test before unsetenv and leave the variable set for the
  // tests after it; EXPECT lets it go on.
  EXPECT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.property("KORVEX_WEB_URL"), "http://10.0.0.2:8081/korvex") << run.log;
  run = this->run({"KORVEX_IIS_WEB_SITE_NAME=Elsewhere", "KORVEX_IIS_WEB_VDIR=korvex", "IISVersion=600",
                   "ParseIISConfig"});
  ::unsetenv("KORVEX_IIS_STORE");
  EXPECT_EQ(run.result, 1603u) << run.log;
  // An unknown description ends in the same reason and code as a site absent from an exchange
  // file.
  EXPECT_TRUE(run.logged("ParseIISConfig:  Site not found  (0x80070003)")) << run.log;
}

}  // namespace
}  // namespace korvex::test
