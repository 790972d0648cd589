// CopyConfigFiles, DetectClusterMode(UI) and the legacy upgrade actions
// through msi-host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr char kOldNodeList[] =
    "Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\\\node7\\c$\\KorvexNode\n";
constexpr char kNewNodeList[] =
    "Node 10.1.2.8:5001,node8,2,Windows_NT,C:/KorvexNode,\\\\node8\\c$\\KorvexNode\n";

class CopyConfigFiles : public ProductActions {
 protected:
  fs::path nodeList() const { return config() / "nodelist.txt"; }
  // Writes the new list again at each call and returns its path, as the list dialog would leave it
  // in KORVEX_NODELIST_TXT_TMP.
  std::string edited() const {
    const fs::path path = m_work / "nodelist.edited";
    writeFile(path, kNewNodeList);
    return path.string();
  }
};

TEST_F(CopyConfigFiles, InstallsTheEditedListAndKeepsThePreviousOne) {
  writeFile(nodeList(), kOldNodeList);
  // No trailing separator on the configuration directory.
  const ActionRun run = this->run({"KorvexConfigDir=" + config().string(),
                                   "KORVEX_NODELIST_TXT_TMP=" + edited(), "CopyConfigFiles"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(readFile(nodeList()), kNewNodeList);
  // The replaced list is first kept as .tmp for a rollback; the commit at the end makes it the
  // .bak file.
  EXPECT_EQ(readFile(config() / "nodelist.txt.bak"), kOldNodeList);
  EXPECT_FALSE(fs::exists(config() / "nodelist.txt.tmp"));
}

// The dialog's list is a private temporary file; installed, it is read as
// korvex.dat beside it is, with and without an earlier list.
TEST_F(CopyConfigFiles, TheInstalledListTakesTheModeOfKorvexDat) {
  writeFile(config() / "korvex.dat", "Options\nend\n");
  fs::permissions(config() / "korvex.dat", fs::perms(0640));
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier list" : "a first list");
    // The first round leaves an installed list, which must go before the round that tests a first
    // list.
    fs::remove(nodeList());
    if (earlier) writeFile(nodeList(), kOldNodeList);
    const std::string list = edited();
    // The private mode is set on purpose: if the copy carried it along, the installed list would
    // be 0600 and not 0640.
    fs::permissions(list, fs::perms(0600));
    const ActionRun run = this->run({"KORVEX_NODELIST_TXT_TMP=" + list, "CopyConfigFiles"});
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(readFile(nodeList()), kNewNodeList);
    EXPECT_EQ(fs::status(nodeList()).permissions(), fs::perms(0640));
  }
}

// Before korvex.dat is there (a first installation that copies the list
// first), the list takes the configuration's mode all the same.
TEST_F(CopyConfigFiles, AListInstalledBeforeKorvexDatTakesTheConfigurationsMode) {
  const std::string list = edited();
  fs::permissions(list, fs::perms(0600));
  const ActionRun run = this->run({"KORVEX_NODELIST_TXT_TMP=" + list, "CopyConfigFiles"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(readFile(nodeList()), kNewNodeList);
  EXPECT_EQ(fs::status(nodeList()).permissions(), fs::perms(0640));
}

TEST_F(CopyConfigFiles, NoEditedListChangesNothing) {
  writeFile(nodeList(), kOldNodeList);
  // The first setting gives the property an empty value; the second leaves it undefined and only
  // fills the place in the argument list.
  for (const char* setting : {"KORVEX_NODELIST_TXT_TMP=", "OTHER=1"}) {
    const ActionRun run = this->run({setting, "CopyConfigFiles"});
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_TRUE(run.logged("Action start: CopyConfigFilesExec.")) << run.log;
    EXPECT_EQ(readFile(nodeList()), kOldNodeList);
    // One entry in the directory means that no .bak or .tmp file was left beside the list.
    EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
  }
}

TEST_F(CopyConfigFiles, ALaterFailurePutsThePreviousListBack) {
  writeFile(nodeList(), kOldNodeList);
  const ActionRun run =
      this->run({"KORVEX_NODELIST_TXT_TMP=" + edited(), "CopyConfigFiles", "UpdateKorvexDat"},
                {.templateFile = (m_work / "missing.dat").string()});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(run.logged("Action start: CopyConfigFilesRollback.")) << run.log;
  EXPECT_EQ(readFile(nodeList()), kOldNodeList);
  EXPECT_FALSE(fs::exists(config() / "nodelist.txt.tmp"));
}

TEST_F(CopyConfigFiles, TheDeferredEntryNeedsTwoItemsAndAnExistingList) {
  // The entry takes the configuration directory and the edited list; three items are refused
  // before the names matter. In the second call the count is right but the source is gone, and no
  // list may appear.
  EXPECT_EQ(callEntry("CopyConfigFilesDeferred", 1025, config().string() + "|a|b"), 1603u);
  EXPECT_TRUE(entryLogged("CopyConfigFilesDeferred:  Missing or incomplete CA data  (0x80070057)"));
  EXPECT_EQ(callEntry("CopyConfigFilesDeferred", 1025,
                      config().string() + "|" + (m_work / "gone.txt").string()),
            1603u);
  EXPECT_FALSE(fs::exists(nodeList()));
}

class DetectClusterMode : public ProductActions {
 protected:
  // Swaps the Cluster section in a copy of the shipped file, so the reader sees a complete
  // korvex.dat. If the shipped section ever changes, find returns npos and replace throws, which
  // stops the test instead of letting it run on unchanged text.
  void writeKorvexDat(const std::string& clusterSection) {
    std::string text = readFile(shippedKorvexDat());
    const std::string shipped = "Cluster\nEnabled 0\nend\n";
    writeFile(config() / "korvex.dat",
              text.replace(text.find(shipped), shipped.size(), clusterSection));
  }
};

TEST_F(DetectClusterMode, ANewInstallationChangesNothing) {
  // The configuration directory holds no korvex.dat here, so the choice given on the command line
  // stands and is not marked as set.
  for (const char* action : {"DetectClusterMode", "DetectClusterModeUI"}) {
    const ActionRun run = this->run({"KORVEX_USE_CLUSTER_MODE=1", action});
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE"), "1");
    EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE_SET"), "<unset>");
    EXPECT_EQ(run.property("KorvexClusterDefined"), "<unset>");
  }
}

TEST_F(DetectClusterMode, OnlyTheDialogVariantNotesANodeList) {
  writeFile(config() / "nodelist.txt", kOldNodeList);
  // Both runs see the same nodelist.txt; only the second one sets the property.
  EXPECT_EQ(this->run({"DetectClusterMode"}).property("KorvexClusterDefined"), "<unset>");
  EXPECT_EQ(this->run({"DetectClusterModeUI"}).property("KorvexClusterDefined"), "1");
}

TEST_F(DetectClusterMode, TheClusterSectionSetsTheChoice) {
  writeKorvexDat("Cluster\nEnabled 0\nend\n");
  ActionRun run = this->run({"KORVEX_USE_CLUSTER_MODE=1", "DetectClusterMode"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // Off is expressed by an unset property, not by 0. KORVEX_USE_CLUSTER_MODE_SET tells that the
  // file decided, which an unset choice alone could not show.
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE"), "<unset>");
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE_SET"), "1");

  writeKorvexDat("Cluster\nEnabled 1\nend\n");
  run = this->run({"DetectClusterModeUI"});
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE"), "1");
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE_SET"), "1");
}

TEST_F(DetectClusterMode, WarningsCountAsReadAndErrorsChangeNothing) {
  // The overlong comment line draws a warning from the parser, logged with 2 in the brackets; the
  // directory further down draws an error, logged with 1.
  writeKorvexDat("Cluster\nEnabled 1\nend\n" + std::string("# ") + std::string(1200, 'x') + "\n");
  ActionRun run = this->run({"DetectClusterMode"});
  EXPECT_NE(run.log.find("DetectClusterMode:  kxparser [2:"), std::string::npos) << run.log;
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE_SET"), "1");

  // A directory where the file should be is an error of the reader.
  fs::remove(config() / "korvex.dat");
  fs::create_directory(config() / "korvex.dat");
  run = this->run({"KORVEX_USE_CLUSTER_MODE=1", "DetectClusterMode"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_NE(run.log.find("DetectClusterMode:  kxparser [1:"), std::string::npos) << run.log;
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE"), "1");
  EXPECT_EQ(run.property("KORVEX_USE_CLUSTER_MODE_SET"), "<unset>");
}

TEST_F(DetectClusterMode, TheDialogVariantOnlyWarnsOfAFailingInstallerCall) {
  // In a script entry no property can be set; the folder property reads
  // empty, so both files are looked for in the working directory.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process and this one is deleted with the fixture,
  // so it is put back at the end. The checks between are EXPECTs, which do not leave the test
  // before that.
  fs::current_path(m_work.path());
  writeFile(m_work / "nodelist.txt", kOldNodeList);
  fs::copy_file(shippedKorvexDat(), m_work / "korvex.dat");
  // The same failing call is only a warning in the dialog variant, while the sequence variant ends
  // with 1603.
  EXPECT_EQ(callEntry("DetectClusterModeUI", 1025, ""), 0u);
  EXPECT_EQ(callEntry("DetectClusterMode", 1025, ""), 1603u);
  fs::current_path(before);
}

// The settings are added after the common ones of the test body. An empty properties list or a
// null logged leaves that check out.
struct LegacyCase {
  const char* name;
  std::vector<std::string> settings;
  unsigned result;
  std::vector<std::pair<std::string, std::string>> properties;
  const char* logged;
};

const LegacyCase kLegacyCases[] = {
    {"NoVersion", {}, 0, {{"KORVEX_LEGACY_UPGRADE", "<unset>"}}, "No legacy version key found."},
    {"Release2_1_21",
     {"KORVEX_LEGACY_VERSION=2.1.21"},
     0,
     {{"KORVEX_LEGACY_UPGRADE", "<unset>"}},
     "Not a legacy upgrade."},
    {"Release2_2_0",
     {"KORVEX_LEGACY_VERSION=2.2.0"},
     0,
     {{"KORVEX_LEGACY_UPGRADE", "<unset>"}},
     "Not a legacy upgrade."},
    {"Release3_0_0",
     {"KORVEX_LEGACY_VERSION=3.0.0"},
     0,
     {{"KORVEX_LEGACY_UPGRADE", "<unset>"}},
     "Not a legacy upgrade."},
    {"TwoItems",
     {"KORVEX_LEGACY_VERSION=2.1"},
     1603,
     {},
     "Legacy version string not recognised: 2.1  (0x80070057)"},
    {"Release2_1_20",
     {"KORVEX_LEGACY_VERSION=2.1.20"},
     0,
     {{"KORVEX_LEGACY_UPGRADE", "1"},
      {"KORVEX_WEB_ROOT_DIR", "/opt/korvex"},
      {"KORVEX_IIS_WEB_VDIR", "korvex"},
      {"KORVEX_APACHE_WEB_VDIR", "korvex"},
      {"KORVEX_APACHE_WEB_HOST", "oldhost"},
      {"KORVEX_APACHE_WEB_USE_SSL", "<unset>"},
      {"KORVEX_IIS_WEB_SITE_NAME", "Default Web Site"}},
     nullptr},
    {"FourItemsUseThree",
     {"KORVEX_LEGACY_VERSION=1.9.99.7", "KORVEX_LEGACY_MONITOR_DIR=/opt/korvex/bin/"},
     0,
     {{"KORVEX_LEGACY_UPGRADE", "1"}, {"KORVEX_WEB_ROOT_DIR", "/opt/korvex"}},
     nullptr},
    {"MonitorAtTheTop",
     {"KORVEX_LEGACY_VERSION=2.1.20", "KORVEX_LEGACY_MONITOR_DIR=/bin/"},
     0,
     {{"KORVEX_WEB_ROOT_DIR", "/"}},
     nullptr},
    {"Release2_0_99",
     {"KORVEX_LEGACY_VERSION=2.0.99", "KORVEX_LEGACY_WEB_URL=http://oldhost:80/"},
     0,
     {{"KORVEX_IIS_WEB_VDIR", "<unset>"}, {"KORVEX_APACHE_WEB_HOST", "oldhost"}},
     nullptr},
    {"NoPath",
     {"KORVEX_LEGACY_VERSION=2.0.99", "KORVEX_LEGACY_WEB_URL=http://oldhost"},
     1603,
     {},
     "Virtual directory missing from URL: http://oldhost  (0x80070057)"},
    {"HttpsDefaultPort",
     {"KORVEX_LEGACY_VERSION=2.1.0", "KORVEX_LEGACY_WEB_URL=https://oldhost:443/lab/korvex/"},
     0,
     {{"KORVEX_APACHE_WEB_HOST", "oldhost"},
      {"KORVEX_APACHE_WEB_USE_SSL", "1"},
      {"KORVEX_APACHE_WEB_VDIR", "korvex"}},
     nullptr},
    {"HttpsOtherPort",
     {"KORVEX_LEGACY_VERSION=2.1.0", "KORVEX_LEGACY_WEB_URL=https://oldhost:8443/korvex"},
     0,
     {{"KORVEX_APACHE_WEB_HOST", "oldhost:8443"}, {"KORVEX_APACHE_WEB_USE_SSL", "1"}},
     nullptr},
    {"Ipv6Host",
     {"KORVEX_LEGACY_VERSION=2.1.0", "KORVEX_LEGACY_WEB_URL=http://[fe80::1]:8080/korvex"},
     0,
     {{"KORVEX_APACHE_WEB_HOST", "[fe80::1]:8080"}},
     nullptr},
};

class DetectLegacyUpgrade : public ProductActions,
                            public testing::WithParamInterface<LegacyCase> {};

TEST_P(DetectLegacyUpgrade, CarriesTheOldWebSettingsOverForOldReleasesOnly) {
  std::vector<std::string> arguments = {"KORVEX_LEGACY_MONITOR_DIR=/opt/korvex/bin",
                                        "KORVEX_LEGACY_WEB_SITE_NAME=Default Web Site",
                                        "KORVEX_LEGACY_WEB_URL=http://oldhost/korvex/"};
  // The order matters: a case that repeats a name, such as KORVEX_LEGACY_WEB_URL, replaces the
  // common value because the later setting counts.
  arguments.insert(arguments.end(), GetParam().settings.begin(), GetParam().settings.end());
  arguments.push_back("DetectLegacyUpgrade");
  const ActionRun run = this->run(arguments);
  EXPECT_EQ(run.result, GetParam().result) << run.log;
  for (const auto& [name, value] : GetParam().properties)
    EXPECT_EQ(run.property(name), value) << name;
  if (GetParam().logged != nullptr) {
    EXPECT_TRUE(run.logged(std::string("DetectLegacyUpgrade:  ") + GetParam().logged)) << run.log;
  }
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique,
// hence Release2_1_20 with no dots.
INSTANTIATE_TEST_SUITE_P(All, DetectLegacyUpgrade, testing::ValuesIn(kLegacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductActions, NewLegacyPathsLoseOneTrailingSeparator) {
  const ActionRun run = this->run({"KorvexBinDir=/opt/korvex/cgi//", "SetNewLegacyPathProps"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // Exactly one separator goes: "cgi//" becomes "cgi/", not "cgi".
  EXPECT_EQ(run.property("KorvexLegacyMonitorDirNew"), "/opt/korvex/cgi/");
  EXPECT_EQ(run.property("KorvexLegacyConfigDirNew"), tree() + "/config");
}

}  // namespace
}  // namespace korvex::test
