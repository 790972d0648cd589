// The cluster master's own steps: the sub-cluster, the node slots, job
// control passed on to the nodes, and the node threads' watch.
#include "nph_korvex/process/cluster_master_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/process_doubles.h"
#include "platform/socket.h"
#include "support/scripted_master.h"
#include "support/temp_dir.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::FakeJobControl;
using test::TestProcess;

// Counts the calls in place of printing, so a test can compare the number of waiting dots and line
// ends with the number of looks at the control file.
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
  // The members are built in declaration order: control, the previous process, then the master
  // that takes over from it. The neighbours are set in the body, when the recording members their
  // callbacks use exist too.
  MasterUnderTest() : previous(control), master(previous, services(), 2) {
    // The callback goes through the runningJobs member at each call, so a test can replace that
    // function after the master was built.
    master.setNeighbours({[this](int subCluster) { return runningJobs(subCluster); },
                          [this](const std::string& command, const std::set<int>& leftOut) {
                            const std::lock_guard<std::mutex> lock(recording);
                            commands.push_back(command);
                            leftOutSlots.push_back(leftOut);
                          },
                          [](int) { return true; }});
    // With exit on fatal errors left on, a fatal report would end the whole test program. The
    // destructor turns it back on and resets the cluster configuration, both of which are shared
    // by every test in the process.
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
    // The wait is only recorded, so tests of waiting loops take no real time and can check the
    // lengths asked for. The lock is needed because node threads may call this as well.
    s.sleepMs = [this](int milliseconds) {
      const std::lock_guard<std::mutex> lock(recording);
      sleeps.push_back(milliseconds);
    };
    s.applyPriority = [this](int level) {
      const std::lock_guard<std::mutex> lock(recording);
      priorities.push_back(level);
      return true;
    };
    // Throws in place of ending the process, so an exit the master asks for reaches the test as an
    // exception carrying its code.
    s.exit = [](int code) { throw test::ExitRequested{code}; };
    return s;
  }
  // Loads count nodes, each with the given thread count.
  static void loadNodes(const std::vector<int>& threads) {
    tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
    config.nodeCount = static_cast<int>(threads.size());
    for (std::size_t i = 0; i < threads.size(); ++i) {
      // The configuration's node table is filled from slot 1, while node threads count from 0.
      // Node 1 of a session is therefore table slot 2, with port 5102.
      config.nodes[i + 1].threads = threads[i];
      config.nodes[i + 1].port = static_cast<std::uint16_t>(5101 + i);
    }
  }

  FakeJobControl control;
  TestProcess previous;
  CClusterMasterProcess master;
  std::function<int(int)> runningJobs = [](int) { return 0; };
  // Node threads and the watch loop reach the neighbours at once.
  std::mutex recording;
  std::vector<std::string> commands;
  std::vector<std::set<int>> leftOutSlots;
  std::vector<int> sleeps;
  std::vector<int> priorities;
  int saved = 0;
};

// The sub-cluster is busy on looks 1 to 3 and free on the fourth. That makes three dots, three
// sleeps of 50 ms and one line end, with no sleep after the successful look.
TEST_F(MasterUnderTest, WaitsWithDotsUntilASubClusterIsFree) {
  // Sub-cluster 0 is given no threads, so it must be passed over without a look at its jobs. The
  // expectation in the callback fails the test if anything but 3 is asked about.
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
  // Being called at all is the failure here: with the sub-cluster already set, there is nothing to
  // ask the control file.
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
    // The error must be caught inside the wait. The master is then left with sub-cluster -1, and
    // the line of dots is still ended.
    throw tessolin::CControlFileError(311, 1, "control", "cannot map", false);
  };
  CountingReporter reporter;
  master.waitForSubCluster(reporter);
  EXPECT_EQ(master.subCluster(), -1);
  EXPECT_EQ(reporter.endLines, 1);
}

TEST_F(MasterUnderTest, ANodeStandsInTheQuerySlotsOncePerThread) {
  // Thread counts 1, 3 and 2 give six slots: node 0 once, node 1 three times, node 2 twice. The
  // slots hold node numbers from 0, not table slots.
  loadNodes({1, 3, 2});
  ASSERT_TRUE(master.loadSubClusterNodes());
  EXPECT_EQ(master.nodeQuerySlots(), (std::vector<int>{0, 1, 1, 1, 2, 2}));
}

TEST(MasterNodeThreads, ReachTheLastNodeHoldingSequences) {
  // The result is the last position with sequences plus one: the 7 stands at position 2, giving 3.
  // The empty node at position 1 still counts, since threads are numbered by node and cannot skip
  // one, while the trailing empty node is cut off.
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({10, 0, 7, 0}), 3);
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({0, 0}), 0);
  EXPECT_EQ(CClusterMasterProcess::threadsForNodeSequences({}), 0);
}

TEST(MasterNodeFiles, NodeResultFilesCarryTheNodeInThreeDigits) {
  EXPECT_EQ(nodeResultFileName("../data/20261214/F000123.dat", 0),
            "../data/20261214/F000123.dat.000");
  EXPECT_EQ(nodeResultFileName("F.dat", 12), "F.dat.012");
}

// The variables a node gets: only those set here, in their order, the
// content length as the length of the form the node receives.
TEST(MasterNodeEnvironment, AnUnsetVariableGivesNoLine) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : MasterNodeSession::kCgiVariables) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the variable is changed. Clearing every variable first keeps the surroundings of
    // the test run out of the result.
    const char* value = std::getenv(name);
    saved.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    ::unsetenv(name);
  }
  ::setenv("SERVER_SOFTWARE", "Apache", 1);
  ::setenv("CONTENT_LENGTH", "99999", 1);
  ::setenv("REQUEST_METHOD", "POST", 1);
  // The variables are put back before the result is checked, so a failed expectation leaves the
  // environment as it was. The 42 passed here must win over the 99999 set above, which described a
  // different form.
  const auto environment = nodeEnvironment(42);
  for (const Saved& variable : saved) {
    if (variable.value) {
      ::setenv(variable.name, variable.value->c_str(), 1);
    } else {
      ::unsetenv(variable.name);
    }
  }
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(environment, (std::vector<Pair>{{"CONTENT_LENGTH", "42"},
                                            {"REQUEST_METHOD", "POST"},
                                            {"SERVER_SOFTWARE", "Apache"}}));
}

TEST(MasterNodeForm, EachEntryIsAPartBetweenBoundaryLines) {
  // Each part opens with the boundary, and a blank line separates its header from the value. The
  // boundary after the last part ends in two extra dashes with no line break after it, and an
  // empty form consists of that closing line alone.
  EXPECT_EQ(formForNodes("--b", {{"DB", "SwissProt", false}, {"CLE", "Trypsin", false}}),
            "--b\nContent-Disposition: form-data; name=\"DB\"\n\nSwissProt\n--b"
            "\nContent-Disposition: form-data; name=\"CLE\"\n\nTrypsin\n--b--");
  EXPECT_EQ(formForNodes("--b", {}), "--b--");
}

// Five calls but only two commands: a resume without a pause before it, a second pause and a
// second resume all leave the state as it is and send nothing.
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
  // The level comes from job control and not from the argument: 0 goes in and 2 comes back. No
  // node is searching yet, so only the master's own priority changes.
  EXPECT_EQ(master.setPriority(0), 2);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(priorities, std::vector<int>{2});
}

TEST_F(MasterUnderTest, FewSequencesSwitchPercolatorOff) {
  const char* argv[1] = {"nph-korvex"};
  CExeDriver driver(1, argv);
  // The total has to be set first, because getNumberOfThreads() is the call that looks at it and
  // switches Percolator off, beside working out the thread count.
  master.setChunkEntryTotal(99);
  master.getNumberOfThreads(driver);
  EXPECT_TRUE(master.percolatorSwitchedOff());
}

TEST_F(MasterUnderTest, ThreadsNeverExceedTheLoadedNodes) {
  loadNodes({1, 1});
  std::atomic<int> sessions{0};
  // Five threads are asked for with two nodes loaded, so the session function must run twice. The
  // counter is atomic because the sessions run in parallel.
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
  // Node 0 gives the commands while the other node stays in its searching state. It waits until
  // all nodes search, since an earlier priority change would stay with the master. Both sessions
  // hold on until release is set, so neither can finish before the commands were sent.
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
  // Node 1 fails and returns with its status still at searching, so the failed flag alone has to
  // reveal it. The other two leave only when told to stop, and without that signal they would spin
  // for ever.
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
  // The failed node (table slot 2) is not waited for again: its closed
  // session ends its search.
  EXPECT_EQ(leftOutSlots, std::vector<std::set<int>>{{2}});
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A by-query session, first and last pass, against a scripted node on a
// loopback port.
class QuerySessionOnLoopback : public MasterUnderTest {
 protected:
  void SetUp() override {
    int error = 0;
    // The port goes in as 0 and is filled in by the call, so the plan can take it only afterwards.
    // Using a port chosen at run time avoids clashes with other programs.
    listener = platform::listenOnLoopback(port, error);
    ASSERT_GE(listener, 0);
    plan.job.identityLine = "KORVEX 0 28673 77";
    plan.job.job = 77;
    plan.job.form = "form";
    plan.node.port = port;
    std::strcpy(plan.node.address, "127.0.0.1");
    plan.databaseCount = 1;
    plan.localInputFile = (directory.path() / "F77.dat.inp.0").string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a session sends it. Its 8 bytes are what the script takes in as the input file's
    // block.
    std::ofstream(plan.localInputFile) << "queries\n";
    plan.remoteInputFile = "../data/F77.inp";
    plan.remoteResultsFile = "../data/F77.dat";
    plan.localResultsFile = (directory.path() / "F77.dat.000").string();
    plan.takeCounts = true;
  }
  void TearDown() override { platform::closeSocketDescriptor(listener); }
  // Accepts the session's connection and plays the script on it.
  void run(NodeThreadState& state) {
    // Accepting needs its own thread, since holdQuerySession() occupies this one while it connects
    // and talks. The acceptor is joined before the node because the node's script is started from
    // it.
    std::thread acceptor([&] {
      int error = 0;
      const int connection = platform::acceptConnection(listener, error);
      if (connection >= 0) node.start(connection);
    });
    tessolin::kx_socket socket;
    master.holdQuerySession(socket, 0, plan, state);
    acceptor.join();
    node.join();
  }
  // Queues the exchanges that open every first pass and returns the script, so a test can append
  // the answers for what comes next. Each block follows the acknowledgement of the command
  // announcing it, and its length must match the plan: 4 bytes for "form" and 8 for the input
  // file.
  test::ScriptedMaster& setUpScript() {
    return node.read().acknowledge()                      // identity
        .read().acknowledge()                             // JOBNUMBER
        .read().acknowledge()                             // ENVSTART
        .read().acknowledge()                             // ENVEND
        .read().acknowledge()                             // UPLOADSTART
        .read().acknowledge().receiveBlock(4)             // UPLOADFORM
        .read().acknowledge().receiveBlock(8)             // SEND_FILE_START
        .read().acknowledge()                             // SEND_FILE_END
        .read().acknowledge();                            // UPLOADEND
  }

  test::TempDir directory;
  std::uint16_t port = 0;
  int listener = -1;
  QuerySessionPlan plan;
  test::ScriptedMaster node;
};

// The answers after the setup are, in order, a running poll at 5 percent, a finished poll with 3
// sequences and 300 residues, the file's size and its 4 bytes, and an error count of 0. The last
// read takes the end line.
TEST_F(QuerySessionOnLoopback, RunsTheWholeSessionAndKeepsTheNodesFile) {
  const std::string ack = tessolin::kAcknowledgement;
  setUpScript()
      .read().send("OK 0 5.000000")
      .read().send("OK_FINISH  3 300 2 0")
      .read().send(ack + " 4")
      .read().sendBlock("data")
      .read().send(ack + " 0")
      .read();
  NodeThreadState state;
  run(state);
  EXPECT_EQ(state.status.load(), NodeThreadState::kFinished);
  EXPECT_FALSE(state.failed.load());
  // The finished answer carries counts and no percentage, so the progress stays at the 5 of the
  // poll before it.
  EXPECT_EQ(state.progress.load(), 5u);
  ASSERT_EQ(master.nodeDatabaseCounts().size(), 1u);
  EXPECT_EQ(master.nodeDatabaseCounts()[0].sequences, 3u);
  EXPECT_EQ(master.nodeDatabaseCounts()[0].residues, 300u);
  std::ifstream fetched(plan.localResultsFile);
  std::string text;
  std::getline(fetched, text);
  EXPECT_EQ(text, "data");
  // The node's queries left the master once sent.
  EXPECT_FALSE(std::filesystem::exists(plan.localInputFile));
  ASSERT_FALSE(node.received.empty());
  EXPECT_EQ(node.received.back(), "END_OF_KORVEX_SEARCH");
}

// A node that met its MaxIntactCrosslinkPeptides says so with message 611
// among the errors it hands over: the master reports it and notes the
// search's crosslink shortfall, naming the node, for the results file and
// the job entry.
TEST_F(QuerySessionOnLoopback, ANodesCrosslinkCapBecomesTheSearchsShortfall) {
  const std::string ack = tessolin::kAcknowledgement;
  const std::string file = "node.cpp";
  const std::string text =
      "There are too many intact peptides to consider for crosslinking: 5. Stopping the search.";
  // The shortfalls are kept for the whole process. They are cleared before the session so that
  // earlier notes don't count, and again at the end for the tests that follow.
  tessolin::searchShortfalls().clear();
  // The error's file name and text arrive as one block with nothing between them. The header line
  // gives the name's length, 8 for "node.cpp", and the length of both together, from which the
  // session cuts them apart.
  setUpScript()
      .read().send("OK_FINISH  3 300 2 0")
      .read().send(ack + " 4")
      .read().sendBlock("data")
      .read().send(ack + " 1")
      .read().send(ack + " 611 77 12 " + std::to_string(file.size()) + " " +
                   std::to_string(file.size() + text.size()))
      .send("GETERRORTEXT ").read()
      .sendBlock(file + text)
      .read();
  NodeThreadState state;
  run(state);
  EXPECT_EQ(state.status.load(), NodeThreadState::kFinished);
  EXPECT_EQ(tessolin::searchShortfalls().kinds(), tessolin::kShortfallCrosslinkCap);
  ASSERT_EQ(tessolin::searchShortfalls().sentences().size(), 1u);
  const std::string sentence = tessolin::searchShortfalls().sentences()[0];
  // The two spaces after "node" are expected: the plan gives this node no name, so only the port
  // and address identify it.
  EXPECT_TRUE(sentence.starts_with("The crosslink search stopped short on node  (port " +
                                   std::to_string(port) + " at IP address 127.0.0.1)"))
      << sentence;
  EXPECT_NE(sentence.find(text), std::string::npos) << sentence;
  tessolin::searchShortfalls().clear();
}

// An error-tolerant search without decoys: after the standard pass the
// node's chosen proteins join the search's set; the error-tolerant pass
// sends only the joined set on the standard pass's connection, polls, and
// in the last pass fetches the node's file.
TEST_F(QuerySessionOnLoopback, AnErrorTolerantPassSendsOnlyTheProteinsOnTheKeptConnection) {
  const std::string ack = tessolin::kAcknowledgement;
  // Protein numbers travel as raw 32-bit integers: the two chosen ones make 8 bytes and the joined
  // three make 12. The search's set starts with 7, so the result shows that the node's 5 and 9
  // were added and did not replace it.
  const std::vector<std::int32_t> chosen = {5, 9};
  const std::vector<std::int32_t> joined = {5, 7, 9};
  CSearchParameters& parameters = getSearchParameters();
  parameters.perDatabaseSets.assign(1, {7});
  setUpScript()
      .read().send("OK_FINISH  3 300 2 0")                     // GETPROGRESS
      .read().send(ack + " 2 0")                                // GETNUMETPROTEINS 0
      .read().sendBlock(std::string(reinterpret_cast<const char*>(chosen.data()), 8))
      .read().acknowledge().receiveBlock(12)                    // ETPROTEINLISTSIZE
      .read().send("OK_FINISH  3 300 2 0")                     // GETPROGRESS
      .read().send(ack + " 4").read().sendBlock("data")         // the results file
      .read().send(ack + " 0")                                  // GETNUMERRORS
      .read();                                                  // the end line
  // Accepts one connection only, for both passes. A second pass that tried to connect anew would
  // find nobody to talk to, which is why the socket lives outside both calls and the joins wait
  // until the end.
  std::thread acceptor([&] {
    int error = 0;
    const int connection = platform::acceptConnection(listener, error);
    if (connection >= 0) node.start(connection);
  });
  tessolin::kx_socket socket;
  plan.lastPass = false;
  plan.proteinLists = true;
  NodeThreadState standard;
  master.holdQuerySession(socket, 0, plan, standard);
  EXPECT_EQ(standard.status.load(), NodeThreadState::kFinished);
  EXPECT_EQ(parameters.perDatabaseSets[0], (std::set<int>{5, 7, 9}));
  EXPECT_TRUE(socket.isConnected());

  // With firstPass off, the identity, form and input file are not sent again. The script has no
  // answers for them either, so any repeated setup would put the exchange out of step.
  plan.firstPass = false;
  plan.lastPass = true;
  plan.proteinLists = false;
  // The plan points at the joined sets and holds no copy, so they must stay filled until the
  // session ends. They are cleared only afterwards, as the search parameters are shared with other
  // tests.
  plan.job.errorTolerantProteins = &parameters.perDatabaseSets;
  plan.job.errorTolerantSelection = 0.05;
  NodeThreadState errorTolerant;
  master.holdQuerySession(socket, 0, plan, errorTolerant);
  acceptor.join();
  node.join();
  parameters.perDatabaseSets.clear();
  EXPECT_EQ(errorTolerant.status.load(), NodeThreadState::kFinished);
  const std::vector<std::string>& received = node.received;
  // The command names database 0, the 3 numbers that follow and the selection value with six
  // decimals. The check on the iterator comes before the two elements after it are read.
  const auto pass = std::find(received.begin(), received.end(), "ETPROTEINLISTSIZE 0 3 0.050000");
  ASSERT_NE(pass, received.end());
  // The set's numbers, then straight to the progress polls.
  EXPECT_EQ(*(pass + 1), std::string(reinterpret_cast<const char*>(joined.data()), 12));
  EXPECT_EQ(*(pass + 2), "GETPROGRESS");
  EXPECT_EQ(received.back(), "END_OF_KORVEX_SEARCH");
}

// A kill stops the sessions only once every node was told: a node that
// lost its connection first would end as abandoned, not as killed.
TEST_F(QuerySessionOnLoopback, AKillStopsTheSessionAtItsNextPollOnceTheNodesWereTold) {
  setUpScript();
  control.word = 1;
  // The kill is given before the session starts, so the nodes have been told by the time of its
  // first poll. The session still goes through its whole setup, and the script needs no answer for
  // a poll.
  master.killJob(0);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].starts_with("KILLJOB "));
  NodeThreadState state;
  run(state);
  EXPECT_EQ(state.status.load(), NodeThreadState::kAborted);
  EXPECT_FALSE(state.failed.load());
}

TEST_F(QuerySessionOnLoopback, ANodeThatBreaksOffFailsTheSession) {
  // An answer that is neither progress nor a finish sets the failed flag and leaves the status at
  // searching. That is the same pair of values by which runNodeThreads() recognises a failed node.
  setUpScript().read().send("Error");
  NodeThreadState state;
  run(state);
  EXPECT_TRUE(state.failed.load());
  EXPECT_EQ(state.status.load(), NodeThreadState::kSearching);
}

}  // namespace
}  // namespace korvex
