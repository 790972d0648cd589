// korvex-node-starter as korvex-node.socket runs it: under
// systemd-socket-activate --accept on a loopback port, one starter per
// connection, in an installation's cgi/, with the real nph-korvex behind
// it; and the shipped units checked by systemd-analyze verify. Skipped,
// saying so, where systemd's tools are missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/activated_starter.h"
#include "e2e/engine_tree.h"
#include "platform/process_spawn.h"
#include "platform/socket.h"
#include "platform/socket_timeout.h"
#include "support/control_file_writer.h"
#include "support/scripted_master.h"
#include "support/test_data.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/cluster/node_commands.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/seqdb/control_file_writer.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

const std::string kAck = tessolin::kAcknowledgement;
const std::string kMasterLine = "MasterComputerName localhost 2130706433:5000";
constexpr int kJob = 77;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NodeStarter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (findInPath("systemd-socket-activate").empty()) {
      GTEST_SKIP() << "systemd-socket-activate is missing (Debian package systemd)";
    }
    tree.writeKorvexDat({}, {}, {kMasterLine});
  }

  // A one-shot command the way the master sends it; the node's reply, or
  // "" when the node did not take it.
  std::string oneShot(const ActivatedStarter& starter, const std::string& command) {
    bool taken = false;
    const std::string answer = reply(starter, command, taken);
    return taken ? answer : "";
  }

  // The node's reply to a one-shot command, taken or not.
  std::string reply(const ActivatedStarter& starter, const std::string& command) {
    bool taken = false;
    return reply(starter, command, taken);
  }
  std::string reply(const ActivatedStarter& starter, const std::string& command, bool& taken) {
    auto config = std::make_unique<tessolin::CLUSTER_CONFIG>();
    tessolin::CLUSTER_NODE node;
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    node.port = starter.port();
    char reply[tessolin::kx_socket::kReplyBufferSize] = {};
    taken = tessolin::sendCommandToNode(*config, node, kJob, command.c_str(), reply) == 1;
    return reply;
  }

  tessolin::CONTROL_FILE_JOB jobEntry() {
    tessolin::kx_korvexoptions options = makeDataOptions(tree.data());
    tessolin::kx_controlfile controlFile;
    controlFile.open(&options, true, false);
    return controlFile.getDatabaseCopy(0, 0)->jobs[0];
  }

  EngineTree tree;
};

TEST_F(NodeStarter, JobCommandsActThroughTheJobsControlFileEntries) {
  tree.writeControlFile({{kJob, "127.0.0.1"}});
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  struct Case {
    std::string command;
    std::int32_t controlCommand;
    std::int32_t priority;
  };
  const std::vector<Case> cases = {
      {"PAUSEJOB 77", tessolin::kCommandPause, 0},
      {"SETPRIORITY 77 5", tessolin::kCommandPause, 5},
      {"RESUMEJOB 77", tessolin::kCommandRun, 5},
      {"KILLJOB 77", tessolin::kCommandStop, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oneShot(starter, c.command), kAck) << c.command;
    const tessolin::CONTROL_FILE_JOB entry = jobEntry();
    EXPECT_EQ(entry.controlCommand, c.controlCommand) << c.command;
    EXPECT_EQ(entry.priority, c.priority) << c.command;
  }
}

TEST_F(NodeStarter, JobCommandsForAJobNotRunningHereAreStillTaken) {
  tree.writeControlFile({});
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  for (const char* command : {"KILLJOB 78", "PAUSEJOB 78", "RESUMEJOB 78", "SETPRIORITY 78 3"}) {
    EXPECT_EQ(oneShot(starter, command), kAck) << command;
  }
  // Each number's class chooses its log.
  const std::string log =
      readText(tree.root() / "logs/monitor.log") + readText(tree.root() / "logs/errorlog.txt");
  for (const char* text : {"asked to kill job 78 - but this job not found",
                           "asked to pause job 78 - but this job not found",
                           "asked to resume job 78 - but this job not found",
                           "asked to change priority for job 78 - but this job not found"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

// The count, then the share's first and last entry (from 0), which the
// master checks against the other nodes' shares.
TEST_F(NodeStarter, AnswersTheSequencesItHoldsForADatabase) {
  tessolin::ControlFileWriter writer;
  tessolin::DatabaseRegistration share;
  share.name = "share";
  share.sequenceCount = 100;
  share.firstEntry = 10;
  share.lastEntry = 19;
  writer.addDatabase(share);
  tessolin::DatabaseRegistration whole;
  whole.name = "whole";
  whole.sequenceCount = 42;
  writer.addDatabase(whole);
  // A share of one entry, and a share that begins past the end: none.
  tessolin::DatabaseRegistration one = share;
  one.name = "one";
  one.firstEntry = one.lastEntry = 5;
  writer.addDatabase(one);
  tessolin::DatabaseRegistration none = share;
  none.name = "none";
  none.firstEntry = 100;
  none.lastEntry = 99;
  writer.addDatabase(none);
  writer.setMonitorRunning(0);
  writer.write(tree.data() / "korvex.control");
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB share 100"), kAck + " 10 10 19 100 -");
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB whole 42"), kAck + " 42 0 41 42 -");
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB absent 7"), kAck + " 0 0 -1 0 -");
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB one 100"), kAck + " 1 5 5 100 -");
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB none 100"), kAck + " 0 0 -1 100 -");
}

// The master's share step tells a node its share; the node keeps it in the
// copy that serves searches and answers it from then on. A share outside
// the node's database, of a database it lacks, or of one with a search
// running is refused, saying why, and nothing changes.
TEST_F(NodeStarter, KeepsTheShareTheMasterGivesIt) {
  tessolin::ControlFileWriter writer;
  tessolin::DatabaseRegistration whole;
  whole.name = "whole";
  whole.sequenceCount = 42;
  whole.lastEntry = 41;
  writer.addDatabase(whole);
  tessolin::DatabaseRegistration busy = whole;
  busy.name = "busy";
  writer.addDatabase(busy);
  writer.setMonitorRunning(0);
  tessolin::CONTROL_FILE_JOB& running = writer.entry(1, 0, 0);
  running.jobNumber = kJob;
  running.state = tessolin::kEntryRunning;
  running.startTime = 1;
  writer.write(tree.data() / "korvex.control");
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  struct Case {
    std::string command;
    std::string reply;
    std::string sequences;  // NUM_SEQS_FOR_THIS_DB's reply afterwards
  };
  const std::string refused = "Error the share lies outside the database on this node";
  const std::vector<Case> cases = {
      {"SET_NODE_SHARE whole 14 27", kAck + " 14 27", kAck + " 14 14 27 42 -"},
      {"SET_NODE_SHARE whole 42 41", kAck + " 42 41", kAck + " 0 0 -1 42 -"},
      {"SET_NODE_SHARE whole 30 42", refused, kAck + " 0 0 -1 42 -"},
      {"SET_NODE_SHARE whole 0 0", refused, kAck + " 0 0 -1 42 -"},
      {"SET_NODE_SHARE whole 5 2", refused, kAck + " 0 0 -1 42 -"},
      {"SET_NODE_SHARE whole 0 41", kAck + " 0 41", kAck + " 42 0 41 42 -"},
      {"SET_NODE_SHARE absent 0 1", "Error no such database on this node", kAck + " 0 0 -1 0 -"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply(starter, c.command), c.reply) << c.command;
    const std::string name = c.command.substr(15, c.command.find(' ', 15) - 15);
    EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB " + name + " 42"), c.sequences) << c.command;
  }
  EXPECT_EQ(reply(starter, "SET_NODE_SHARE busy 0 20"),
            "Error searches are running on the database");
  EXPECT_EQ(oneShot(starter, "NUM_SEQS_FOR_THIS_DB busy 42"), kAck + " 42 0 41 42 -");
}

TEST_F(NodeStarter, AnyOtherFirstLineGetsErrorAndAClose) {
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  // A standalone mode word, a job below 1, an unknown command, a one-shot
  // command without its job.
  for (const char* line : {"KORVEX 49 1 77", "KORVEX 49 12289 0", "HELLO", "KILLJOB"}) {
    ScriptedMaster master;
    master.send(line).read();
    master.start(starter.connect());
    master.join();
    EXPECT_EQ(master.received, std::vector<std::string>{"Error"}) << line;
  }
}

TEST_F(NodeStarter, OnlyTheMasterComputerIsAnswered) {
  tree.writeKorvexDat({}, {}, {"MasterComputerName elsewhere 3221225994:5000"});
  tree.writeControlFile({{kJob, "127.0.0.1"}});
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  ScriptedMaster master;
  master.send("KILLJOB 77").read();
  master.start(starter.connect());
  master.join();
  EXPECT_TRUE(master.received.empty());
  EXPECT_EQ(jobEntry().controlCommand, tessolin::kCommandRun);
}

TEST_F(NodeStarter, KorvexHandsTheConnectionToTheNodeProcess) {
  // The node's IPC log, which IPCLogging asks for, names the hand-over.
  tree.writeKorvexDat({}, {}, {kMasterLine, "IPCLogging 1"});
  ActivatedStarter starter(tree);
  ASSERT_TRUE(starter.listening());
  ScriptedMaster master;
  master.send("KORVEX 49 12289 77").read()
      .send("JOBNUMBER 0 0 0").read()
      .send("ENVSTART").read()
      .send("ENV CONTENT_LENGTH 10").read()
      .send("ENVEND").read()
      .send("UPLOADDATA 0 8 10").read();
  master.start(starter.connect());
  master.join();
  // nph-korvex's own first line, then its command loop.
  EXPECT_EQ(master.received,
            (std::vector<std::string>{kAck, "Error", kAck, kAck, kAck, "Error"}));
  EXPECT_NE(readText(tree.root() / "logs/IPC.log").find("spawned from cluster node:[socket 3]"),
            std::string::npos);
}

// A peer that trickles a line a byte at a time, never long silent, is cut
// off when IPCTimeout has passed for the line as a whole, and what came of
// the line is never taken for one: the starter's first line, and a command
// to the node process the starter handed the connection to. Neither can
// hold one of the socket unit's connections for ever.
TEST_F(NodeStarter, ATricklingPeerIsCutOffAtTheTimeout) {
  tree.writeKorvexDat({}, {}, {kMasterLine, "IPCTimeout 1"});
  struct Case {
    const char* name;
    std::string wholeFirst;  // sent at once before the trickle
    std::string answered;    // everything the node side sends
  };
  const Case cases[] = {
      {"the starter's first line", "", ""},
      // The node process acknowledges its start, then takes no cut line
      // for its job number.
      {"a node process's command", std::string("KORVEX 49 12289 77") + '\0', kAck + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivatedStarter starter(tree);
    ASSERT_TRUE(starter.listening());
    const int fd = starter.connect();
    ASSERT_GE(fd, 0);
    // A bound of our own, should the node side never close.
    platform::setSocketWaitLimit(fd, 15);
    int error = 0;
    if (!c.wholeFirst.empty()) {
      ASSERT_EQ(platform::sendSome(fd, c.wholeFirst.data(), c.wholeFirst.size(), error),
                static_cast<std::int64_t>(c.wholeFirst.size()));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      for (int i = 0; i < 60 && !stop; ++i) {
        int sendError = 0;
        if (platform::sendSome(fd, "K", 1, sendError) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    // Whatever the node side answers, then the end of the stream.
    std::string answered;
    char answer[64];
    std::int64_t got = 0;
    while ((got = platform::receiveSome(fd, answer, sizeof answer, error)) > 0) {
      answered.append(answer, static_cast<std::size_t>(got));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    platform::closeSocketDescriptor(fd);
    // Closing a socket whose peer is still sending resets it rather than
    // ending it in order: either way the node side has let go of it.
    EXPECT_TRUE(got == 0 || error == ECONNRESET) << got << " " << error;
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(answered, c.answered);
  }
}

TEST(NodeUnits, TheShippedUnitsVerify) {
  const std::string analyze = findInPath("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is missing (Debian package systemd)";
  TempDir dir;
  const fs::path prefix = dir / "korvex";
  fs::create_directories(prefix / "cgi");
  fs::copy_file(environmentPath("KORVEX_NODE_STARTER"), prefix / "cgi/korvex-node-starter");
  const fs::path units = environmentPath("KORVEX_UNITS_DIR");
  std::vector<std::string> argv = {analyze, "verify", "--man=no"};
  for (const char* unit : {"korvex-node.socket", "korvex-node@.service"}) {
    const std::string text =
        std::regex_replace(readText(units / unit), std::regex("/opt/korvex"), prefix.string());
    writeFile(dir / unit, text);
    argv.push_back((dir / unit).string());
  }
  platform::ChildSetup setup;
  setup.workingDirectory = dir.path().string();
  int pid = 0;
  ASSERT_EQ(platform::spawnProcess(argv, {"PATH=/usr/bin:/bin"}, setup, pid), 0);
  int exitCode = -1;
  ASSERT_EQ(platform::waitForExitWithin(pid, 30000, exitCode), 0);
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace korvex::test
