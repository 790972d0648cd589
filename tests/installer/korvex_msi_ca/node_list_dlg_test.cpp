// The cluster setup dialog: its rows, the buttons that follow the selection,
// adding, editing and deleting through the node dialog, the checks of OK
// and the columns' cut texts.
#include "installer/korvex_msi_ca/node_list_dlg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "installer/korvex_msi_ca/dialog_test_support.h"
#include "installer/korvex_msi_ca/node_edit_dlg.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvexca::test {
namespace {

using msiu::test::Utf8;
namespace platform = korvex::platform;

// Port and processors keep the defaults of ClusterNode, which the tests below see as 5001 and 1.
// Two nodes built here with the same address therefore clash unless withPort() separates them.
ClusterNode Node(const char16_t* ip, const char16_t* host, const char16_t* unc) {
  ClusterNode node;
  node.ipAddress = ip;
  node.hostName = host;
  node.uncPath = unc;
  node.localPath = u"C:\\KorvexNode";
  return node;
}

// Takes the node by value, so the caller's node is left alone and the call can be nested inside a
// list of nodes.
ClusterNode withPort(ClusterNode node, std::uint16_t port) {
  node.port = port;
  return node;
}

// One script crosses two dialogs: the click on Add in dialog 102 opens dialog 103, whose lines
// follow until its OK returns control to 102.
const std::string kAddLocalhost[] = {"102 click 1004", "103 text 1009 \\\\localhost\\c$\\A",
                                     "103 text 1011 C:\\A", "103 ok"};

// The dialog works on m_nodes, so a test fills the list before Show() and reads the outcome from
// it afterwards. The dialog object is kept as well, for its rows, selection and button states.
class NodeListDialog : public DialogTest {
 protected:
  int Show(const std::vector<std::string>& lines) {
    m_dialog = std::make_unique<NodeListDlg>(m_nodes);
    return RunDialog(*m_dialog, lines);
  }
  // True only if both buttons are enabled; tests that expect them disabled ask for each one, since
  // false here could mean just one.
  bool RowButtonsEnabled() const {
    return m_dialog->isEnabled(NodeListDlg::kEdit) && m_dialog->isEnabled(NodeListDlg::kDelete);
  }
  std::vector<ClusterNode> m_nodes;
  std::unique_ptr<NodeListDlg> m_dialog;
};

TEST_F(NodeListDialog, RowsNameEachNodeByAddressHostOrUncServer) {
  // The three nodes lose one name after another, which shows the order of preference: address with
  // the host name in brackets, then the host name alone, then the server taken from the UNC path.
  m_nodes = {Node(u"10.1.2.7", u"node7", u"\\\\node7\\c$\\KorvexNode"),
             Node(u"", u"node8", u"\\\\node8\\c$\\K"), Node(u"", u"", u"\\\\node9\\c$\\K")};
  m_nodes[0].processors = 4;
  Show({"102 cancel"});
  const auto rows = m_dialog->rows(NodeListDlg::kNodeList);
  ASSERT_EQ(rows.size(), 3u);
  // The columns are separated by tabs: name, port, processors, UNC path and local path.
  EXPECT_EQ(rows[0], u"10.1.2.7 (node7)\t5001\t4\t\\\\node7\\c$\\KorvexNode\tC:\\KorvexNode");
  EXPECT_TRUE(rows[1].starts_with(u"node8\t"));
  EXPECT_TRUE(rows[2].starts_with(u"node9\t"));
  m_nodes[1].os = ClusterNode::kLinuxOS;
  m_nodes[1].localPath = u"\\opt\\korvex";
  // A second Show() is needed because it builds a new dialog, whose rows are made from the changed
  // node.
  Show({"102 cancel"});
  EXPECT_TRUE(m_dialog->rows(NodeListDlg::kNodeList)[1].ends_with(u"\t/opt/korvex"));
  EXPECT_EQ(m_dialog->tabStops(NodeListDlg::kNodeList), (std::vector<int>{136, 164, 216, 320, 424}));
  // Rows alone do not enable the buttons; nothing has been selected yet.
  EXPECT_FALSE(m_dialog->isEnabled(NodeListDlg::kEdit));
  EXPECT_FALSE(m_dialog->isEnabled(NodeListDlg::kDelete));
}

TEST_F(NodeListDialog, EditAndDeleteWaitForASelection) {
  m_nodes = {Node(u"10.1.2.7", u"node7", u"\\\\node7\\c$\\K")};
  // Delete is clicked before the row is selected, so the click meets a disabled button. The
  // selection afterwards is what enables both.
  Show({"102 click 1006", "102 select 1003 0", "102 cancel"});
  EXPECT_EQ(m_nodes.size(), 1u);  // the disabled Delete did nothing
  EXPECT_TRUE(RowButtonsEnabled());
}

TEST_F(NodeListDialog, AddStartsFromTheLastNodesPortAndProcessors) {
  std::vector<std::string> script(std::begin(kAddLocalhost), std::end(kAddLocalhost));
  script.push_back("102 cancel");
  // The list is empty, so there is no last node to copy from and the defaults must appear.
  Show(script);
  ASSERT_EQ(m_nodes.size(), 1u);
  EXPECT_EQ(m_nodes[0].port, 5001);
  EXPECT_EQ(m_nodes[0].processors, 1);

  // The same script on a list whose last node has other values: it types neither port nor
  // processors, so 6000 and 8 can only come from that node.
  m_nodes = {Node(u"10.1.2.7", u"node7", u"\\\\node7\\c$\\K")};
  m_nodes[0].port = 6000;
  m_nodes[0].processors = 8;
  Show(script);
  ASSERT_EQ(m_nodes.size(), 2u);
  EXPECT_EQ(m_nodes[1].port, 6000);
  EXPECT_EQ(m_nodes[1].processors, 8);
  EXPECT_EQ(m_nodes[1].ipAddress, u"127.0.0.1");
  // The added node is selected at once, so Edit and Delete can be used on it without another
  // click.
  EXPECT_EQ(m_dialog->selection(NodeListDlg::kNodeList), 1);
  EXPECT_TRUE(RowButtonsEnabled());
}

TEST_F(NodeListDialog, EditChangesTheNodeOnlyWhenTheNodeDialogEndsWithOk) {
  // Names that resolve here: the node dialog looks them up on OK.
  m_nodes = {Node(u"127.0.0.1", u"localhost", u"\\\\localhost\\c$\\A"),
             Node(u"127.0.0.1", u"localhost", u"\\\\localhost\\c$\\K")};
  // A full copy, so the comparison covers every field and both nodes, not just the two the script
  // types into.
  const std::vector<ClusterNode> before = m_nodes;
  // A failed OK writes the fields it checked into the copy, which is dropped.
  Show({"102 select 1003 0", "102 click 1005", "103 text 1019 9", "103 text 1017 0", "103 ok",
        "103 cancel", "102 cancel"});
  EXPECT_EQ(m_nodes, before);
  // The same change without the bad port: OK succeeds and the copy replaces the node. The edited
  // row stays selected.
  Show({"102 select 1003 1", "102 click 1005", "103 text 1019 9", "103 ok", "102 cancel"});
  EXPECT_EQ(m_nodes[1].processors, 9);
  EXPECT_EQ(m_dialog->selection(NodeListDlg::kNodeList), 1);
}

TEST_F(NodeListDialog, DeletingSelectsTheNextRowOrDisablesTheButtons) {
  m_nodes = {Node(u"10.0.0.1", u"a", u"\\\\a\\c$"), Node(u"10.0.0.2", u"b", u"\\\\b\\c$"),
             Node(u"10.0.0.3", u"c", u"\\\\c\\c$")};
  // Row 2 is the last of three, so no row follows it after the deletion and the selection falls
  // back to row 1, the new last one.
  Show({"102 select 1003 2", "102 click 1006", "102 cancel"});
  ASSERT_EQ(m_nodes.size(), 2u);
  EXPECT_EQ(m_dialog->selection(NodeListDlg::kNodeList), 1);
  EXPECT_TRUE(RowButtonsEnabled());

  // Cut down to a single node, so that deleting it empties the list and leaves nothing to select.
  m_nodes.resize(1);
  Show({"102 select 1003 0", "102 click 1006", "102 cancel"});
  EXPECT_TRUE(m_nodes.empty());
  EXPECT_FALSE(m_dialog->isEnabled(NodeListDlg::kEdit));
  EXPECT_FALSE(m_dialog->isEnabled(NodeListDlg::kDelete));
}

TEST_F(NodeListDialog, OkNeedsOneNodeAndUniqueAddressesAndPortsPathsAndNames) {
  // Nodes clash when address and port are both equal, or when their UNC paths are. Without an
  // address the host name takes its place, as in localhost:5001. UNC paths are compared with
  // regard to case, so \\a\c$\K and \\A\C$\K pass as two nodes, and the same address passes with
  // ports 5001 and 5002.
  struct Case {
    std::vector<ClusterNode> nodes;
    std::string message;  // empty: accepted
  } const cases[] = {
      {{}, "There must be at least one cluster node defined."},
      {{Node(u"127.0.0.1", u"localhost", u"\\\\localhost\\c$\\A"),
        Node(u"127.0.0.1", u"localhost", u"\\\\localhost\\d$\\B")},
       "Two or more nodes have the same address or UNC path - each node must be unique: "
       "127.0.0.1:5001"},
      {{Node(u"10.0.0.1", u"a", u"\\\\a\\c$\\K"), Node(u"10.0.0.2", u"b", u"\\\\a\\c$\\K")},
       "Two or more nodes have the same address or UNC path - each node must be unique: "
       "\\\\a\\c$\\K"},
      {{Node(u"10.0.0.1", u"a", u"\\\\a\\c$\\K"), Node(u"10.0.0.2", u"b", u"\\\\A\\C$\\K")}, ""},
      // A name stands for one computer as an address does.
      {{Node(u"", u"localhost", u"\\\\localhost\\c$\\A"), Node(u"", u"localhost", u"")},
       "Two or more nodes have the same address or UNC path - each node must be unique: "
       "localhost:5001"},
      // Two nodes on one computer, each with its own starter's port.
      {{Node(u"127.0.0.1", u"node1", u"/srv/node1"),
        withPort(Node(u"127.0.0.1", u"node2", u"/srv/node2"), 5002)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    m_nodes = c.nodes;
    // The cancel ends the dialog when OK is refused, so the result shows which of the two closed
    // it.
    const int result = Show({"102 ok", "102 cancel"});
    if (c.message.empty()) {
      EXPECT_EQ(result, platform::kDialogOk);
      EXPECT_TRUE(m_boxes.empty());
      continue;
    }
    EXPECT_EQ(result, platform::kDialogCancel);  // OK kept the dialog open
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(m_boxes[0].caption, u"Error");
  }
}

// The node lines of the README's "Setting up a cluster" (Linux nodes on
// the master's own computer, on loopback ports, named by host names no name
// service knows, reached by no shared folder), and three such nodes all
// named localhost, each read from a node list: each passes the node dialog
// unchanged, and the list passes the cluster setup dialog.
TEST_F(NodeListDialog, TheReadmesOneMachineNodesPassBothDialogs) {
  std::ifstream readmeFile(korvex::test::sourceTreePath("README.md"));
  std::stringstream readme;
  readme << readmeFile.rdbuf();
  std::string readmeLines;
  // Each node line stands between single quotes. With the opening quote at 10 and the closing one
  // at 30, the text starts at 11 and is 19 characters long, so neither quote is copied. The search
  // resumes just past the opening quote.
  for (std::size_t at = readme.str().find("'Node "); at != std::string::npos;
       at = readme.str().find("'Node ", at + 1)) {
    const std::size_t end = readme.str().find('\'', at + 1);
    readmeLines += readme.str().substr(at + 1, end - at - 1) + "\n";
  }
  // Stops here if the README could not be read or no longer quotes its node lines; otherwise the
  // loop would test an empty list.
  ASSERT_NE(readmeLines, "");
  std::string localhostLines;
  for (const char* port : {"5001", "5002", "5003"}) {
    // The port also goes into the directory, giving /opt/korvex-5001 and so on. The field after it
    // is blank, so these nodes have no UNC path and only their ports keep them apart.
    localhostLines += std::string("Node 127.0.0.1:") + port +
                      ", localhost, 1, Linux, /opt/korvex-" + port + ", , 0, -1, 4, 1\n";
  }
  korvex::test::TempDir dir;
  for (const std::string& lines : {readmeLines, localhostLines}) {
    SCOPED_TRACE(lines);
    const auto path = dir.path() / "nodelist.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // ReadNodeList() opens the file.
    std::ofstream(path, std::ios::binary) << lines;
    Open("[Dialogs]\n");
    bool read = false;
    Run(u"ReadNodes", [&] { read = ReadNodeList(msiu::test::Utf16(path.string()), m_nodes); });
    // Without this stop, a failed read in the second round could leave the first round's nodes to
    // be tested again.
    ASSERT_TRUE(read);
    ASSERT_GE(m_nodes.size(), 2u);
    // By reference, so the dialog edits the list's own node and any change it made would show
    // against the copy taken before.
    for (ClusterNode& node : m_nodes) {
      const ClusterNode before = node;
      NodeEditDlg editor(node);
      EXPECT_EQ(RunDialog(editor, {"103 ok", "103 cancel"}), platform::kDialogOk);
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
      EXPECT_EQ(node, before);
    }
    // Runs on the nodes as they came out of the node dialog, which is the list a user would
    // confirm.
    EXPECT_EQ(Show({"102 ok", "102 cancel"}), platform::kDialogOk);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  }
}

TEST_F(NodeListDialog, ColumnTextsAreCutToTheirColumns) {
  NodeListDlg dialog(m_nodes);
  const std::u16string forty(40, u'x');
  // Column 0 has room for 33 of these characters. Forty do not fit, so 30 are kept and the three
  // dots fill the rest; the next check shows that exactly 33 stay uncut.
  EXPECT_EQ(dialog.FitColumnText(forty, 0), std::u16string(30, u'x') + u"...");
  EXPECT_EQ(dialog.FitColumnText(std::u16string(33, u'x'), 0), std::u16string(33, u'x'));
  // Column 1 is 36 pixels, twice "...": cut without it.
  EXPECT_EQ(dialog.FitColumnText(u"123456789", 1), u"123456");
  // An empty text must come back empty, even in the column too narrow for dots.
  EXPECT_EQ(dialog.FitColumnText(u"", 1), u"");
}

}  // namespace
}  // namespace korvexca::test
