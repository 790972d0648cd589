// The node list file: the installer's node line both ways, the lines the
// reader refuses with their logged reasons, and its warning boxes.
#include "installer/korvex_msi_ca/cluster_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/msi_support/message_box.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/session_test_fixture.h"
#include "support/temp_dir.h"

namespace korvexca {
namespace {

using msiu::test::Utf16;
using msiu::test::Utf8;

// Fields in order: address and port, host name, processor count, system, local path, UNC path. The
// local path has forward slashes in the file.
constexpr char kPartLine[] =
    "Node 10.1.2.7:5001,node7,4,Windows_NT,C:/KorvexNode,\\\\node7\\c$\\KorvexNode";

// Catches the message boxes instead of showing them, so a test can compare their text and no box
// waits for an answer.
class NodeListFile : public msiu::test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The handler captures this fixture, so TearDown has to put the earlier one back before the
    // object goes; a later box would otherwise reach a destroyed test.
    m_previous = msiu::SetMessageBoxHandler([this](const msiu::MessageBoxRequest& box) {
      m_boxes.push_back(box);
      return 1;
    });
  }
  void TearDown() override {
    msiu::SetMessageBoxHandler(m_previous);
    SessionTest::TearDown();
  }

  // Each call overwrites the same nodelist.txt. The temporary stream closes at the end of its
  // statement, so the content is on disk when the path is returned.
  std::u16string file(const std::string& content) {
    const auto path = m_dir.path() / "nodelist.txt";
    std::ofstream(path, std::ios::binary) << content;
    return Utf16(path.string());
  }
  static std::string contentOf(const std::u16string& path) {
    std::ifstream in(Utf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The name given to Run is the prefix of the logged lines, as in "ReadNodes:  Incomplete node
  // line: ...".
  bool read(const std::u16string& path) {
    bool result = false;
    Run(u"ReadNodes", [&] { result = ReadNodeList(path, m_nodes); });
    return result;
  }
  bool logged(const std::string& line) const {
    return std::find(m_log.begin(), m_log.end(), line) != m_log.end();
  }

  korvex::test::TempDir m_dir;
  std::vector<ClusterNode> m_nodes;
  std::vector<msiu::MessageBoxRequest> m_boxes;
  msiu::MessageBoxHandler m_previous;
};

TEST_F(NodeListFile, TheNodeLineReadsAndWritesBackByteForByte) {
  const std::u16string path = file(std::string(kPartLine) + "\n");
  ASSERT_TRUE(read(path));
  ASSERT_EQ(m_nodes.size(), 1u);
  const ClusterNode& node = m_nodes[0];
  EXPECT_EQ(node.ipAddress, u"10.1.2.7");
  EXPECT_EQ(node.port, 5001);
  EXPECT_EQ(node.hostName, u"node7");
  EXPECT_EQ(node.processors, 4);
  // The slashes are turned on reading and turned back on writing; the comparison with the copy
  // below shows both directions.
  EXPECT_EQ(node.localPath, u"C:\\KorvexNode");
  EXPECT_EQ(node.uncPath, u"\\\\node7\\c$\\KorvexNode");
  EXPECT_TRUE(m_boxes.empty());

  const std::u16string copy = Utf16((m_dir.path() / "copy.txt").string());
  WriteNodeList(copy, m_nodes);
  EXPECT_EQ(contentOf(copy), std::string(kPartLine) + "\n");
  std::vector<ClusterNode> again;
  Run(u"ReadNodes", [&] { EXPECT_TRUE(ReadNodeList(copy, again)); });
  EXPECT_EQ(again, m_nodes);
}

// The nodes of this installation say Linux, as its korvex.dat's
// DefaultNodeOS does: each node keeps the system its line names, and the
// engine's fields after the sixth (sub-cluster, reserved, state, threads)
// come back as they stood, empty ones included.
TEST_F(NodeListFile, LinuxNodesAndTheEnginesLaterFieldsWriteBackAsTheyStand) {
  const std::string lines = std::string(kPartLine) +
                            "\nNode 10.1.2.8:5001,node8,2,Linux,/opt/korvex,/srv/korvex/node8,0,-1,4,2\n"
                            "Node 10.1.2.9:5001,node9,8,Windows_NT,C:/K,\\\\node9\\c$\\K,1,,4\n";
  ASSERT_TRUE(read(file(lines)));
  ASSERT_EQ(m_nodes.size(), 3u);
  EXPECT_EQ(m_nodes[0].os, u"Windows_NT");
  EXPECT_TRUE(m_nodes[0].laterFields.empty());
  EXPECT_EQ(m_nodes[1].os, u"Linux");
  EXPECT_EQ(m_nodes[1].processors, 2);
  EXPECT_EQ(m_nodes[1].uncPath, u"/srv/korvex/node8");
  EXPECT_EQ(m_nodes[1].laterFields, (std::vector<std::u16string>{u"0", u"-1", u"4", u"2"}));
  // The empty field has to stay: without it "1,,4" would come back as "1,4" and the 4 would move
  // from the third later field to the second.
  EXPECT_EQ(m_nodes[2].laterFields, (std::vector<std::u16string>{u"1", u"", u"4"}));
  EXPECT_TRUE(m_boxes.empty());
  const std::u16string copy = Utf16((m_dir.path() / "copy.txt").string());
  WriteNodeList(copy, m_nodes);
  EXPECT_EQ(contentOf(copy), lines);
}

// When both address and host are empty, the writer takes the server from the UNC path: a numeric
// one goes into the address field, a name into the host field, and the other field stays empty.
// Port 5001, one processor and Windows_NT are what a new ClusterNode holds.
TEST_F(NodeListFile, ANodeWithoutAddressOrHostNamesItsUncServer) {
  struct Case {
    const char16_t* uncPath;
    const char* line;
  } const cases[] = {
      {u"\\\\10.1.2.9\\share\\dir", "Node 10.1.2.9:5001,,1,Windows_NT,D:/dir,\\\\10.1.2.9\\share\\dir\n"},
      {u"\\\\node9\\share\\dir", "Node :5001,node9,1,Windows_NT,D:/dir,\\\\node9\\share\\dir\n"},
  };
  for (const Case& c : cases) {
    ClusterNode node;
    node.uncPath = c.uncPath;
    node.localPath = u"D:\\dir";
    const std::u16string path = file("");
    WriteNodeList(path, {node});
    EXPECT_EQ(contentOf(path), c.line);
  }
}

TEST_F(NodeListFile, AnEmptyListWritesAnEmptyFileAndAFailureThrows) {
  const std::u16string path = file("old content\n");
  WriteNodeList(path, {});
  EXPECT_EQ(contentOf(path), "");

  // The folder "missing" is not created, so the file cannot be opened for writing.
  const std::u16string unwritable = Utf16((m_dir.path() / "missing" / "nodelist.txt").string());
  try {
    WriteNodeList(unwritable, {ClusterNode()});
    FAIL() << "no error";
  } catch (const msiu::MSIError& error) {
    EXPECT_EQ(error.GetHResult(), korvex::platform::win32::E_FAIL);
    EXPECT_EQ(error.GetText(), u"Failed to write node list to: " + unwritable);
  }
}

// Each line alone in a file: accepted, or refused with the logged text.
TEST_F(NodeListFile, TheReaderRefusesWhatItCannotUse) {
  const std::string good = "10.1.2.7:5001,node7,4,Windows_NT,C:/K,\\\\node7\\c$\\K";
  // A "%s" in the logged text is replaced by the line itself further down.
  struct Case {
    std::string line;
    const char* logged;  // nullptr: accepted
  } const cases[] = {
      {"node " + good, "Unrecognised node line: %s"},
      {"Node", "Unrecognised node line: %s"},
      {"Node\t" + good, "Unrecognised node line: %s"},
      {"Node    " + good, nullptr},
      {"Node 10.1.2.7:5001,node7,4,Windows_NT,C:/K", "Incomplete node line: %s"},
      {"Node 10.1.2.7:5001,node7,4,Linux,/opt/k,\\\\node7\\k", nullptr},
      {"Node 10.1.2.7:5001,node7,4,linux,/opt/k,\\\\node7\\k", nullptr},
      {"Node 10.1.2.7:5001,node7,4,Unknown_OS,C:/K,\\\\node7\\c$\\K", "Not a Windows or Linux node: %s"},
      {"Node 10.1.2.7:5001,node7,4,windows_nt,C:/K,\\\\node7\\c$\\K", nullptr},
      {"Node 10.1.2.7,node7,4,Windows_NT,C:/K,\\\\node7\\c$\\K", "Port number is missing: 10.1.2.7  (0x80070057)"},
      {"Node ,node7,1,Windows_NT,C:/K,\\\\node7\\c$\\K", "Port number is missing:   (0x80070057)"},
      {"Node 10.1.2.7:5001,node7,4x,Windows_NT,C:/K,\\\\node7\\c$\\K", "CPU count not a number: %s"},
      {"Node 10.1.2.7:5001,node7,65536,Windows_NT,C:/K,\\\\node7\\c$\\K", "CPU count not a number: %s"},
      {"Node 10.1.2.7:5001,node7,0,Windows_NT,C:/K,\\\\node7\\c$\\K", nullptr},
      {"Node " + good + ",extra", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    m_log.clear();
    m_boxes.clear();
    // The tested line gets blanks around it and a carriage return, yet the log shows it without
    // them, so the reader trims first. The good line behind it shows that reading goes on after a
    // refusal.
    const std::u16string path = file("# first\n  " + c.line + " \r\n" + kPartLine + "\n");
    const bool result = read(path);
    if (c.logged == nullptr) {
      EXPECT_TRUE(result);
      // The accepted lines have the same address, port and host as the good line after them, and
      // both are kept: the reader does not drop duplicates.
      EXPECT_EQ(m_nodes.size(), 2u);
      EXPECT_TRUE(m_boxes.empty());
      continue;
    }
    EXPECT_FALSE(result);
    ASSERT_EQ(m_nodes.size(), 1u);  // the other line's node stays
    EXPECT_EQ(m_nodes[0].hostName, u"node7");
    std::string expected = "ReadNodes:  " + std::string(c.logged);
    if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, c.line);
    EXPECT_TRUE(logged(expected)) << (m_log.empty() ? "" : m_log.front());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, u"One or more lines of unreadable node list data were skipped in: " + path);
    EXPECT_EQ(m_boxes[0].caption, u"Warning");
    EXPECT_EQ(m_boxes[0].flags, msiu::MB_ICONWARNING);
    EXPECT_EQ(m_boxes[0].owner, nullptr);
  }
}

TEST_F(NodeListFile, CommentsAloneReadAsAnEmptyListAndAnUnreadableFileIsABox) {
  EXPECT_TRUE(read(file("# nodes\n\n   \n#Node 1.2.3.4:5,a,1,Windows_NT,C:,\\\\a\\b\n")));
  EXPECT_TRUE(m_nodes.empty());
  EXPECT_TRUE(m_boxes.empty());

  // Leftover nodes are put in first, to show that the list is emptied even when the file cannot be
  // opened.
  m_nodes.resize(2);
  const std::u16string missing = Utf16((m_dir.path() / "none.txt").string());
  EXPECT_FALSE(read(missing));
  EXPECT_TRUE(m_nodes.empty());
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, u"Can't open node list for reading: " + missing);
  EXPECT_EQ(m_boxes[0].caption, u"Warning");

  // A folder is refused at the open.
  m_boxes.clear();
  // Under Linux a plain open of a folder for reading can succeed and only the read fails, so a
  // folder could pass as an empty list if the open were the only thing looked at.
  const std::u16string folder = Utf16(m_dir.path().string());
  EXPECT_FALSE(read(folder));
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, u"Can't open node list for reading: " + folder);
}

}  // namespace
}  // namespace korvexca
