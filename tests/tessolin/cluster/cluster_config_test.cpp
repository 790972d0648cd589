/*
 * Checks how a CLUSTER_CONFIG record gets its contents: built-in defaults, then fillFromConfig
 * with a parsed Cluster section and iam.dat, then loadNodes with the node list. Tests that depend
 * on those files run their checks in a sandbox's child process, and the parent judges the child by
 * its exit code and the logs. Input files must be in the sandbox before its run starts. Entry 0 of
 * nodes is filled from the section, and loaded nodes begin at entry 1.
 */
#include "tessolin/cluster/cluster_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

// Handed to fillFromConfig and expected back as the thread count of sub-cluster 0, while
// sub-cluster 3 has a count of 6 of its own.
constexpr int kPlaceholderThreads = 12;

std::string fixturePath() {
  return korvex::test::testDataPath("tessolin/records_korvex.dat").string();
}

// A record filled from the fixture's Cluster section, in the working
// directory of the calling child.
std::unique_ptr<CLUSTER_CONFIG> filledRecord() {
  kx_datfile datFile(fixturePath().c_str(), 0);
  EXPECT_TRUE(datFile.isOk()) << datFile.lastText();
  auto record = std::make_unique<CLUSTER_CONFIG>();
  record->fillFromConfig(*datFile.getClusterParams(), kPlaceholderThreads);
  return record;
}

// One line of the node list. Splitting i by 250 keeps each part of the address in range: 1023
// gives 10.1.4.23. The loading tests expect state 4 to be taken and state 0 to be passed over.
std::string nodeLine(int i, int subCluster, int state, int threads) {
  return "Node 10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":5001,node" +
         std::to_string(i) + " 2 Linux /home/k /srv/m " + std::to_string(subCluster) + " -1 " +
         std::to_string(state) + " " + std::to_string(threads) + "\n";
}

TEST(ClusterConfig, DefaultsBeforeAnythingIsRead) {
  const auto record = std::make_unique<CLUSTER_CONFIG>();
  EXPECT_EQ(record->enabled, 0);
  EXPECT_EQ(record->role, CLUSTER_CONFIG::kRoleUnknown);
  EXPECT_EQ(record->nodeCount, 0);
  EXPECT_STREQ(record->nodes[0].address, "127.0.0.1");
  // Index kMaxNodes is valid: with entry 0 kept apart, the array needs one entry more than the
  // largest node count.
  EXPECT_STREQ(record->nodes[CLUSTER_CONFIG::kMaxNodes].hostName, "localhost");
  EXPECT_EQ(record->ipcTimeout, 10);
  EXPECT_STREQ(record->ipcLogFile, "../logs/IPC.log");
  EXPECT_EQ(record->secsToWaitForNodeAtStartup, 60);
  EXPECT_EQ(record->defaultNodeOS, 1);
  EXPECT_EQ(record->defaultPort, 5001);
  EXPECT_STREQ(record->defaultNodeHomeDir, "/KorvexNode");
  EXPECT_EQ(record->checkNodesAliveFreq, 30);
  EXPECT_STREQ(record->nodeListPath, "../config/nodelist.txt");
  EXPECT_EQ(record->numberOfSubClusters, 1);
  EXPECT_EQ(record->getSubClusterThreads(0), 0);
  // Both calls must return the same object, which the process shares.
  EXPECT_EQ(&clusterConfig(), &clusterConfig());
  EXPECT_EQ(clusterConfig().role, CLUSTER_CONFIG::kRoleUnknown);
}

TEST(ClusterConfig, FilledFromKorvexDat) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    const auto record = filledRecord();
    EXPECT_EQ(record->enabled, 1);
    // The address is held as a decimal number in text: 127 * 2^24 + 1 = 2130706433, which is
    // 127.0.0.1.
    EXPECT_STREQ(record->nodes[0].address, "2130706433");
    EXPECT_STREQ(record->nodes[0].hostName, "master1");
    EXPECT_EQ(record->nodes[0].port, 5002);
    EXPECT_EQ(record->nodes[0].processors, 0);
    EXPECT_EQ(record->ipcTimeout, 30);
    EXPECT_EQ(record->ipcLogging, 1);
    EXPECT_STREQ(record->ipcLogFile, "../logs/ipc.log");
    EXPECT_EQ(record->secsToWaitForNodeAtStartup, 120);
    EXPECT_EQ(record->defaultNodeOS, 2);
    EXPECT_EQ(record->defaultPort, 5003);
    EXPECT_STREQ(record->defaultNodeHomeDir, "/usr/local/korvexnode");
    EXPECT_STREQ(record->defaultNodeHomeDirFromMaster, "/srv/<host_name>");
    EXPECT_STREQ(record->nodeSequenceDatabaseDir, "/data/sequence");
    EXPECT_EQ(record->checkNodesAliveFreq, 60);
    EXPECT_STREQ(record->korvexNodeScript, "../bin/korvexnode.pl");
    EXPECT_STREQ(record->korvexNodeRebootScript, "../bin/rebootnode.pl");
    EXPECT_STREQ(record->nodeListPath, "../config/nodelist.txt");
    EXPECT_EQ(record->currentSubCluster, 0);
    // Sub-clusters 0 and 3: two lines, and 3 keeps its threads although it
    // is not below the number of lines.
    EXPECT_EQ(record->numberOfSubClusters, 2);
    EXPECT_EQ(record->getSubClusterThreads(0), kPlaceholderThreads);
    EXPECT_EQ(record->getSubClusterThreads(3), 6);
    EXPECT_EQ(record->getSubClusterThreads(1), 0);
    // Numbers outside 0 to kMaxSubClusters - 1 give 0, just like a sub-cluster that has no line.
    EXPECT_EQ(record->getSubClusterThreads(-1), 0);
    EXPECT_EQ(record->getSubClusterThreads(CLUSTER_CONFIG::kMaxSubClusters), 0);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(ClusterConfig, LongTextsAreCutToTheirFields) {
  kx_clusterparams section;
  section.setKorvexNodeScript(std::string(400, 's'));
  section.getMasterComputer().setHostName(std::string(150, 'h'));
  const auto record = std::make_unique<CLUSTER_CONFIG>();
  record->fillFromConfig(section);
  // 255 and 99 characters remain, which with the closing NUL make 256 and 100 bytes.
  EXPECT_EQ(std::string(record->korvexNodeScript), std::string(255, 's'));
  EXPECT_EQ(std::string(record->nodes[0].hostName), std::string(99, 'h'));
}

TEST(ClusterConfig, RoleComesFromIamDat) {
  // Only -1 and 0 are taken from the file. No file, an empty one, plain text and the number 1 all
  // end as -2.
  const struct {
    const char* contents;  // null: no file
    int role;
  } kCases[] = {
      {nullptr, -2}, {"-1\n", -1}, {"0", 0}, {"1\n", -2}, {"", -2}, {"node\n", -2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.contents != nullptr ? c.contents : "(no file)");
    // A new sandbox for each case, so that none finds the iam.dat of another.
    korvex::test::EngineSandbox sandbox;
    if (c.contents != nullptr) korvex::test::writeFile(sandbox.config() / "iam.dat", c.contents);
    const auto outcome = sandbox.run([&] { EXPECT_EQ(filledRecord()->role, c.role); });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  }
}

TEST(ClusterConfig, LoadsTheReadyNodesOfOneSubCluster) {
  korvex::test::EngineSandbox sandbox;
  // For sub-cluster 3, node1 is taken (state 4), node2 is passed over (state 0), node3 belongs to
  // sub-cluster 0, and plain is taken: 8 + 4 = 12 threads. The line of plain leaves out its thread
  // count, and its ",," marks a directory left empty.
  korvex::test::writeFile(sandbox.config() / "nodelist.txt",
                          nodeLine(1, 3, 4, 8) + nodeLine(2, 3, 0, 8) + nodeLine(3, 0, 4, 8) +
                              "Node 10.2.0.1:5001,plain 4 Linux /home/k,, 3 -1 4\n");
  const auto outcome = sandbox.run([] {
    const auto record = filledRecord();
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    ASSERT_TRUE(record->loadNodes(3, mutex));
    EXPECT_EQ(record->currentSubCluster, 3);
    ASSERT_EQ(record->nodeCount, 2);
    EXPECT_EQ(record->totalThreads, 12);
    EXPECT_STREQ(record->nodes[1].hostName, "node1");
    EXPECT_EQ(record->nodes[1].threads, 8);
    EXPECT_STREQ(record->nodes[2].hostName, "plain");
    EXPECT_EQ(record->nodes[2].threads, 4);
    // The Cluster section's default, with the host name in its placeholder.
    EXPECT_STREQ(record->nodes[2].homeDirFromMaster, "/srv/plain");
    EXPECT_STREQ(record->nodes[3].address, "127.0.0.1");

    // A second load replaces the nodes of the first and does not add to them.
    ASSERT_TRUE(record->loadNodes(0, mutex));
    EXPECT_EQ(record->nodeCount, 1);
    EXPECT_STREQ(record->nodes[1].hostName, "node3");

    // With the cluster switched off, loading succeeds and leaves no nodes, although the list has
    // some for sub-cluster 3.
    record->enabled = 0;
    ASSERT_TRUE(record->loadNodes(3, mutex));
    EXPECT_EQ(record->nodeCount, 0);
    EXPECT_EQ(record->totalThreads, 0);
    kx_closeHandle(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(ClusterConfig, AnUnreadableNodeListFailsTheLoad) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    const auto record = filledRecord();
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    // This test writes no nodelist.txt, so there is nothing to load from.
    EXPECT_FALSE(record->loadNodes(0, mutex));
    EXPECT_EQ(record->nodeCount, 0);
    kx_closeHandle(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(298), 1);
}

TEST(ClusterConfig, LoadingStopsAt1024NodesWithAMessageForEachOneLeft) {
  korvex::test::EngineSandbox sandbox;
  const int extra = 3;
  std::string list;
  for (int i = 0; i < CLUSTER_CONFIG::kMaxNodes + extra; ++i) list += nodeLine(i, 5, 4, 2);
  korvex::test::writeFile(sandbox.config() / "nodelist.txt", list);
  const auto outcome = sandbox.run([] {
    const auto record = filledRecord();
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    ASSERT_TRUE(record->loadNodes(5, mutex));
    EXPECT_EQ(record->nodeCount, CLUSTER_CONFIG::kMaxNodes);
    EXPECT_EQ(record->totalThreads, 2 * CLUSTER_CONFIG::kMaxNodes);
    // Names count from 0 and entries from 1, so entry 1024 holds node1023. Lines node1024 to
    // node1026 are left out, with one message 341 each.
    EXPECT_STREQ(record->nodes[CLUSTER_CONFIG::kMaxNodes].hostName, "node1023");
    kx_closeHandle(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(341), extra);
  EXPECT_NE(
      sandbox.errorLog().find("Too many nodes in sub cluster 5. Setting number of nodes to 1024"),
      std::string::npos);
}

}  // namespace
}  // namespace tessolin
