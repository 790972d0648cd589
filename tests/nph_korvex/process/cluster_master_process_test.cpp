// The cluster master's own steps: the sub-cluster, the node slots, job
// control passed on to the nodes, and the node threads' watch.
#include "nph_korvex/process/cluster_master_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/process/process_doubles.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::FakeJobControl;
using test::TestProcess;

class CountingReporter : public CProgressReporterBase {
 public:
  void reportWaitingForSubCluster() override { ++waits; }
  void endLine() override { ++endLines; }
  int waits = 0;
  int endLines = 0;
};

// A master over a test process, its neighbours recorded instead of reached.
class MasterUnderTest : public ::testing::Test {
 protected:
  MasterUnderTest() : previous(control), master(previous, services(), 2) {
    master.setNeighbours({[this](int subCluster) { return runningJobs(subCluster); },
                          [this](const std::string& command) { commands.push_back(command); },
                          [](int) { return true; }});
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    saved = tessolin::clusterConfig().nodeCount;
  }
  ~MasterUnderTest() override {
    tessolin::errorReporter().setExitOnFatalEnabled(true);
    tessolin::clusterConfig().setDefaults();
  }
  ProcessServices services() {
    ProcessServices s;
    s.jobControl = &control;
    s.sleepMs = [this](int milliseconds) { sleeps.push_back(milliseconds); };
    s.applyPriority = [this](int level) {
      priorities.push_back(level);
      return true;
    };
    s.exit = [](int code) { throw test::ExitRequested{code}; };
    return s;
  }
  // Loads count nodes, each with the given thread count.
  static void loadNodes(const std::vector<int>& threads) {
    tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
    config.nodeCount = static_cast<int>(threads.size());
    for (std::size_t i = 0; i < threads.size(); ++i) {
      config.nodes[i + 1].threads = threads[i];
      config.nodes[i + 1].port = static_cast<std::uint16_t>(5101 + i);
    }
  }

  FakeJobControl control;
  TestProcess previous;
  CClusterMasterProcess master;
  std::function<int(int)> runningJobs = [](int) { return 0; };
  std::vector<std::string> commands;
  std::vector<int> sleeps;
  std::vector<int> priorities;
  int saved = 0;
};

TEST_F(MasterUnderTest, WaitsWithDotsUntilASubClusterIsFree) {
  tessolin::clusterConfig().subClusterThreads[0] = 0;
  tessolin::clusterConfig().subClusterThreads[3] = 4;
  int looks = 0;
  runningJobs = [&](int subCluster) {
    EXPECT_EQ(subCluster, 3);
    return ++looks < 4 ? 1 : 0;
  };
  CountingReporter reporter;
  master.waitForSubCluster(reporter);
  EXPECT_EQ(master.subCluster(), 3);
  EXPECT_EQ(reporter.waits, 3);
  EXPECT_EQ(reporter.endLines, 1);
  EXPECT_EQ(sleeps, (std::vector<int>{50, 50, 50}));
}

TEST_F(MasterUnderTest, APresetSubClusterSkipsTheControlFile) {
  runningJobs = [](int) -> int { ADD_FAILURE() << "control file read"; return 0; };
  master.setSubCluster(7);
  CountingReporter reporter;
  master.waitForSubCluster(reporter);
  EXPECT_EQ(master.subCluster(), 7);
  EXPECT_EQ(reporter.waits, 0);
}

TEST_F(MasterUnderTest, AControlFileErrorEndsTheWaitWithoutASubCluster) {
  tessolin::clusterConfig().subClusterThreads[0] = 2;
  runningJobs = [](int) -> int {
    throw tessolin::CControlFileError(311, 1, "control", "cannot map", false);
  };
  CountingReporter reporter;
  master.waitForSubCluster(reporter);
  EXPECT_EQ(master.subCluster(), -1);
  EXPECT_EQ(reporter.endLines, 1);
}

TEST_F(MasterUnderTest, ANodeStandsInTheQuerySlotsOncePerThread) {
  loadNodes({1, 3, 2});
  ASSERT_TRUE(master.loadSubClusterNodes());
  EXPECT_EQ(master.nodeQuerySlots(), (std::vector<int>{0, 1, 1, 1, 2, 2}));
}

TEST(MasterNodeThreads, ReachTheLastNodeHoldingSequences) {
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({10, 0, 7, 0}), 3);
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({0, 0}), 0);
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({}), 0);
}

TEST(MasterNodeFiles, NodeResultFilesCarryTheNodeInThreeDigits) {
  EXPECT_EQ(nodeResultFileName("../data/20261214/F000123.dat", 0),
            "../data/20261214/F000123.dat.000");
  EXPECT_EQ(nodeResultFileName("F.dat", 12), "F.dat.012");
}

TEST_F(MasterUnderTest, PauseAndResumeReachTheNodesOnce) {
  master.resumeJob();
  master.pauseJob();
  master.pauseJob();
  master.resumeJob();
  master.resumeJob();
  EXPECT_EQ(commands, (std::vector<std::string>{"PAUSEJOB 77", "RESUMEJOB 77"}));
}

TEST_F(MasterUnderTest, APriorityBeforeEveryNodeSearchesChangesOnlyTheMaster) {
  control.priority = 2;
  EXPECT_EQ(master.setPriority(0), 2);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(priorities, std::vector<int>{2});
}

TEST_F(MasterUnderTest, ThreadsNeverExceedTheLoadedNodes) {
  loadNodes({1, 1});
  std::atomic<int> sessions{0};
  EXPECT_TRUE(master.runNodeThreads(5, [&](int, NodeThreadState& state) {
    ++sessions;
    state.status = NodeThreadState::kFinished;
  }));
  EXPECT_EQ(sessions.load(), 2);
}

TEST_F(MasterUnderTest, PrioritiesReachSearchingNodesAndKillReachesEveryNode) {
  loadNodes({1, 1});
  std::atomic<bool> release{false};
  control.priority = 1;
  std::vector<std::string> seen;
  std::vector<int> masterPriorities;
  EXPECT_TRUE(master.runNodeThreads(2, [&](int node, NodeThreadState& state) {
    state.status = NodeThreadState::kSearching;
    if (node == 0) {
      while (!master.allNodesSearching()) std::this_thread::yield();
      master.setPriority(0);
      master.killJob(0);
      release = true;
    }
    while (!release) std::this_thread::yield();
    state.status = NodeThreadState::kFinished;
  }));
  EXPECT_EQ(commands, (std::vector<std::string>{"SETPRIORITY 77 1", "KILLJOB 77"}));
}

TEST_F(MasterUnderTest, AFailedNodeStopsTheOthersAndEndsTheSearch) {
  loadNodes({1, 1, 1});
  std::strcpy(tessolin::clusterConfig().nodes[2].address, "127.0.0.1");
  std::atomic<int> stopped{0};
  EXPECT_FALSE(master.runNodeThreads(3, [&](int node, NodeThreadState& state) {
    state.status = NodeThreadState::kSearching;
    if (node == 1) {
      state.failed = true;
      return;
    }
    while (!master.sessionsToStop()) std::this_thread::yield();
    ++stopped;
    state.status = NodeThreadState::kAborted;
  }));
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_EQ(commands, std::vector<std::string>{"KILLJOB 77"});
}

}  // namespace
}  // namespace korvex
