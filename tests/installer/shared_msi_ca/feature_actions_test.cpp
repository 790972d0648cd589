// MarkAlwaysReinstallFeat(Post), CheckProductMediaPath and ShowNotifyUserDlg
// through msi-host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

using FeatureActions = SharedActions;

TEST_F(FeatureActions, MarkAlwaysReinstallFeatExtendsReinstallUnlessRemovingOrAll) {
  // Each row gives the properties set beforehand, then REINSTALL and the done mark expected
  // afterwards. The feature is appended without a look for duplicates, so "AlwaysReinstall"
  // becomes "AlwaysReinstall,AlwaysReinstall". REINSTALL=ALL is left as it is. REMOVE blocks the
  // action only when it is ALL or lists this very feature, also after a comma and a space;
  // REMOVE=Web does not.
  struct Case {
    std::vector<std::string> settings;
    std::string reinstall;
    std::string done;
  } cases[] = {
      {{}, "AlwaysReinstall", "1"},
      {{"REINSTALL=A,B"}, "A,B,AlwaysReinstall", "1"},
      {{"REINSTALL=AlwaysReinstall"}, "AlwaysReinstall,AlwaysReinstall", "1"},
      {{"REINSTALL=ALL"}, "ALL", "<unset>"},
      {{"REMOVE=Web"}, "AlwaysReinstall", "1"},
      {{"REMOVE=Web, AlwaysReinstall", "REINSTALL=A"}, "A", "<unset>"},
      {{"REMOVE=ALL"}, "<unset>", "<unset>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.settings;
    // The action name goes last, after the settings it depends on.
    arguments.push_back("MarkAlwaysReinstallFeat");
    const ProgramRun run = Run(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(PropertyOf(run, "REINSTALL"), c.reinstall) << run.output;
    EXPECT_EQ(PropertyOf(run, "MarkAlwaysReinstallFeatDone"), c.done) << run.output;
  }
  // The rows look only at properties, so the logged reason for doing nothing is checked
  // separately.
  EXPECT_TRUE(Logged(Run({"REMOVE=ALL", "MarkAlwaysReinstallFeat"}),
                     "MarkAlwaysReinstallFeat:  Not setting REINSTALL because REMOVE is set."));
}

TEST_F(FeatureActions, ThePostActionRequestsLocalOnlyWithoutAPlannedAction) {
  // The -1 is the state seen when the session plans nothing for the feature, as in the first run,
  // which passes no [Features] section.
  const std::string line = "MarkAlwaysReinstallFeatPost:  Setting feature action state to \"local\".  (prev -1)";
  EXPECT_TRUE(Logged(Run({"MarkAlwaysReinstallFeat", "MarkAlwaysReinstallFeatPost"}), line));
  // Planned already (reinstall), or the first action did not extend REINSTALL.
  EXPECT_FALSE(Logged(Run({"MarkAlwaysReinstallFeat", "MarkAlwaysReinstallFeatPost"}, "[Features]\nAlwaysReinstall=3 5\n"),
                      line));
  // With ALL the first action leaves MarkAlwaysReinstallFeatDone unset, so the post action has
  // nothing to follow up.
  EXPECT_FALSE(Logged(Run({"REINSTALL=ALL", "MarkAlwaysReinstallFeat", "MarkAlwaysReinstallFeatPost"}), line));
}

class MediaPath : public SharedActions {
 protected:
  // The list text comes last in the session, so its lines all fall under [SourceList]; each must
  // end in a newline. The default label differs from the KORVEX_1 path the lists register.
  ProgramRun Check(const std::string& sourceList, const std::string& label = "/media/KORVEX_2/") {
    return Run({"CURRENTMEDIAVOLUMELABEL=" + label, "CheckProductMediaPath"},
               "[Product]\nAssignmentType=1\n[SourceList]\n" + sourceList);
  }
};

TEST_F(MediaPath, UpdatesTheRegisteredMediaOnlyForMediaThatDiffers) {
  ProgramRun run = Check("LastUsedType=m\nMediaPackagePath=/media/KORVEX_1/\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, "Source list: MediaPackagePath = /media/KORVEX_2/")) << run.output;
  // Network sources, and the same path in other letter case, are left alone.
  for (const std::string& list : {std::string("LastUsedType=n\nMediaPackagePath=/media/KORVEX_1/\n"),
                                  std::string("LastUsedType=m\nMediaPackagePath=/MEDIA/korvex_2/\n")}) {
    run = Check(list);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The exit code of 0 shows that the action ran through, and the missing line shows that it
    // wrote nothing.
    EXPECT_EQ(run.output.find("Source list:"), std::string::npos) << run.output;
  }
}

TEST_F(MediaPath, ARefusedWriteStopsTheUpgradeAndAnUnreadableListDoesNot) {
  ProgramRun run = Check("LastUsedType=m\nMediaPackagePath=/media/KORVEX_1/\nRefuse=write\n");
  // A process exit status keeps only the low eight bits, so the installer's 1603 arrives as 67
  // (1603 - 6 * 256).
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  EXPECT_NE(run.output.find("Sorry, this upgrade cannot proceed (media path mismatch). Please try one of the "
                            "following:\r\n1. Remove the old version first.\r\n2. Copy the installation "
                            "folder from the CD to the hard drive and run it from there.\n"),
            std::string::npos)
      << run.output;
  // Failing to read the list is only logged, unlike the refused write above, which ends the run.
  run = Check("LastUsedType=m\nRefuse=read\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, "CheckProductMediaPath:  Unable to access source list information.")) << run.output;
  // Run with neither a volume label nor a source list, the action fails.
  run = Run({"CheckProductMediaPath"});
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
}

TEST_F(FeatureActions, ShowNotifyUserDlgGivesTheDialogsAnswer) {
  for (const char* answer : {"0", "1602"}) {
    // The answer is checked in the log, where 1602 appears whole; as an exit status it would be
    // cut to 66.
    const ProgramRun run = Run({"ShowNotifyUserDlg"}, std::string("[Dialogs]\nNotifyUserDlg=") + answer + "\n");
    EXPECT_TRUE(Logged(run, std::string("Action ended: ShowNotifyUserDlg. Return value ") + answer + "."))
        << run.output;
  }
}

// The IIS query tool the package carries, extracted and run on a store file
// of one site, as the installer starts it.
TEST_F(FeatureActions, TheIisProbeExtractedFromTheBinaryTableRuns) {
  writeFile(m_dir / "store.ini", "[site Default Web Site]\nbinding=http *:80:\n");
  // The store reaches the tool through the environment, so it must be set before the run. It is
  // removed afterwards because later tests share this process.
  ASSERT_EQ(::setenv("KORVEX_IIS_STORE", (m_dir / "store.ini").c_str(), 1), 0);
  const ProgramRun run = Run({"TOOL_BINARY=iisprobe",
                              "TOOL_ARGUMENTS=/q /out:" + (m_dir / "sites.ini").string() + " site_bindings",
                              "RunExtractedTool"});
  ::unsetenv("KORVEX_IIS_STORE");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "TOOL_EXIT_CODE"), "0") << run.output;
  EXPECT_EQ(PropertyOf(run, "TOOL_OUTPUT"), "Exiting with code: 0x0") << run.output;
  const std::string sites = readFile(m_dir / "sites.ini");
  EXPECT_NE(sites.find("[MACHINE/WEBROOT/APPHOST/Default Web Site]"), std::string::npos) << sites;
  // The binding "http *:80:" in the store must come out as port 80 of the site's first binding,
  // which shows that the tool really read that file.
  EXPECT_NE(sites.find("SiteBinding[0]@Port=80"), std::string::npos) << sites;
}

}  // namespace
}  // namespace korvex::test
