// The Tomcat actions through msi-host, on the registry file and service
// table of a computer with Tomcat instances, and their instances' folders.
#include <gtest/gtest.h>

#include "installer/shared_msi_ca/shared_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

const std::string kTomcatKey = "[HKLM\\SOFTWARE\\Apache Software Foundation\\Tomcat\\";

// The version is written as given, so callers add the quotes of a string themselves and can also
// pass a dword or hex value. The text ends inside the key's section, which lets a caller append
// further values of the same key.
std::string Instance(const std::string& line, const std::string& name, const std::string& version) {
  return kTomcatKey + line + "\\" + name + "]\n\"Version\"=" + version + "\n";
}

// Writes the registry and the service table of a pretended computer into m_dir and points the
// session at them, so that the actions see only the instances a test describes.
class TomcatActions : public SharedActions {
 protected:
  // The actions on a computer with the registry text and services.
  ProgramRun RunOn(std::vector<std::string> arguments, const std::string& registry,
                   const std::string& services =
                       "Tomcat7 auto running\nTomcat8 auto running\nTomcat9 demand stopped\n",
                   const std::string& sections = "") {
    // Both files are written anew on each call, so a test can run several computers one after the
    // other in the same folder.
    writeFile(m_dir / "registry.reg", registry);
    writeFile(m_dir / "services", services);
    // The sections come after the [System] entries, so they have to open with a header of their
    // own, such as [Product], or their lines would still belong to [System].
    return Run(arguments, "[System]\nRegistry=" + (m_dir / "registry.reg").string() +
                              "\nServices=" + (m_dir / "services").string() + "\n" + sections);
  }
  ProgramRun Populate(const std::vector<std::string>& settings, const std::string& registry,
                      const std::string& services =
                          "Tomcat7 auto running\nTomcat8 auto running\nTomcat9 demand stopped\n") {
    // The defaults come first and the test's settings after them, so that a setting given again
    // takes the place of its default. The action has to follow them all, since it works with the
    // properties set before it.
    std::vector<std::string> arguments = {"PopulateTomcatComboBox_PreferredDefaultInstance=Tomcat",
                                          "PopulateTomcatComboBox_MinVersion=7.0.0",
                                          "PopulateTomcatComboBox_NextUntestedVersion=9.0.0"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    arguments.push_back("PopulateTomcatComboBox");
    return RunOn(arguments, registry, services);
  }
  // An instance Tomcat8 of line 8.5 in m_dir/t8 with the server.xml given
  // (none when empty).
  std::string InstalledTomcat8(const std::string& serverXml) {
    const fs::path home = m_dir / "t8";
    // The conf folder is made even when no server.xml is wanted, so the missing file is then the
    // only fault of the instance.
    fs::create_directories(home / "conf");
    if (!serverXml.empty()) writeFile(home / "conf" / "server.xml", serverXml);
    return Instance("8.5", "Tomcat8", "\"8.5.31\"") + "\"InstallPath\"=\"" + home.string() + "\"\n";
  }
};

const std::string kThreeLines = Instance("7.0", "Tomcat7", "\"7.0.50\"") +
                                Instance("8.5", "Tomcat8", "\"8.5.31\"") +
                                Instance("9.0", "Tomcat9", "\"9.0.1\"");

// By default no instance is called Tomcat, so the highest version below 9.0.0 is chosen, 8.5.31.
// With 7.0.0 as the next untested version none lies below it, and the highest of all, 9.0.1, is
// taken. A preferred name that exists wins over the higher 8.5.31. A choice made before is kept if
// it is on the list, even the untested 9.0, and replaced if it is not, as with 6.0.
TEST_F(TomcatActions, PopulateTomcatComboBoxOffersTheInstancesAndChoosesOne) {
  struct Case {
    std::vector<std::string> settings;
    std::string chosen;
  } cases[] = {
      {{}, "8.5\\Tomcat8"},
      {{"PopulateTomcatComboBox_NextUntestedVersion=7.0.0"}, "9.0\\Tomcat9"},
      {{"PopulateTomcatComboBox_PreferredDefaultInstance=Tomcat7"}, "7.0\\Tomcat7"},
      {{"TOMCAT_INSTANCE_SUBKEY=6.0\\Tomcat6"}, "8.5\\Tomcat8"},
      {{"TOMCAT_INSTANCE_SUBKEY=9.0\\Tomcat9"}, "9.0\\Tomcat9"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Populate(c.settings, kThreeLines);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(PropertyOf(run, "TOMCAT_INSTANCE_SUBKEY"), c.chosen) << run.output;
  }
  // The preferred name must match as a whole: "Tomcat" is reported as not found although three
  // names begin with it.
  const ProgramRun run = Populate({}, kThreeLines);
  EXPECT_TRUE(Logged(run, "PopulateTomcatComboBox:  Preferred instance not found: Tomcat"))
      << run.output;
  // The rows are numbered from 0 in the order of the registry, and hold the value the property
  // would get and the text with the version. The untested 9.0.1 is offered as well; the limit
  // affects only which one is chosen.
  EXPECT_TRUE(Logged(run,
                     "Temporary row: ComboBox: {\"TOMCAT_INSTANCE_SUBKEY\", \"0\", "
                     "\"7.0\\Tomcat7\", \"Tomcat7 (7.0.50)\"}"))
      << run.output;
  EXPECT_TRUE(Logged(run,
                     "Temporary row: ComboBox: {\"TOMCAT_INSTANCE_SUBKEY\", \"1\", "
                     "\"8.5\\Tomcat8\", \"Tomcat8 (8.5.31)\"}"))
      << run.output;
  EXPECT_TRUE(Logged(run,
                     "Temporary row: ComboBox: {\"TOMCAT_INSTANCE_SUBKEY\", \"2\", "
                     "\"9.0\\Tomcat9\", \"Tomcat9 (9.0.1)\"}"))
      << run.output;
}

// Each case leaves out an instance for one reason and names the log line that gives it. The action
// succeeds every time, so an unusable instance costs the user a list entry and not the
// installation.
TEST_F(TomcatActions, PopulateTomcatComboBoxSkipsWhatItCannotUse) {
  const std::string tomcat = "PopulateTomcatComboBox:  ";
  const std::string key = "SOFTWARE\\Apache Software Foundation\\Tomcat";
  // Empty services stand for the default table of Populate(), not for a computer without services.
  // All the lines must be logged, in whatever order.
  struct Case {
    std::string name;
    std::vector<std::string> settings;
    std::string registry;
    std::string services;
    std::vector<std::string> lines;
    std::string chosen;
  } cases[] = {
      {"too old",
       {"PopulateTomcatComboBox_MinVersion=8.0"},
       kThreeLines,
       "",
       {tomcat + "Found \"Tomcat7\" with version: 7.0.50",
        tomcat + "Version is too old - ignored."},
       "8.5\\Tomcat8"},
      {"disabled",
       {},
       Instance("8.5", "Tomcat8", "\"8.5.31\""),
       "Tomcat8 disabled stopped\n",
       {tomcat + "Service not found or disabled - ignored."},
       "<unset>"},
      {"no service",
       {},
       Instance("8.5", "Tomcat8", "\"8.5.31\""),
       "Tomcat7 auto running\n",
       {tomcat + "Service not found or disabled - ignored."},
       "<unset>"},
      {"higher first",
       {},
       Instance("9.0", "Tomcat8", "\"9.0.1\"") + Instance("8.5", "Tomcat8", "\"8.5.31\""),
       "",
       {tomcat + "Duplicate instance with same or lower version - ignored."},
       "9.0\\Tomcat8"},
      {"unparsable",
       {},
       Instance("8.5", "Tomcat8", "\"8.x\""),
       "",
       {tomcat + "Invalid version string format: 8.x  (0x80070057)"},
       "<unset>"},
      {"a number",
       {},
       Instance("8.5", "Tomcat8", "dword:00000008"),
       "",
       {tomcat + "Failed to get \"Version\" value from \"" + key + "\\8.5\\Tomcat8\" key. (0xd)"},
       "<unset>"},
      {"no NUL",
       {},
       Instance("8.5", "Tomcat8", "hex(1):38,00"),
       "",
       {tomcat + "Failed to get \"Version\" value from \"" + key + "\\8.5\\Tomcat8\" key. (0xd)"},
       "<unset>"},
      {"no Tomcat",
       {},
       "[HKLM\\SOFTWARE\\Other]\n",
       "",
       {tomcat + "Failed to open \"" + key + "\" key. (0x2)"},
       "<unset>"},
  };
  for (const Case& c : cases) {
    // The third argument is left out so that the default applies; passing the empty text on would
    // write an empty service table, and the instances would be dropped for another reason than the
    // one tested.
    const ProgramRun run = c.services.empty() ? Populate(c.settings, c.registry)
                                              : Populate(c.settings, c.registry, c.services);
    EXPECT_EQ(run.exitCode, 0) << c.name << run.output;
    // A version of the wrong type and a string without its closing NUL both give 0xd, while one
    // that is read but cannot be parsed gives 0x80070057.
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Logged(run, line)) << c.name << "\n" << run.output;
    EXPECT_EQ(PropertyOf(run, "TOMCAT_INSTANCE_SUBKEY"), c.chosen) << c.name << run.output;
    // The advice to run as an administrator is kept for a refused key. A computer without Tomcat
    // gives 0x2 in these cases and must not show it.
    EXPECT_EQ(run.output.find("Unable to enumerate"), std::string::npos) << c.name << run.output;
  }
  // The lower version enumerated first is replaced without a word.
  const ProgramRun lowerFirst = Populate(
      {}, Instance("8.5", "Tomcat8", "\"8.5.31\"") + Instance("9.0", "Tomcat8", "\"9.0.1\""));
  EXPECT_EQ(lowerFirst.output.find("Duplicate"), std::string::npos) << lowerFirst.output;
  // Together with the "higher first" case this shows that the order in the registry does not
  // matter: of two instances named Tomcat8, 9.0.1 stays and 8.5.31 goes.
  EXPECT_EQ(PropertyOf(lowerFirst, "TOMCAT_INSTANCE_SUBKEY"), "9.0\\Tomcat8") << lowerFirst.output;
  // A key this user may not read asks for an administrator.
  writeFile(m_dir / "registry.reg", kThreeLines);
  // The registry holds the three usable instances, so the refused key is the only reason for
  // finding none.
  const ProgramRun refused =
      Run({"PopulateTomcatComboBox_PreferredDefaultInstance=Tomcat",
           "PopulateTomcatComboBox_MinVersion=7.0.0",
           "PopulateTomcatComboBox_NextUntestedVersion=9.0.0", "PopulateTomcatComboBox"},
          "[System]\nRegistry=" + (m_dir / "registry.reg").string() + "\nRefuseKey=" + key + "\n");
  // The code 0x5, access denied, is what sets this apart from the 0x2 of a key that does not
  // exist.
  EXPECT_TRUE(Logged(refused, tomcat + "Failed to open \"" + key + "\" key. (0x5)"))
      << refused.output;
  EXPECT_TRUE(
      Logged(refused,
             "Unable to enumerate Apache Tomcat instances.  Try running the installation as an "
             "administrator."))
      << refused.output;
}

// The port wanted, 8081, stands behind two others: the 8005 of the Server element and the
// redirectPort 8443. Reading the first attribute whose name is port, or merely ends in it, would
// give a wrong number.
const std::string kServerXml =
    R"(<Server port="8005"><Connector redirectPort="8443" port="8081" protocol="HTTP/1.1"/></Server>)";

TEST_F(TomcatActions, CheckTomcatInstanceReadsThePortAndTargetsTheBaseFolderOnAFirstInstallation) {
  const std::string registry = InstalledTomcat8(kServerXml);
  // State=-1 marks the product as not installed. Runs without this section are taken as
  // maintenance of an installed product.
  const std::string first = "[Product]\nState=-1\n";
  ProgramRun run = RunOn({"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8", "CheckTomcatInstance"}, registry,
                         "Tomcat8 auto running\n", first);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "TomcatInstanceName"), "Tomcat8") << run.output;
  EXPECT_EQ(PropertyOf(run, "TOMCAT_HTTP_PORT"), "8081") << run.output;
  // The folder is given with a slash at its end, although InstallPath in the registry has none.
  EXPECT_EQ(PropertyOf(run, "TOMCAT_BASE_DIR"), (m_dir / "t8").string() + "/") << run.output;
  // A port set already is kept; a maintenance installation leaves the folder.
  run =
      RunOn({"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8", "TOMCAT_HTTP_PORT=9090", "CheckTomcatInstance"},
            registry, "Tomcat8 auto running\n");
  EXPECT_EQ(PropertyOf(run, "TOMCAT_HTTP_PORT"), "9090") << run.output;
  // The instance is the same as before and only the [Product] section is left out, so the unset
  // folder comes from the maintenance state.
  EXPECT_EQ(PropertyOf(run, "TOMCAT_BASE_DIR"), "<unset>") << run.output;
  // Removing everything reads neither the registry nor server.xml.
  run = Run({"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8", "REMOVE=ALL", "CheckTomcatInstance"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The name can be set without the registry because it is the last part of the subkey:
  // 8.5\Tomcat8 gives Tomcat8.
  EXPECT_EQ(PropertyOf(run, "TomcatInstanceName"), "Tomcat8") << run.output;
  EXPECT_EQ(PropertyOf(run, "TOMCAT_HTTP_PORT"), "<unset>") << run.output;
}

// The same broken instance is checked in both states. A first installation stops with an error,
// while maintenance shows a warning that the user may accept or cancel.
TEST_F(TomcatActions, ABrokenInstanceFailsAFirstInstallationAndWarnsInMaintenance) {
  const std::string noServerXml = InstalledTomcat8("");
  const std::string serverXml = (m_dir / "t8" / "conf" / "server.xml").string();
  const std::vector<std::string> check = {"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8",
                                          "ProductName=Korvex", "CheckTomcatInstance"};
  const std::string broken =
      "The Apache Tomcat instance \"Tomcat8\" does not appear to be installed correctly.";

  ProgramRun run = RunOn(check, noServerXml, "Tomcat8 auto running\n", "[Product]\nState=-1\n");
  EXPECT_EQ(run.exitCode, 1603 & 0xFF) << run.output;
  // Two lines are expected: the first names the file and the cause, the second is the message for
  // the user. Both carry 0x80070002, file not found.
  EXPECT_TRUE(Logged(run, "CheckTomcatInstance:  Can't open Tomcat server configuration: " +
                              serverXml + "  (0x80070002)"))
      << run.output;
  EXPECT_TRUE(Logged(
      run, "CheckTomcatInstance:  " + broken + "  Korvex cannot use this instance.  (0x80070002)"))
      << run.output;

  run = RunOn(check, noServerXml, "Tomcat8 auto running\n");
  // With no answer given in the session the warning does not stop the run, and the exit code is 0.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(broken + "  Korvex may not function correctly."), std::string::npos)
      << run.output;
  run = RunOn(check, noServerXml, "Tomcat8 auto running\n",
              "[Answers]\nCheckTomcatInstance=IDCANCEL\n");
  // Cancelling is the user's decision and not a failure, so the code is 1602, cut to 66, and not
  // the 67 that 1603 leaves.
  EXPECT_EQ(run.exitCode, 1602 & 0xFF) << run.output;

  // A disabled service is as broken as a missing file.
  run = RunOn(check, InstalledTomcat8(kServerXml), "Tomcat8 disabled stopped\n",
              "[Product]\nState=-1\n");
  // The server.xml is in place this time, so the disabled service alone has to bring this error
  // about.
  EXPECT_TRUE(
      Logged(run, "CheckTomcatInstance:  Tomcat service is missing or not runnable.  (0x80070422)"))
      << run.output;
}

// The dialog's action returns 0 whatever it finds, and the text property is its only verdict:
// filled for a problem, unset when the instance can be used.
TEST_F(TomcatActions, CheckTomcatInstanceUIPutsItsVerdictInTheNotifyText) {
  ProgramRun run = Run({"CheckTomcatInstanceUI"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(PropertyOf(run, "_NotifyUserDlgText"),
            "Please select an Apache Tomcat instance from the list.")
      << run.output;
  // Without a chosen instance the same check outside the dialog fails the installation, as it has
  // no user to ask for another choice.
  EXPECT_EQ(Run({"CheckTomcatInstance"}).exitCode, 1603 & 0xFF);

  run =
      RunOn({"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8", "ProductName=Korvex", "CheckTomcatInstanceUI"},
            InstalledTomcat8(""), "Tomcat8 auto running\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The wording is the strict one of a first installation although no State is given, where
  // CheckTomcatInstance would only warn.
  EXPECT_EQ(PropertyOf(run, "_NotifyUserDlgText"),
            "The Apache Tomcat instance \"Tomcat8\" does not appear to be installed correctly.  "
            "Korvex cannot use this "
            "instance.")
      << run.output;
  run = RunOn(
      {"TOMCAT_INSTANCE_SUBKEY=8.5\\Tomcat8", "_NotifyUserDlgText=old", "CheckTomcatInstanceUI"},
      InstalledTomcat8(kServerXml), "Tomcat8 auto running\n");
  // The text began as "old", so unset shows that a good instance clears the message of an earlier
  // try.
  EXPECT_EQ(PropertyOf(run, "_NotifyUserDlgText"), "<unset>") << run.output;
}

// The action changes no service itself; it adds temporary ServiceControl rows, one to stop the
// instance's service and one to start it, both tied to the same component.
TEST_F(TomcatActions, SchedTomcatSvcCtlStopsTheServiceAndStartsItUnlessAnUpgradeIsPending) {
  const std::string stop =
      "Temporary row: ServiceControl: {\"SchedTomcatSvcCtlStop\", \"Tomcat8\", \"34\", <null>, "
      "\"1\", \"SchedTomcatSvcCtlComponent\"}";
  const std::string start =
      "Temporary row: ServiceControl: {\"SchedTomcatSvcCtlStart\", \"Tomcat8\", \"17\", <null>, "
      "\"0\", \"SchedTomcatSvcCtlComponent\"}";
  ProgramRun run = Run({"TomcatInstanceName=Tomcat8", "SchedTomcatSvcCtl"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Logged(run, stop)) << run.output;
  EXPECT_TRUE(Logged(run, start)) << run.output;
  // Either property alone is enough to hold back the start. The stop row has to stay in both
  // cases.
  for (const char* pending : {"PREUPGRADE_PATCH=1", "POST_UPGRADE_REPAIR_NEEDED=1"}) {
    run = Run({"TomcatInstanceName=Tomcat8", pending, "SchedTomcatSvcCtl"});
    EXPECT_TRUE(Logged(run, stop)) << run.output;
    EXPECT_FALSE(Logged(run, start)) << run.output;
  }
  // Without TomcatInstanceName there is no service to name in the rows, and the action fails.
  EXPECT_EQ(Run({"SchedTomcatSvcCtl"}).exitCode, 1603 & 0xFF);
}

TEST_F(TomcatActions, UpdateTomcatSvcParamsPutsTheFoldersOnTheLibraryPath) {
  const std::string procrun =
      "[HKLM\\SOFTWARE\\Apache Software Foundation\\Procrun 2.0\\Tomcat8\\Parameters\\Java]\n";
  // The 32-bit view of the same key. An instance found only here must be written back through the
  // 32-bit component.
  const std::string procrun32 =
      "[HKLM\\SOFTWARE\\WOW6432Node\\Apache Software Foundation\\Procrun "
      "2.0\\Tomcat8\\Parameters\\Java]\n";
  // The key in the row is the same for both views, without WOW6432Node; only the component at its
  // end tells them apart. The [~] marks part the strings of a multi-string value.
  const std::string row =
      "Temporary row: Registry: {\"UpdateTomcatSvcParams1\", \"2\", \"SOFTWARE\\Apache Software "
      "Foundation\\Procrun 2.0\\Tomcat8\\Parameters\\Java\", \"Options\", ";
  // Without a library path the option is added after the others. An empty one is filled, and one
  // holding x becomes /opt/a;/opt/b;x, so the product's folders come first. If both folders are
  // already in the path, before or after x, no row is written and the order stays as it is.
  struct Case {
    std::string registry;
    std::string row;  // none when empty
  } cases[] = {
      {procrun + "\"Options\"=multi:\"-Xrs\",\"-Dx=1\"\n",
       row + "\"[~]-Xrs[~]-Dx=1[~]-Djava.library.path=/opt/a;/opt/b[~]\", "
             "\"UpdateTomcatSvcParamsComponent64\"}"},
      {procrun + "\"Options\"=multi:\"-Djava.library.path=\"\n",
       row + "\"[~]-Djava.library.path=/opt/a;/opt/b[~]\", \"UpdateTomcatSvcParamsComponent64\"}"},
      {procrun + "\"Options\"=multi:\"-Djava.library.path=x\"\n",
       row +
           "\"[~]-Djava.library.path=/opt/a;/opt/b;x[~]\", \"UpdateTomcatSvcParamsComponent64\"}"},
      {procrun32 + "\"Options\"=multi:\"-Xrs\"\n",
       row + "\"[~]-Xrs[~]-Djava.library.path=/opt/a;/opt/b[~]\", "
             "\"UpdateTomcatSvcParamsComponent32\"}"},
      {procrun + "\"Options\"=multi:\"-Djava.library.path=x;/opt/a;/opt/b\"\n", ""},
      {procrun + "\"Options\"=multi:\"-Djava.library.path=/opt/a;/opt/b;x\"\n", ""},
  };
  // The setting lists names of properties, not paths. Their values end in a backslash, which the
  // expected /opt/a;/opt/b no longer has.
  const std::vector<std::string> update = {
      "TomcatInstanceName=Tomcat8",
      "ProductName=Korvex",
      "UpdateTomcatSvcParams_JavaLibPathDirectories=FOLDER_A;FOLDER_B",
      "FOLDER_A=/opt/a\\",
      "FOLDER_B=/opt/b\\",
      "UpdateTomcatSvcParams"};
  for (const Case& c : cases) {
    const ProgramRun run = RunOn(update, c.registry);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // An empty row asks for the absence of any Registry row, so that a needless rewrite of the
    // same options is noticed too.
    if (c.row.empty()) {
      EXPECT_EQ(run.output.find("Temporary row: Registry"), std::string::npos) << run.output;
    } else {
      EXPECT_TRUE(Logged(run, c.row)) << run.output;
    }
  }
  // Options the service wrapper could not have written warn, and a Cancel
  // stops the installation.
  const std::string warning =
      "Failed to update the service parameters for the Apache Tomcat instance \"Tomcat8\".  "
      "Korvex may not function correctly.";
  // Options must be a multi-string. A number is refused here and a plain string below, though
  // "-Xrs" would be a valid option, and both give the same warning.
  ProgramRun run = RunOn(update, procrun + "\"Options\"=dword:00000001\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(warning), std::string::npos) << run.output;
  run = RunOn(update, procrun + "\"Options\"=\"-Xrs\"\n", "",
              "[Answers]\nUpdateTomcatSvcParams=IDCANCEL\n");
  // The warning is logged before the answer takes effect, so it is found in the cancelled run as
  // well.
  EXPECT_EQ(run.exitCode, 1602 & 0xFF) << run.output;
  EXPECT_NE(run.output.find(warning), std::string::npos) << run.output;
}

}  // namespace
}  // namespace korvex::test
