// CheckFeatureStatesUI, GetSavedKorvexURL and SchedMonitorSvcStart through
// msi-host, on the fixture web_choice.session.
#include <gtest/gtest.h>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

class WebChoice : public ProductActions {
 protected:
  // Settings and action names share one list and are handled in order, so a setting must stand
  // before the action that reads it. The feature states, the IIS version and the system lines are
  // filled into the fixture; without IIS its version line is left empty.
  ActionRun runWith(const std::vector<std::string>& settingsThenActions, const std::string& iis,
                    const std::string& apache, bool iisInstalled, const std::string& system = "") {
    return run(settingsThenActions,
               {.fixture = "installer/korvex_msi_ca/web_choice.session",
                .placeholders = {{"@IIS@", iis},
                         {"@APACHE@", apache},
                         {"@IISVERSION@", iisInstalled ? "IISVersion=#10" : ""},
                         {"@SYSTEM@", system}}});
  }
};

constexpr char kNotice[] =
    "Please Note: Apache was selected by default because IIS does not appear to be installed. If "
    "you want to use IIS, then install it first before Korvex. Otherwise, click the Next button "
    "again to use Apache.";

// Each pair is the installed state followed by the requested action: 3 counts as chosen, 2 as not
// chosen, and -1 leaves the decision to the installed state. So "3 -1" with "2 3" means both
// servers and is refused. Allowing no web server lifts only the rule that one is needed: choosing
// both is still refused.
TEST_F(WebChoice, OneWebServerMustBeChosen) {
  struct Case {
    const char* iis;
    const char* apache;
    bool iisInstalled;
    bool allowNone;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"2 3", "2 -1", true, false, nullptr},
      {"2 -1", "2 3", true, false, nullptr},
      {"2 3", "2 2", false, false,
       "The IIS feature can't be selected because IIS does not appear to be installed."},
      {"2 2", "2 2", false, true, nullptr},
      {"2 2", "2 -1", true, false, "Either the IIS or Apache feature must be selected."},
      {"2 3", "2 3", true, true, "Please choose either IIS or Apache, but not both."},
      // No action: the installed state decides.
      {"3 -1", "2 -1", true, false, nullptr},
      {"3 -1", "2 3", true, false, "Please choose either IIS or Apache, but not both."},
  };
  for (const Case& c : cases) {
    // The flag is set beforehand, so "<unset>" for an accepted choice proves that the action
    // clears an old refusal.
    std::vector<std::string> arguments = {"_InvalidFeatureStates=1", "CheckFeatureStatesUI"};
    if (c.allowNone) arguments.insert(arguments.begin(), "KORVEX_ALLOW_NO_WEB_SERVER=1");
    const ActionRun run = runWith(arguments, c.iis, c.apache, c.iisInstalled);
    const std::string label = std::string(c.iis) + " / " + c.apache;
    // A refusal is no failure of the action: it returns 0 and reports through the two properties.
    EXPECT_EQ(run.result, 0u) << label << run.log;
    EXPECT_EQ(run.property("_InvalidFeatureStates"), c.refusal ? "1" : "<unset>") << label;
    EXPECT_EQ(run.property("_NotifyUserDlgText"), c.refusal ? c.refusal : "<unset>") << label;
  }
}

TEST_F(WebChoice, ApacheByDefaultIsPointedOutOnce) {
  // Apache alone with no IIS installed is a valid choice, yet the first call marks it invalid so
  // that the notice is shown, and records this in _WarnApacheDefaultDone. The accepted Apache
  // cases in the table above have IIS installed and so do not meet the notice.
  ActionRun run = runWith({"CheckFeatureStatesUI"}, "2 2", "2 3", false);
  EXPECT_EQ(run.property("_InvalidFeatureStates"), "1");
  EXPECT_EQ(run.property("_NotifyUserDlgText"), kNotice);
  EXPECT_EQ(run.property("_WarnApacheDefaultDone"), "1");

  // Both calls share one session, so the second finds the record of the first and accepts the same
  // choice.
  run = runWith({"CheckFeatureStatesUI", "CheckFeatureStatesUI"}, "2 2", "2 3", false);
  EXPECT_EQ(run.property("_InvalidFeatureStates"), "<unset>") << run.log;
}

class SavedUrl : public WebChoice {
 protected:
  void writeRegistry(const std::string& values) {
    writeFile(m_work / "saved.reg",
              "[HKLM\\SOFTWARE\\Tessolin\\Korvex\\Installer\\Properties]\n" + values + "\n");
  }
  // An empty arch leaves the property out altogether. The registry file and the view travel
  // through the system placeholder; the feature states are only there to complete the fixture.
  ActionRun get(const std::string& arch, const std::string& view = "64") {
    std::vector<std::string> arguments = {"GetSavedKorvexURL"};
    if (!arch.empty()) arguments.insert(arguments.begin(), "GetSavedKorvexURL_TargetArch=" + arch);
    return runWith(arguments, "2 2", "2 3", false,
                   "Registry=" + (m_work / "saved.reg").string() + "\nView=" + view);
  }
  static constexpr char kFailed[] = "GetSavedKorvexURL:  Failed to query \"KORVEX_WEB_URL\" value from the registry. ";
};

// The comparison with "x64" is case-sensitive. "x64" finds the value even when the default view is
// 32, while "X64" is treated like any other platform and finds it only when the default view is
// 64. A value that is not found is logged with 0x2 and the action still succeeds.
TEST_F(SavedUrl, OnlyX64ReadsThe64BitViewExplicitly) {
  writeRegistry("\"KORVEX_WEB_URL\"=\"http://saved/korvex/\"");
  EXPECT_EQ(get("x64", "32").property("KORVEX_WEB_URL"), "http://saved/korvex/");
  EXPECT_EQ(get("X64", "64").property("KORVEX_WEB_URL"), "http://saved/korvex/");
  // The library's own view is the 32-bit one, where nothing was saved.
  const ActionRun run = get("X64", "32");
  EXPECT_EQ(run.result, 0u);
  EXPECT_TRUE(run.logged(std::string(kFailed) + "(0x2)")) << run.log;
  EXPECT_EQ(run.property("KORVEX_WEB_URL"), "<unset>");
}

TEST_F(SavedUrl, ValuesThatAreNoShortStringAreNotTaken) {
  // An expandable string is accepted, and its variable is kept as written rather than replaced.
  writeRegistry("\"KORVEX_WEB_URL\"=expand:\"%SITE%/korvex/\"");
  EXPECT_EQ(get("x64").property("KORVEX_WEB_URL"), "%SITE%/korvex/");

  // A number is refused with 0xd, the code for invalid data, and the property stays unset.
  writeRegistry("\"KORVEX_WEB_URL\"=dword:00000050");
  ActionRun run = get("x64");
  EXPECT_TRUE(run.logged(std::string(kFailed) + "(0xd)")) << run.log;
  EXPECT_EQ(run.property("KORVEX_WEB_URL"), "<unset>");

  const std::string longest = "http://h/" + std::string(1023 - 9, 'k');
  writeRegistry("\"KORVEX_WEB_URL\"=\"" + longest + "\"");
  EXPECT_EQ(get("x64").property("KORVEX_WEB_URL"), longest);
  writeRegistry("\"KORVEX_WEB_URL\"=\"" + longest + "k\"");
  run = get("x64");
  EXPECT_TRUE(run.logged(std::string(kFailed) + "(0xea)")) << run.log;
  EXPECT_EQ(run.property("KORVEX_WEB_URL"), "<unset>");

  // The key exists here but the value does not, which gives the same 0x2.
  writeRegistry("\"Other\"=\"x\"");
  EXPECT_TRUE(get("x64").logged(std::string(kFailed) + "(0x2)"));
}

// Unlike a missing registry value, a missing platform property ends the action with 1603.
TEST_F(SavedUrl, TheTargetPlatformMustBeGiven) {
  writeRegistry("\"KORVEX_WEB_URL\"=\"http://saved/korvex/\"");
  const ActionRun run = get("");
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(run.logged(
      "GetSavedKorvexURL:  Property \"GetSavedKorvexURL_TargetArch\" does not exist  (0x80070057)"))
      << run.log;
}

TEST_F(WebChoice, TheMonitorStartIsOneTemporaryServiceControlRow) {
  ActionRun run = runWith({"SchedMonitorSvcStart"}, "2 2", "2 3", false);
  ASSERT_EQ(run.result, 0u) << run.log;
  // The leading <null> is field 0 of the record, which is not a column. The host's own line below
  // therefore begins with the key and has one item fewer.
  const std::string row =
      "{<null>, \"StartMonitorSvcAfterUpdate\", \"TessolinKorvexService\", \"1\", <null>, \"0\", "
      "\"CtlMonitorService\"}";
  EXPECT_TRUE(run.logged("SchedMonitorSvcStart:  Adding row to the ServiceControl table: " + row)) << run.log;
  EXPECT_TRUE(run.logged(
      "Temporary row: ServiceControl: {\"StartMonitorSvcAfterUpdate\", \"TessolinKorvexService\", "
      "\"1\", <null>, \"0\", \"CtlMonitorService\"}"))
      << run.log;

  // The second call adds a row with the same key to the same session, so the action can run only
  // once per session.
  run = runWith({"SchedMonitorSvcStart", "SchedMonitorSvcStart"}, "2 2", "2 3", false);
  EXPECT_EQ(run.result, 1603u);
}

}  // namespace
}  // namespace korvex::test
