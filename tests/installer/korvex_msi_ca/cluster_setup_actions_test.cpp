// ShowClusterSetupDlgUI through msi-host with a scripted dialog: where the
// list comes from, what OK, Cancel and a failed dialog leave behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr char kPartLine[] =
    "Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\\\node7\\c$\\KorvexNode\n";
constexpr char kLocalhostLine[] =
    "Node 127.0.0.1:5001,localhost,1,Windows_NT,C:/A,\\\\localhost\\c$\\A\n";
// Each line of a script names a dialog, an event and, where needed, a control and its value. These
// open the node dialog (103) from the list dialog (102), fill in the UNC path and the local path,
// and confirm.
const std::vector<std::string> kAddLocalhost = {"102 click 1004", "103 text 1009 \\\\localhost\\c$\\A",
                                                "103 text 1011 C:\\A", "103 ok"};

class ClusterSetup : public ProductActions {
 protected:
  // The action name has to follow the settings, since the arguments are taken in order.
  ActionRun show(const std::vector<std::string>& settings, std::vector<std::string> script) {
    std::vector<std::string> arguments = settings;
    arguments.push_back("ShowClusterSetupDlgUI");
    return run(arguments, {.dialogScript = std::move(script)});
  }
  static std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  }
};

TEST_F(ClusterSetup, OkWritesTheInstalledListsNodesToANewFileAfterTheReadersWarning) {
  // Of the three lines one survives: the comment is not a node, and the last line has no port
  // after its address.
  writeFile(config() / "nodelist.txt",
            std::string("# nodes\n") + kPartLine + "Node 10.1.2.8,node8,1,Windows_NT,C:/K,\\\\node8\\c$\n");
  const ActionRun run = show({}, {"102 ok"});
  ASSERT_EQ(run.result, 0u) << run.log;
  const std::string warning = "Message box \"Warning\": One or more lines of unreadable node list data were skipped in: " +
                              (config() / "nodelist.txt").string();
  ASSERT_TRUE(run.logged(warning)) << run.log;
  // The reader's warning has to appear before the first event of the dialog, that is, before the
  // user can confirm a shortened list.
  EXPECT_LT(run.log.find(warning), run.log.find("Dialog event: 102 ok"));
  EXPECT_EQ(run.property("_DialogResponse"), "1");
  const std::string written = run.property("KORVEX_NODELIST_TXT_TMP");
  EXPECT_TRUE(fs::path(written).filename().string().starts_with("tsl")) << written;
  EXPECT_EQ(readFile(written), kPartLine);
  // The action leaves its new file for CopyConfigFiles, which finds it through the property, so
  // the test has to delete it.
  fs::remove(written);
}

TEST_F(ClusterSetup, TheListEditedEarlierIsReadAndRewrittenInPlace) {
  writeFile(config() / "nodelist.txt", kPartLine);
  const fs::path edited = m_work / "edited.txt";
  writeFile(edited, kPartLine);
  // Selects the one node and removes it, then adds localhost, so the rewritten file holds nothing
  // of the old list.
  const ActionRun run = show({"KORVEX_NODELIST_TXT_TMP=" + edited.string()},
                             with({"102 select 1003 0", "102 click 1006"}, with(kAddLocalhost, {"102 ok"})));
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.property("KORVEX_NODELIST_TXT_TMP"), edited.string());
  EXPECT_EQ(readFile(edited), kLocalhostLine);
}

// A ready Linux node and a Windows node, with the engine's fields after the
// sixth (sub-cluster, reserved, state, threads), through the list dialog
// alone, through the node dialog confirmed unchanged, and with the node
// dialog changing what it shows: every field it does not show stays.
TEST_F(ClusterSetup, EachDialogWritesANodesFieldsBackAsTheyStood) {
  const std::string issueLines =
      "Node 10.1.2.8:5001,node8,2,Linux,/opt/korvex,/srv/korvex/node8,0,-1,4,2\n"
      "Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\\\node7\\c$\\KorvexNode,0,-1,4,3\n";
  // Names that resolve here: the node dialog looks them up on OK.
  const std::string resolvingLines =
      "Node 127.0.0.1:5002,localhost,2,Linux,/opt/korvex,/srv/korvex/node2,0,-1,4,2\n"
      "Node 127.0.0.3:5001,,4,Windows_NT,C:/KorvexNode,\\\\127.0.0.3\\c$\\KorvexNode,1,-1,4,3\n";
  const std::vector<std::string> editBothUnchanged = {"102 select 1003 0", "102 click 1005", "103 ok",
                                                      "102 select 1003 1", "102 click 1005", "103 ok", "102 ok"};
  // The first node's processor count goes from 2 to 6 and its local path from /opt/korvex to
  // /srv/korvex; the second node's port goes from 5001 to 5005. The systems and the fields after
  // the sixth must come out unchanged.
  const std::vector<std::string> editBothShown = {
      "102 select 1003 0", "102 click 1005", "103 text 1019 6", "103 text 1011 /srv/korvex", "103 ok",
      "102 select 1003 1", "102 click 1005", "103 text 1017 5005", "103 ok", "102 ok"};
  struct Case {
    std::string lines;
    std::vector<std::string> script;
    std::string written;
  } const cases[] = {
      {issueLines, {"102 ok"}, issueLines},
      {resolvingLines, editBothUnchanged, resolvingLines},
      {resolvingLines, editBothShown,
       "Node 127.0.0.1:5002,localhost,6,Linux,/srv/korvex,/srv/korvex/node2,0,-1,4,2\n"
       "Node 127.0.0.3:5005,,4,Windows_NT,C:/KorvexNode,\\\\127.0.0.3\\c$\\KorvexNode,1,-1,4,3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.front());
    const fs::path edited = m_work / "edited.txt";
    // OK rewrites this file in place, so each case has to put its own lines there first.
    writeFile(edited, c.lines);
    const ActionRun run = show({"KORVEX_NODELIST_TXT_TMP=" + edited.string()}, c.script);
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(run.property("_DialogResponse"), "1") << run.log;
    EXPECT_EQ(readFile(edited), c.written);
  }
}

TEST_F(ClusterSetup, CancelAndAFailedDialogChangeNothing) {
  const fs::path edited = m_work / "edited.txt";
  writeFile(edited, kPartLine);
  struct Case {
    std::vector<std::string> script;
    const char* response;
  } const cases[] = {
      {with(kAddLocalhost, {"102 cancel"}), "2"},
      {{"999 ok"}, "-1"},
  };
  for (const Case& c : cases) {
    const ActionRun run = show({"KORVEX_NODELIST_TXT_TMP=" + edited.string()}, c.script);
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_EQ(run.property("_DialogResponse"), c.response);
    EXPECT_EQ(run.property("KORVEX_NODELIST_TXT_TMP"), edited.string());
    EXPECT_EQ(readFile(edited), kPartLine);
  }
}

TEST_F(ClusterSetup, WithoutAListTheDialogOpensEmptyAndOkNeedsANode) {
  // OK on an empty list shows the error and leaves the dialog open, so the script needs the cancel
  // to end it.
  const ActionRun run = show({}, {"102 ok", "102 cancel"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_TRUE(run.logged("Message box \"Error\": There must be at least one cluster node defined.")) << run.log;
  EXPECT_EQ(run.property("_DialogResponse"), "2");
  EXPECT_EQ(run.property("KORVEX_NODELIST_TXT_TMP"), "<unset>");
}

TEST_F(ClusterSetup, AListThatCannotBeWrittenFailsTheAction) {
  const std::string unwritable = (m_work / "missing" / "list.txt").string();
  // The same missing folder shows twice: reading only warns and the dialog opens empty, but
  // writing after OK fails the action.
  const ActionRun run = show({"KORVEX_NODELIST_TXT_TMP=" + unwritable}, with(kAddLocalhost, {"102 ok"}));
  EXPECT_EQ(run.result, 1603u) << run.log;
  EXPECT_TRUE(run.logged("Message box \"Warning\": Can't open node list for reading: " + unwritable)) << run.log;
  EXPECT_NE(run.log.find("Failed to write node list to: " + unwritable), std::string::npos) << run.log;
}

}  // namespace
}  // namespace korvex::test
