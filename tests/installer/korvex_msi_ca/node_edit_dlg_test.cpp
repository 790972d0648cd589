// The cluster node dialog: its checks on OK with the control each leaves the
// focus on, the address and host name it fills in, its opening state, and
// the local path it suggests.
#include "installer/korvex_msi_ca/node_edit_dlg.h"

#include <gtest/gtest.h>

#include "installer/korvex_msi_ca/dialog_test_support.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/network_utils.h"

namespace korvexca::test {
namespace {

using msiu::test::Utf8;

// A script line names the dialog, the action, the control and its value. With the C++ escapes
// removed this path is \\localhost\c$\KorvexNode; localhost is used because OK looks the server
// up.
const std::string kGoodUnc = "103 text 1009 \\\\localhost\\c$\\KorvexNode";
const std::string kGoodLocal = "103 text 1011 C:\\KorvexNode";

// Edit() plays a script on a new node and keeps both node and dialog as members, so a test can
// read the stored fields, the focus and the control texts after the dialog has closed.
class NodeEditDialog : public DialogTest {
 protected:
  // Runs the dialog on a fresh node: the lines, then OK, then Cancel for
  // when OK failed.
  int Edit(const std::vector<std::string>& lines) {
    // Reset before the dialog is built on it, so no field from an earlier Edit() in the same test
    // carries over.
    m_node = ClusterNode();
    m_dialog = std::make_unique<NodeEditDlg>(m_node);
    std::vector<std::string> script = lines;
    // The trailing cancel matters only when OK is refused. The return value therefore tells the
    // two apart: kDialogOk if the checks passed, kDialogCancel if they kept the dialog open.
    script.insert(script.end(), {"103 ok", "103 cancel"});
    return RunDialog(*m_dialog, script);
  }
  ClusterNode m_node;
  std::unique_ptr<NodeEditDlg> m_dialog;
};

TEST_F(NodeEditDialog, EachFailedCheckShowsItsMessageAndFocusesItsControl) {
  // Each case spoils one control and gives valid paths elsewhere, so the message can come only
  // from the check under test. The ports 0 and 65536 lie just outside 1 to 65535, and 129 just
  // above the 128 processors allowed. Controls 1013 and 1015 are the check boxes that have to be
  // ticked before the host name in 1014 or the address in 1016 counts.
  struct Case {
    std::vector<std::string> lines;
    std::string message;
    int focus;
  } const cases[] = {
      {{"103 text 1009 \\\\node7", kGoodLocal}, "The UNC path to the node must at least include a share name.", 1009},
      {{"103 text 1009 \\\\localhost\\share dir", kGoodLocal},
       "Cluster node paths may not contain spaces or any of these characters:  ,*?\"<>|", 1009},
      {{"103 text 1009 C:\\KorvexNode", kGoodLocal}, "The path to the node must be a UNC path.", 1009},
      {{"103 text 1009 \\\\nosuch.invalid\\c$\\K", kGoodLocal},
       "The UNC server name \"nosuch.invalid\" does not appear to exist. Check that the name is "
       "correct or try using an IP address.", 1009},
      {{kGoodUnc, "103 text 1011 \\\\node7\\c$"},
       "The local path for the node must specify a drive letter and cannot be a UNC path.", 1011},
      {{kGoodUnc, "103 text 1011 KorvexNode"},
       "The local path for the node must specify a drive letter and cannot be a UNC path.", 1011},
      {{kGoodUnc, kGoodLocal, "103 text 1017 0"}, "The port number for the node is not within the valid TCP range.", 1017},
      {{kGoodUnc, kGoodLocal, "103 text 1017 65536"}, "The port number for the node is not within the valid TCP range.", 1017},
      {{kGoodUnc, kGoodLocal, "103 text 1017"}, "Not a valid integer", 1017},
      {{kGoodUnc, kGoodLocal, "103 text 1019 129"}, "The number of CPUs allocated to a node must be between 1 and 128", 1019},
      {{kGoodUnc, kGoodLocal, "103 click 1013", "103 text 1014 10.0.0.5"}, "The host name must not be an IP address.", 1014},
      {{kGoodUnc, kGoodLocal, "103 click 1015", "103 text 1016 224.0.0.1"}, "Not a usable IP address: 224.0.0.1", 1016},
      {{kGoodUnc, kGoodLocal, "103 click 1015", "103 text 1016 fe80::1"},
       "Sorry, this version of Korvex does not support IPv6. Use an IPv4 address or check with "
       "support if there is an update available.", 1016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Edit(c.lines), korvex::platform::kDialogCancel);  // OK kept it open
    // Compares the whole list, so a second message after the first failed check would also fail
    // the test.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(m_dialog->focus(), c.focus);
  }
}

TEST_F(NodeEditDialog, OkFillsTheAddressAndHostNameFromTheUncServer) {
  EXPECT_EQ(Edit({kGoodUnc, kGoodLocal}), korvex::platform::kDialogOk);
  // The streamed front() is evaluated only when the expectation fails, that is, when there is a
  // box to show.
  EXPECT_TRUE(m_boxes.empty()) << Utf8(m_boxes.front().text);
  EXPECT_EQ(m_node.hostName, u"localhost");
  EXPECT_EQ(m_node.ipAddress, u"127.0.0.1");
  EXPECT_EQ(m_node.uncPath, u"\\\\localhost\\c$\\KorvexNode");

  // Now the address is given explicitly, and a bare drive such as D: is enough for the local path.
  // Port and processors differ from the defaults, so their arrival in the node can be seen.
  EXPECT_EQ(Edit({kGoodUnc, "103 text 1011 D:", "103 click 1015", "103 text 1016 127.0.0.1",
                  "103 text 1017 6000", "103 text 1019 8"}),
            korvex::platform::kDialogOk);
  EXPECT_EQ(m_node.localPath, u"D:");
  EXPECT_EQ(m_node.ipAddress, u"127.0.0.1");
  EXPECT_EQ(m_node.port, 6000);
  EXPECT_EQ(m_node.processors, 8);
}

TEST_F(NodeEditDialog, AnAddressAsUncServerIsNoHostNameSoTheNodeCanBeEditedAgain) {
  // No local path is typed: moving the focus to its empty edit suggests one from the d$ share,
  // which gives d:\Node2.
  EXPECT_EQ(Edit({"103 text 1009 \\\\127.0.0.2\\d$\\Node2", "103 focus 1011"}), korvex::platform::kDialogOk);
  EXPECT_EQ(m_node.ipAddress, u"127.0.0.2");
  // Had the address been stored as the host name too, the reopened dialog would refuse it with
  // "The host name must not be an IP address."
  EXPECT_EQ(m_node.hostName, u"");
  EXPECT_EQ(m_node.localPath, u"d:\\Node2");
  // Built on the node the first dialog stored, so OK checks those very values again.
  NodeEditDlg again(m_node);
  EXPECT_EQ(RunDialog(again, {"103 text 1019 6", "103 ok"}), korvex::platform::kDialogOk);
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(m_node.processors, 6);
}

TEST_F(NodeEditDialog, AServerWithoutAnIPv4AddressShowsTheLookupFailure) {
  // The resolver is shared state outside the fixture, so the one it replaces is kept to be put
  // back.
  const auto previous = msiu::SetAddressResolver(
      [](const std::string&, const korvex::platform::LookupHints* hints, msiu::AddressList& addresses) {
        // Only lookups restricted to IPv4 fail. Others get ::1, so the server appears to exist and
        // the dialog gets past its check for an unknown name to the address lookup. The hints may
        // be null, hence the test before reading family.
        if (hints != nullptr && hints->family == msiu::kAddressFamilyIPv4) return 11001;
        korvex::platform::LookupHints numeric;
        numeric.numericHost = true;
        return korvex::platform::lookUpHost("::1", &numeric, addresses);
      });
  std::string lookupFailure;
  // The expected text is taken from the same failing lookup made directly, so the test does not
  // depend on the wording for code 11001.
  try {
    msiu::ResolveHostAddress(u"v6only.example", msiu::kAddressFamilyIPv4);
  } catch (const msiu::MSIError& error) {
    lookupFailure = Utf8(error.GetText());
  }
  EXPECT_EQ(Edit({"103 text 1009 \\\\v6only.example\\c$\\K", kGoodLocal}), korvex::platform::kDialogCancel);
  // Put back before the first ASSERT, which would leave the function on failure and let later
  // tests run with the fake resolver.
  msiu::SetAddressResolver(previous);
  // An empty text would mean that the direct lookup threw no MSIError, leaving nothing to compare
  // with.
  ASSERT_FALSE(lookupFailure.empty());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{lookupFailure});
  EXPECT_EQ(m_dialog->focus(), NodeEditDlg::kUncPath);
}

// A Linux node's directories are POSIX paths, shown and checked as the
// node spells them, and it must be named by a host name or an address.
TEST_F(NodeEditDialog, ALinuxNodesDirectoriesArePosixPathsAndItNeedsAName) {
  // Each script starts from a node that would be accepted and changes only what it names. The
  // click on 1015 unticks the address box, which opens ticked because the node has an address;
  // with no host name either, the node is left unnamed. The last case shows that < and > are
  // allowed here, though a Windows node's path may not contain them.
  struct Case {
    std::vector<std::string> lines;
    std::string message;  // empty: accepted
    int focus;
  } const cases[] = {
      {{"103 text 1011 opt/korvex"}, "The directories of a Linux node must be absolute paths, beginning with /.", 1011},
      {{"103 text 1009 \\\\node8\\c$"}, "The directories of a Linux node must be absolute paths, beginning with /.", 1009},
      {{"103 text 1009 /srv/korvex/node 8"}, "Cluster node paths may not contain spaces or any of these characters:  ,", 1009},
      {{"103 click 1015"}, "Please enter a host name or an IP address for the Linux node.", 1013},
      {{"103 text 1011 /srv/korvex", "103 text 1009 /srv/korvex/<host_name>"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ClusterNode node;
    node.os = ClusterNode::kLinuxOS;
    node.ipAddress = u"127.0.0.1";
    // The local path is stored with backslashes and shown with slashes, while the UNC path field
    // keeps the spelling it was given. Both directions are checked below.
    node.localPath = u"\\opt\\korvex";
    node.uncPath = u"/srv/korvex/node8";
    // The dialog shows no control for these in the tests; they must survive OK unchanged, or
    // editing a node would lose them.
    node.laterFields = {u"0", u"-1", u"4", u"2"};
    NodeEditDlg shown(node);
    // Cancelled at once, to read the opening text without changing the node that the second dialog
    // starts from.
    RunDialog(shown, {"103 cancel"});
    EXPECT_EQ(shown.GetItemText(NodeEditDlg::kLocalPath, false), u"/opt/korvex");
    std::vector<std::string> script = c.lines;
    script.insert(script.end(), {"103 ok", "103 cancel"});
    NodeEditDlg edited(node);
    const int result = RunDialog(edited, script);
    if (c.message.empty()) {
      EXPECT_EQ(result, korvex::platform::kDialogOk);
      EXPECT_TRUE(m_boxes.empty());
      // Typed as /srv/korvex and turned back into the stored form.
      EXPECT_EQ(node.localPath, u"\\srv\\korvex");
      EXPECT_EQ(node.uncPath, u"/srv/korvex/<host_name>");
      EXPECT_EQ(node.laterFields, (std::vector<std::u16string>{u"0", u"-1", u"4", u"2"}));
      continue;
    }
    EXPECT_EQ(result, korvex::platform::kDialogCancel);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(edited.focus(), c.focus);
  }
}

TEST_F(NodeEditDialog, ANodeWithBothNamesOpensWithBothBoxesChecked) {
  // Both names are filled in, so both boxes must open ticked with their edits enabled. Otherwise
  // OK could not take the two values as they stand.
  m_node = ClusterNode();
  m_node.hostName = u"node7";
  m_node.ipAddress = u"10.1.2.7";
  m_node.port = 6000;
  NodeEditDlg dialog(m_node);
  RunDialog(dialog, {"103 cancel"});
  EXPECT_TRUE(dialog.isChecked(NodeEditDlg::kUseHostName));
  EXPECT_TRUE(dialog.isEnabled(NodeEditDlg::kHostName));
  EXPECT_EQ(dialog.GetItemText(NodeEditDlg::kHostName, false), u"node7");
  EXPECT_TRUE(dialog.isChecked(NodeEditDlg::kUseIPAddress));
  EXPECT_TRUE(dialog.isEnabled(NodeEditDlg::kIPAddress));
  EXPECT_EQ(dialog.GetItemText(NodeEditDlg::kPort, false), u"6000");
  // The same limits as the check on OK, which still has to catch a number typed by hand.
  EXPECT_EQ(dialog.range(NodeEditDlg::kProcessorsUpDown), (std::pair<int, int>{1, 128}));

  // The opposite state: with neither name set, both edits stay disabled until their boxes are
  // ticked.
  ClusterNode fresh;
  NodeEditDlg plain(fresh);
  RunDialog(plain, {"103 cancel"});
  EXPECT_FALSE(plain.isEnabled(NodeEditDlg::kHostName));
  EXPECT_FALSE(plain.isEnabled(NodeEditDlg::kIPAddress));
}

TEST_F(NodeEditDialog, TheLocalPathIsSuggestedWhenItsEmptyEditGetsTheFocus) {
  // A drive share such as d$ becomes that drive, and the rest of the path follows it. Another
  // share gives a path on C: made of the last folder, or of the share itself if there is none:
  // \\node7\share\sub gives C:\sub and \\node7\share gives C:\share. Without a share there is
  // nothing to build on and the edit stays empty.
  struct Case {
    const char* unc;
    const char16_t* local;
  } const cases[] = {
      {"\\\\node7\\c$\\KorvexNode", u"c:\\KorvexNode"},
      {"\\\\node7\\d$", u"d:\\"},
      {"\\\\node7\\share\\sub", u"C:\\sub"},
      {"\\\\node7\\share", u"C:\\share"},
      {"\\\\node7", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unc);
    ClusterNode node;
    NodeEditDlg dialog(node);
    RunDialog(dialog, {std::string("103 text 1009 ") + c.unc, "103 focus 1011", "103 cancel"});
    EXPECT_EQ(dialog.GetItemText(NodeEditDlg::kLocalPath, false), c.local);
  }
  ClusterNode node;
  NodeEditDlg filled(node);
  RunDialog(filled, {"103 text 1009 \\\\node7\\d$", "103 text 1011 E:\\Mine", "103 focus 1011", "103 cancel"});
  EXPECT_EQ(filled.GetItemText(NodeEditDlg::kLocalPath, false), u"E:\\Mine");
}

TEST_F(NodeEditDialog, BrowseFillsTheUncPathAndSuggestsUnlessCancelled) {
  ClusterNode node;
  NodeEditDlg chosen(node);
  // The two Cluster lines under [Folders] answer the two clicks on Browse in turn: the first
  // chooses a folder and the second ends as cancelled.
  Open("[Folders]\nCluster=\\\\node7\\d$\\Korvex\nCluster=\n"
       "[Dialogs]\nCluster=103 click 1010\nCluster=103 click 1010\nCluster=103 cancel\n");
  Run(u"Cluster", [&] { chosen.DoModal(nullptr); });
  // Read after the cancelled second browse, so it also shows that cancelling does not clear the
  // earlier choice.
  EXPECT_EQ(chosen.GetItemText(NodeEditDlg::kUncPath, false), u"\\\\node7\\d$\\Korvex");
  // The script never moves the focus to this edit; choosing a folder makes the suggestion by
  // itself.
  EXPECT_EQ(chosen.GetItemText(NodeEditDlg::kLocalPath, false), u"d:\\Korvex");
  EXPECT_NE(std::find(m_log.begin(), m_log.end(),
                      "Folder dialog \"Choose a folder on the Korvex node:\": cancelled"),
            m_log.end());
}

}  // namespace
}  // namespace korvexca::test
