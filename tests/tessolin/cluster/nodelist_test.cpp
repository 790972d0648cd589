/*
 * Writes node lists as text files, has kx_nodelist read them in a sandbox child, and compares what
 * came back. Text goes through readText to readPath, where the child turns the nodes into lines
 * with describe and saves them, and the parent splits them into a ListOutcome. Tests then compare
 * those lines and count numbered messages in the sandbox's error log, so several reads in one
 * sandbox add up. Further tests rewrite a list while it is being read, check that file permissions
 * are kept and reset a node.
 */
#include "tessolin/cluster/nodelist.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

constexpr int kDefaultOS = 2;
constexpr const char* kDefaultHome = "/KorvexNode/";

// A node in one line: address:port host, processors, OS (with "*" when
// defaulted), threads, sub-cluster, reserved, state, home directory (with
// "*" when defaulted) and home directory from master (with "*" when
// derived).
std::string describe(const CLUSTER_NODE& node) {
  return std::string(node.address) + ":" + std::to_string(node.port) + " " + node.hostName + " p" +
         std::to_string(node.processors) + " os" + std::to_string(node.os) +
         (node.osDefaulted ? "*" : "") + " t" + std::to_string(node.threads) + " sub" +
         std::to_string(node.subCluster) + " res" + std::to_string(node.reserved) + " st" +
         std::to_string(node.state) + " " + node.homeDir + (node.homeDirDefaulted ? "*" : "") +
         " " + node.homeDirFromMaster + (node.homeDirFromMasterDerived ? "*" : "");
}

struct ListOutcome {
  bool ok = false;
  std::vector<std::string> nodes;
  // Also the value for a list that has no node line, so -1 alone does not mean a failed read; ok
  // tells that.
  std::int64_t firstEntryOffset = -1;
};

// Reads the list at path in a child of the sandbox; the messages go to the
// sandbox's error log.
ListOutcome readPath(const korvex::test::EngineSandbox& sandbox, const std::string& path,
                     const char* homeFromMaster = "") {
  ListOutcome result;
  // The body runs in a child process, so anything it stored in result would be lost with it; the
  // file carries the outcome back.
  const std::string resultPath = (sandbox.root() / "result.txt").string();
  const auto outcome = sandbox.run([&] {
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    const kx_nodelist list(path.c_str(), true, kDefaultHome, homeFromMaster, kDefaultOS, mutex);
    std::string lines = list.isOk() ? "ok\n" : "failed\n";
    lines += std::to_string(list.getFirstEntryOffset()) + "\n";
    for (int i = 0; i < list.getNumberOfNodes(); ++i) lines += describe(*list.getNode(i)) + "\n";
    EXPECT_EQ(list.getNode(list.getNumberOfNodes()), nullptr);
    korvex::test::writeFile(resultPath, lines);
    kx_closeHandle(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string lines = korvex::test::readFile(resultPath);
  std::vector<std::string> all;
  std::size_t start = 0;
  for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    all.push_back(lines.substr(start, end - start));
  }
  // The status and the offset come first; without both, the defaults stand and the read counts as
  // failed.
  if (all.size() < 2) return result;
  result.ok = all[0] == "ok";
  result.firstEntryOffset = std::stoll(all[1]);
  result.nodes.assign(all.begin() + 2, all.end());
  return result;
}

// Reads text as the sandbox's node list.
ListOutcome readText(const korvex::test::EngineSandbox& sandbox, const std::string& text,
                     const char* homeFromMaster = "") {
  const std::string path = (sandbox.config() / "nodelist.txt").string();
  korvex::test::writeFile(path, text);
  return readPath(sandbox, path, homeFromMaster);
}

class NodeListTest : public ::testing::Test {
 protected:
  ListOutcome read(const std::string& text, const char* homeFromMaster = "") {
    return readText(m_sandbox, text, homeFromMaster);
  }

  korvex::test::EngineSandbox m_sandbox;
};

TEST_F(NodeListTest, ReadsEveryFieldAndItsDefault) {
  // The word before the address matches in either case, but the OS does not: linux falls back to
  // the default 2, marked with a star. In the gamma line the four empty fields after the OS are
  // both directories, sub-cluster and reserved, so the 4 lands in state, and the missing threads
  // take the processor count, 3.
  const ListOutcome list = read(
      "# cluster nodes\r\n"
      "\t \x1a\r\n"
      "node 10.0.0.1:5001,alpha 4\n"
      "Node 10.0.0.2:5002, beta, 2, Linux, C:\\korvex\\ \\\\beta\\share, 2, -1, 4, 8\n"
      "Node 10.0.0.3:5003,gamma 3,Windows_NT,,,,,4\n"
      "Node \t10.0.0.4:5004 ignored words, delta,, 1 linux /home/x/ /srv/y/ 7 9 4\n\r"
      "NodeList 10.0.0.9:5001,other 1\n"
      "#Node 10.0.0.8:5001,commented 1\n"
      "Node 10.0.0.5:70000,too_big_port 1\n");
  EXPECT_TRUE(list.ok);
  // 17 bytes of comment line plus 5 for the tab, blank, \x1a and line end put the first node line
  // at offset 22.
  EXPECT_EQ(list.firstEntryOffset, 22);
  const std::vector<std::string> expected = {
      "10.0.0.1:5001 alpha p4 os2* t4 sub-1 res-1 st0 /KorvexNode* ",
      "10.0.0.2:5002 beta p2 os2 t8 sub2 res-1 st4 C:\\korvex \\\\beta\\share",
      "10.0.0.3:5003 gamma p3 os1 t3 sub-1 res-1 st4 /KorvexNode* ",
      "10.0.0.4:5004 delta p1 os2* t1 sub7 res9 st4 /home/x /srv/y",
  };
  EXPECT_EQ(list.nodes, expected);
  EXPECT_EQ(m_sandbox.timesLogged(206), 1);
  EXPECT_NE(m_sandbox.errorLog().find("Cluster section: Node 10.0.0.5:70000"), std::string::npos);
}

TEST_F(NodeListTest, MalformedLinesCostOnlyThemselves) {
  const std::string twentyCharacters = "10.100.100.100.10000";
  const struct {
    const char* why;
    std::string line;
    int message;
  } kCases[] = {
      {"blank instead of the colon", "Node 10.0.0.1 5001,host 4", 206},
      {"no comma after the port", "Node 10.0.0.1:5001 host 4", 206},
      {"nothing after the host name", "Node 10.0.0.1:5001,host", 206},
      {"nothing after the separators", "Node 10.0.0.1:5001,host ,\t", 206},
      {"no processors", "Node 10.0.0.1:5001,host Linux", 206},
      {"processors 0", "Node 10.0.0.1:5001,host 0", 206},
      {"empty address", "Node :5001,host 2", 206},
      {"address of 20 characters", "Node " + twentyCharacters + ":5001,host 2", 206},
      {"port beyond 16 bits", "Node 10.0.0.1:65536,host 2", 206},
      {"repeated address and port", "Node 10.0.0.7:5001,again 2", 347},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    korvex::test::EngineSandbox sandbox;
    // The bad line sits between two good ones, so losing either neighbour shows. In the duplicate
    // case it repeats the first line's address and port, and the earlier entry wins.
    const ListOutcome list = readText(
        sandbox, "Node 10.0.0.7:5001,first 1\n" + c.line + "\nNode 10.0.0.7:5002,second 1\n");
    EXPECT_TRUE(list.ok);
    ASSERT_EQ(list.nodes.size(), 2u);
    EXPECT_EQ(list.nodes[0].substr(0, 20), "10.0.0.7:5001 first ");
    EXPECT_EQ(list.nodes[1].substr(0, 21), "10.0.0.7:5002 second ");
    EXPECT_EQ(sandbox.timesLogged(c.message), 1) << sandbox.errorLog();
  }
}

TEST_F(NodeListTest, AnAddressOf19CharactersFits) {
  const ListOutcome list = read("Node 10.100.100.100.100:5001,host 2\n");
  ASSERT_EQ(list.nodes.size(), 1u);
  EXPECT_EQ(list.nodes[0].substr(0, 28), "10.100.100.100.100:5001 host");
}

TEST_F(NodeListTest, HostNamesFillThePlaceholderOfTheDerivedDirectory) {
  // The first node's template becomes \\alpha\korvex, without the trailing backslash. The second
  // has an empty host name between its commas, so there is nothing to fill in: its directory stays
  // empty and message 325 is logged. The third names its own directory, which is used instead of
  // the template and has no star.
  const ListOutcome list = read(
      "Node 10.0.0.1:5001,alpha 2\n"
      "Node 10.0.0.2:5001,,2\n"
      "Node 10.0.0.3:5001,gamma 2 Linux /h \\\\given\\dir\\\n",
      "\\\\<host_name>\\korvex\\");
  const std::vector<std::string> expected = {
      "10.0.0.1:5001 alpha p2 os2* t2 sub-1 res-1 st0 /KorvexNode* \\\\alpha\\korvex*",
      "10.0.0.2:5001  p2 os2* t2 sub-1 res-1 st0 /KorvexNode* ",
      "10.0.0.3:5001 gamma p2 os2 t2 sub-1 res-1 st0 /h \\\\given\\dir",
  };
  EXPECT_EQ(list.nodes, expected);
  EXPECT_EQ(m_sandbox.timesLogged(325), 1);
  EXPECT_NE(m_sandbox.errorLog().find("for cluster at address 10.0.0.2"), std::string::npos);
}

TEST_F(NodeListTest, NodesWithoutAnOSBecomeWindowsWithOneMessage) {
  // Unknown_OS is not treated like an unmatched word, which would take the default 2 that readPath
  // passes; both nodes end as 1, the value Windows_NT gives. The single message names alpha, the
  // first of them.
  const ListOutcome list = read(
      "Node 10.0.0.1:5001,alpha 2 Unknown_OS\n"
      "Node 10.0.0.2:5001,beta 2 Unknown_OS\n");
  ASSERT_EQ(list.nodes.size(), 2u);
  EXPECT_NE(list.nodes[0].find(" os1 "), std::string::npos);
  EXPECT_NE(list.nodes[1].find(" os1 "), std::string::npos);
  EXPECT_EQ(m_sandbox.timesLogged(324), 1);
  EXPECT_NE(m_sandbox.errorLog().find("No OS set for cluster node alpha"), std::string::npos);
}

TEST_F(NodeListTest, NodeLinesBeyondTheTableAreRefused) {
  std::string text;
  for (int i = 0; i < kx_nodelist::kMaxNodes + 2; ++i) {
    // Spreading i over two address parts keeps the addresses different; a repeat would be refused
    // as a duplicate (message 347) and not for lack of room.
    text += "Node 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":5001,h 1\n";
  }
  const ListOutcome list = read(text);
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.nodes.size(), static_cast<std::size_t>(kx_nodelist::kMaxNodes));
  EXPECT_EQ(m_sandbox.timesLogged(206), 2);
}

TEST_F(NodeListTest, AnEmptyOrMissingFileIsAFailure) {
  ListOutcome list = read("");
  EXPECT_FALSE(list.ok);
  EXPECT_TRUE(list.nodes.empty());
  EXPECT_EQ(m_sandbox.timesLogged(298), 1);

  // The sandbox is the same as for the empty file, so the count of message 298 goes on to 2. Error
  // 2 is ENOENT.
  list = readPath(m_sandbox, (m_sandbox.config() / "missing.txt").string());
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(m_sandbox.timesLogged(298), 2);
  EXPECT_NE(m_sandbox.errorLog().find("Error 2 trying to open file"), std::string::npos);

  list = read("# only a comment\n\n");
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.firstEntryOffset, -1);
}

TEST_F(NodeListTest, AnEmptyPortTakesTheDefault) {
  const ListOutcome list = read("Node 10.0.0.1:,host 2\nNode 10.0.0.2:7000,other 1\n");
  ASSERT_EQ(list.nodes.size(), 2u);
  EXPECT_EQ(list.nodes[0].substr(0, 19), "10.0.0.1:5001 host ");
  EXPECT_EQ(list.nodes[1].substr(0, 20), "10.0.0.2:7000 other ");
}

// count node lines, the last one naming the count, so that a list cut
// anywhere shows.
std::string listOf(int count) {
  std::string text = "# " + std::to_string(count) + " nodes\n";
  for (int i = 0; i < count; ++i) {
    text += "Node 10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + ":5001,node" + std::to_string(i) + " 2 Linux\n";
  }
  return text;
}

// A second process rewrites the list in place over and over while this one
// reads it: every read gives one whole list or the other.
TEST_F(NodeListTest, AReaderNeverSeesAListHalfWritten) {
  const std::string path = (m_sandbox.config() / "nodelist.txt").string();
  const auto outcome = m_sandbox.run([&] {
    constexpr int kSmall = 400;
    constexpr int kLarge = 1200;
    constexpr int kRewrites = 40;
    const std::string small = listOf(kSmall);
    const std::string large = listOf(kLarge);
    ASSERT_TRUE(kx_nodelist::writeFile(path.c_str(), small));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Even rounds write the large list and odd ones the small one, so the size changes on every
      // rewrite. The child leaves by _exit, which skips the exit handlers and buffered output it
      // inherited from the process that forked it.
      bool ok = true;
      for (int i = 0; i < kRewrites && ok; ++i) {
        ok = kx_nodelist::writeFile(path.c_str(), i % 2 == 0 ? large : small);
      }
      ::_exit(ok ? 0 : 1);
    }
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    int reads = 0;
    int status = 0;
    bool writing = true;
    // At least 10 reads happen even when the writer is done early.
    while (writing || reads < 10) {
      // waitpid gives 0 while the writer runs and its id once it has ended, which fills status.
      // Later calls give -1 because the child is already reaped, so writing stays false.
      writing = ::waitpid(writer, &status, WNOHANG) == 0;
      const kx_nodelist list(path.c_str(), true, "", "", 2, mutex);
      ++reads;
      ASSERT_TRUE(list.isOk()) << "read " << reads;
      // The count alone could hide damaged lines, so the last host name must fit it too: 1200
      // nodes must end with node1199.
      const int count = list.getNumberOfNodes();
      ASSERT_TRUE(count == kSmall || count == kLarge) << count << " nodes in read " << reads;
      EXPECT_EQ(std::string(list.getNode(count - 1)->hostName), "node" + std::to_string(count - 1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    kx_closeHandle(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.errorLog(), "");
}

TEST_F(NodeListTest, WritingKeepsTheFilesPermissions) {
  const std::filesystem::path path = m_sandbox.config() / "nodelist.txt";
  // Five lines are replaced by one, so comparing the whole content also shows that no tail of the
  // longer list is left.
  korvex::test::writeFile(path, listOf(5));
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  const auto outcome = m_sandbox.run(
      [&] { EXPECT_TRUE(kx_nodelist::writeFile(path.c_str(), "Node 10.0.0.1:5001,only 1\n")); });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(korvex::test::readFile(path), "Node 10.0.0.1:5001,only 1\n");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
}

TEST(ClusterNode, ResetGivesTheLocalComputer) {
  CLUSTER_NODE node;
  // Two fields are changed first, so that the result shows the reset clearing them. The OS ends as
  // 0 here; the default OS applies only when a list is read.
  node.state = 4;
  node.homeDir[0] = 'x';
  resetClusterNode(node);
  EXPECT_EQ(describe(node), "127.0.0.1:0 localhost p0 os0 t0 sub0 res0 st0  ");
}

}  // namespace
}  // namespace tessolin
