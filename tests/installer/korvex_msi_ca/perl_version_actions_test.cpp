// CheckPerlVersion and CheckPerlVersionUI through msi-host, over the
// package's conditions on PerlVersion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/korvex_msi_ca/product_actions.h"

namespace korvex::test {
namespace {

// Expected texts are spelled out here in full, so a change of wording in the actions has to be
// repeated in these constants.
constexpr const char* kNotShipped =
    "The version of Perl installed does not match the officially supported version on the Korvex "
    "CD. We recommend that you install the supplied Perl version first. Otherwise, click the Next "
    "button again to continue anyway.";
constexpr const char* kUnsupportedUI =
    "No valid Perl interpreter was found (5.10 to 5.36 supported only). Perl must be installed "
    "before you can install Korvex.";
constexpr const char* kUnsupported =
    "No valid Perl interpreter was found (5.10 to 5.36 supported only). Korvex will not function "
    "correctly.";

class PerlVersionCheck : public ProductActions {
 protected:
  // Settings come before the action name in the list, so they are in place when the check runs.
  // With no answers the placeholder is replaced by nothing; otherwise it becomes an [Answers]
  // section that replies to the action's message.
  ActionRun runCheck(std::vector<std::string> settingsThenActions, const std::string& answers = "") {
    Session session;
    session.fixture = "installer/korvex_msi_ca/perl.session";
    session.placeholders = {{"@ANSWERS@", answers.empty() ? "" : "[Answers]\n" + answers}};
    return run(settingsThenActions, session);
  }
};

TEST_F(PerlVersionCheck, TheDialogCheckBlocksAsThePerlFoundDeserves) {
  // PerlVersion uses Perl's numeric form with three digits after the point: 5.008 is 5.8 and lies
  // below 5.010, while 5.030 is inside the range but is not the shipped 5.036.
  const struct {
    std::vector<std::string> settings;
    std::string invalid;
    std::string text;
    std::string noticeShown;
  } cases[] = {
      // Supported and shipped: nothing written, an earlier block left alone.
      {{"PerlVersion=5.036"}, "<unset>", "<unset>", "<unset>"},
      {{"PerlVersion=5.036", "_InvalidFeatureStates=1"}, "1", "<unset>", "<unset>"},
      // Not shipped: the first check blocks with the notice, the next passes.
      {{"PerlVersion=5.030"}, "1", kNotShipped, "1"},
      {{"PerlVersion=5.030", "_WarnPerlVersionDone=1"}, "<unset>", "<unset>", "1"},
      // Unsupported or missing: blocked every time.
      {{"PerlVersion=5.008", "_WarnPerlVersionDone=1"}, "1", kUnsupportedUI, "1"},
      {{}, "1", kUnsupportedUI, "<unset>"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.settings;
    arguments.push_back("CheckPerlVersionUI");
    const ActionRun run = runCheck(arguments);
    // Blocking the dialog is not a failure of the action. It returns 0 in these cases and reports
    // through the three properties.
    ASSERT_EQ(run.result, 0u) << run.log;
    // The first setting names the case, so the two 5.036 rows share a label, as do the two 5.030
    // rows.
    const std::string label = c.settings.empty() ? "no Perl" : c.settings.front();
    EXPECT_EQ(run.property("_InvalidFeatureStates"), c.invalid) << label;
    EXPECT_EQ(run.property("_NotifyUserDlgText"), c.text) << label;
    EXPECT_EQ(run.property("_WarnPerlVersionDone"), c.noticeShown) << label;
  }
}

TEST_F(PerlVersionCheck, TheSequenceCheckOnlyWarns) {
  // 5.030 would get the notice from the dialog check, but here it counts as supported and must not
  // log the unsupported text.
  const ActionRun supported = runCheck({"PerlVersion=5.030", "CheckPerlVersion"});
  ASSERT_EQ(supported.result, 0u) << supported.log;
  EXPECT_EQ(supported.log.find("No valid Perl"), std::string::npos) << supported.log;

  const ActionRun warned = runCheck({"PerlVersion=5.008", "CheckPerlVersion"});
  EXPECT_EQ(warned.result, 0u) << warned.log;
  EXPECT_TRUE(warned.logged(kUnsupported)) << warned.log;
  EXPECT_EQ(warned.property("_InvalidFeatureStates"), "<unset>");

  // With no PerlVersion the warning appears, and the scripted cancel turns it into 1602, the
  // Windows Installer code for a user exit.
  const ActionRun cancelled = runCheck({"CheckPerlVersion"}, "CheckPerlVersion=IDCANCEL");
  EXPECT_EQ(cancelled.result, 1602u) << cancelled.log;
}

TEST_F(PerlVersionCheck, AMissingOrBrokenConditionFails) {
  for (const char* action : {"CheckPerlVersion", "CheckPerlVersionUI"}) {
    // An empty assignment leaves the check without its condition, which must end in 1603, a fatal
    // installer error, and not pass as an unsupported Perl.
    EXPECT_EQ(runCheck({"CheckPerlVersion_SupportedVerTest=", action}).result, 1603u) << action;
    // The comparison lacks its right-hand side, so the condition cannot be evaluated.
    const ActionRun broken = runCheck({"CheckPerlVersion_SupportedVerTest=PerlVersion >=", action});
    EXPECT_EQ(broken.result, 1603u) << broken.log;
  }
}

}  // namespace
}  // namespace korvex::test
