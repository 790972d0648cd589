// The master's side of a node session: the set-up against the real node
// process's command loop, the rest against a scripted node.
#include "nph_korvex/process/master_node_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/process/node_split_by_sequence.h"
#include "nph_korvex/process/process_doubles.h"
#include "platform/socket.h"
#include "support/scripted_master.h"
#include "support/temp_dir.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using tessolin::kAcknowledgement;
const std::string kSessionAck = kAcknowledgement;

// cgi/ beside data/, the working directory inside cgi/.
class SessionInstallTree {
 public:
  // The previous directory is captured before the body changes it. From inside cgi/, the relative
  // names the sessions use, such as ../data/F77.inp, lead into this tree's data directory.
  SessionInstallTree() : m_previous(std::filesystem::current_path()) {
    std::filesystem::create_directories(m_root / "cgi");
    std::filesystem::create_directories(m_root / "data");
    std::filesystem::current_path(m_root / "cgi");
  }
  // The body runs before the members are destroyed, so the process has already left the tree when
  // m_root goes.
  ~SessionInstallTree() { std::filesystem::current_path(m_previous); }
  std::filesystem::path data(const std::string& name) const {
    return m_root.path() / "data" / name;
  }

 private:
  test::TempDir m_root;
  std::filesystem::path m_previous;
};

// The node-side starter's part: reads the first line up to its NUL.
std::string readIdentityLine(int fd) {
  // Reads one byte at a time so that nothing after the NUL is taken from the socket; those bytes
  // belong to the node's command loop. A closed connection or a read error also ends the line.
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\0') line += c;
  return line;
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SessionSocketPair {
  SessionSocketPair() {
    int error = 0;
    if (!platform::makeSocketPair(fds, error)) throw std::runtime_error("socketpair");
  }
  int fds[2] = {-1, -1};
};

class ReportsWithoutExit : public ::testing::Test {
 protected:
  // A fatal report would otherwise end the whole test program. The reporter is shared by the
  // process, so TearDown switches the exit back on for the tests that follow.
  void SetUp() override { tessolin::errorReporter().setExitOnFatalEnabled(false); }
  void TearDown() override { tessolin::errorReporter().setExitOnFatalEnabled(true); }
};

using MasterNodeSessionSetUp = ReportsWithoutExit;
using MasterNodeSessionFiles = ReportsWithoutExit;

TEST_F(MasterNodeSessionSetUp, TheNodeProcessReceivesTheWholeJob) {
  SessionInstallTree tree;
  test::FakeJobControl control;
  test::TestProcess previous(control);
  CClusterNodeSplitByQueryProcess node(previous, ProcessServices{});
  // Search parameters and search data are shared by the process, so leftovers from another test
  // would mix with what this node receives.
  getSearchParameters().perDatabaseSets.clear();
  getSearchData().instrumentNames.clear();
  SessionSocketPair pair;
  // The second word carries the descriptor of the node's end of the pair.
  node.parseNodeArguments({"0", std::to_string(pair.fds[0]), "0", "77", "1", "0", "0", "0"});

  NodeSessionJob job;
  job.identityLine = "KORVEX 0 28673 77";
  job.job = 77;
  job.inputOffset = 4096;
  const std::string longValue(2000, 'v');
  job.environment = {{"CONTENT_LENGTH", "1234"}, {"CONTENT_TYPE", longValue}};
  job.uploadStart.job = 77;
  job.uploadStart.multipleCharges = true;
  job.uploadStart.databaseCount = 1;
  // The empty text in the middle has no counterpart at the node: three texts go in, and the check
  // below finds two names in the same order.
  job.instrumentTexts = {"ESI-TRAP", "", "MALDI-TOF-TOF"};
  // More ids than one line holds: they go on further lines.
  for (int id = 1000000; id < 1000000 + 200; ++id) job.groupIds.push_back(id);
  job.form = "--b\nContent-Disposition: form-data; name=\"DB\"\n\nSwissProt\n--b--";
  const std::filesystem::path queries = tree.data("F77.dat.000.inp");
  std::ofstream(queries) << "BEGIN IONS\nEND IONS\n";

  bool sent = false;
  std::string identity;
  // The master needs its own thread: it waits for the node's replies, and the node answers from
  // this one. Run one after the other, both sides would block. The session is built on a socket
  // that is not yet connected, which works because its first command comes after adoptHandle.
  std::thread master([&] {
    tessolin::kx_socket socket;
    MasterNodeSession session(socket, 0, 77);
    socket.setUp(77, 0, 0, 0, 0);
    socket.adoptHandle(pair.fds[1]);
    tessolin::CLUSTER_NODE receiver;
    sent = session.sendJob(job) &&
           session.sendQueryFile(queries.string(), "../data/F77.inp", receiver);
  });
  // Must come before receiveJob, which expects the stream to start after the identity line.
  identity = readIdentityLine(pair.fds[0]);
  const bool received = node.receiveJob();
  // Ends the node's sending, so a master still waiting for a reply sees the end of the stream and
  // the join cannot hang.
  platform::shutdownSending(node.socket().handle());
  master.join();

  EXPECT_EQ(identity, job.identityLine);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(received);
  EXPECT_EQ(node.nodeJobNumber(), 77);
  EXPECT_EQ(node.inputOffset(), 4096u);
  EXPECT_EQ(node.getEnvironmentVariable("CONTENT_LENGTH"), "1234");
  // Cut to what one line of the node holds.
  const std::optional<std::string> cut = node.getEnvironmentVariable("CONTENT_TYPE");
  ASSERT_TRUE(cut.has_value());
  // Only the value is shortened: the variable keeps its full name, and the first kLongestLine - 17
  // of the 2000 characters arrive.
  EXPECT_EQ(*cut, longValue.substr(0, MasterNodeSession::kLongestLine - 17));
  EXPECT_EQ(getSearchData().instrumentNames,
            (std::vector<std::string>{"ESI-TRAP", "MALDI-TOF-TOF"}));
  // At seven digits and a blank each, the 200 ids take 1600 characters. Getting all of them back
  // in order shows that a further line adds to the list and does not replace it.
  EXPECT_EQ(node.groupIds(), job.groupIds);
  EXPECT_EQ(std::string(node.receivedForm().begin(), node.receivedForm().end()), job.form);
  // The file arrives under the name the master gave for the node, and the source file is gone once
  // the exchange is over.
  EXPECT_EQ(readWhole(tree.data("F77.inp")), "BEGIN IONS\nEND IONS\n");
  EXPECT_FALSE(std::filesystem::exists(queries));
}

// Split by sequence, each node of the error-tolerant pass is a new process:
// the proteins the standard pass chose come with its job, before the form,
// and the node runs that pass on its chunk.
TEST_F(MasterNodeSessionSetUp, TheErrorTolerantPassesProteinsComeWithTheJob) {
  SessionInstallTree tree;
  test::FakeJobControl control;
  test::TestProcess previous(control);
  CClusterNodeSplitBySequenceProcess node(previous, ProcessServices{});
  getSearchParameters().perDatabaseSets.clear();
  SessionSocketPair pair;
  node.parseNodeArguments({"0", std::to_string(pair.fds[0]), "0", "77", "1", "0", "0", "0"});

  // The position in the vector is the database number, so the empty second set must keep its
  // place, or 12 would end up with the wrong database.
  const std::vector<std::set<int>> proteins = {{3, 5, 8}, {}, {12}};
  NodeSessionJob job;
  job.identityLine = "KORVEX 0 12289 77";
  job.job = 77;
  job.uploadStart.job = 77;
  job.uploadStart.secondPass = true;
  job.uploadStart.databaseCount = 3;
  // The job holds only a pointer, so the sets must outlive sendJob.
  job.errorTolerantProteins = &proteins;
  job.errorTolerantSelection = 0.0123;
  job.form = "--b\nContent-Disposition: form-data; name=\"DB\"\n\nSwissProt\n--b--";
  const std::filesystem::path chunk = tree.data("chunk");
  std::ofstream(chunk) << "BEGIN IONS\nEND IONS\n";

  bool sent = false;
  std::thread master([&] {
    tessolin::kx_socket socket;
    MasterNodeSession session(socket, 0, 77);
    socket.setUp(77, 0, 0, 0, 0);
    socket.adoptHandle(pair.fds[1]);
    sent = session.sendJob(job) && session.sendChunk(chunk.string(), 0, 1);
  });
  // The text is not needed here, but the line still has to be consumed before receiveJob reads on.
  readIdentityLine(pair.fds[0]);
  const bool received = node.receiveJob();
  platform::shutdownSending(node.socket().handle());
  master.join();

  EXPECT_TRUE(sent);
  EXPECT_TRUE(received);
  // The secondPass flag in the upload settings is what puts the node on pass 2.
  EXPECT_EQ(node.passNo(), 2);
  EXPECT_EQ(getSearchParameters().perDatabaseSets, proteins);
  EXPECT_EQ(std::string(node.receivedForm().begin(), node.receivedForm().end()), job.form);
  EXPECT_EQ(node.getChunkFileName(), CClusterNodeSplitBySequenceProcess::chunkFileFor(77, 0));
  getSearchParameters().perDatabaseSets.clear();
}

TEST_F(MasterNodeSessionSetUp, ANodeRefusingTheSettingsGetsTheRestButNoInstrumentTexts) {
  SessionSocketPair pair;
  test::ScriptedMaster node;  // plays the node's part
  // One step per command, in the order sendJob issues them. The environment is empty, yet its
  // start and end lines still go out. The refusal of UPLOADSTART removes the instrument texts from
  // the sequence; group ids and form follow as usual.
  node.read().acknowledge()                        // identity
      .read().acknowledge()                        // JOBNUMBER
      .read().acknowledge()                        // ENVSTART
      .read().acknowledge()                        // ENVEND
      .read().send("Error")                        // UPLOADSTART
      .read().acknowledge()                        // GROUP_ID
      .read().acknowledge().receiveBlock(4);       // UPLOADFORM
  node.start(pair.fds[1]);
  NodeSessionJob job;
  job.identityLine = "KORVEX 0 28673 5";
  job.uploadStart.job = 5;
  job.job = 5;
  job.instrumentTexts = {"ESI-TRAP"};
  job.groupIds = {3, 9};
  job.form = "form";
  tessolin::kx_socket socket;
  socket.setUp(5, 0, 0, 0, 0);
  socket.adoptHandle(pair.fds[0]);
  MasterNodeSession session(socket, 0, 5);
  EXPECT_TRUE(session.sendJob(job));
  socket.close(__LINE__, __FILE__);
  node.join();
  // Seven command lines and the form's block make eight entries, so an instrument text sent after
  // the refusal would change the count and shift the later indexes.
  ASSERT_EQ(node.received.size(), 8u);
  EXPECT_EQ(node.received[4], "UPLOADSTART 5 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(node.received[5], "GROUP_ID 3 9");
  EXPECT_EQ(node.received[6], "UPLOADFORM 4");
  EXPECT_EQ(node.received[7], "form");
}

// A session on one end of a socket pair, a scripted node on the other.
class ScriptedNodeSession : public ReportsWithoutExit {
 protected:
  // The script must be complete before this call, as it starts the node.
  void play() {
    node.start(pair.fds[1]);
    socket.setUp(5, 0, 0, 0, 0);
    socket.adoptHandle(pair.fds[0]);
  }
  // Closing first ends a read the node may still be waiting in; the join could otherwise block.
  // Check node.received only after this.
  void finish() {
    socket.close(__LINE__, __FILE__);
    node.join();
  }
  SessionSocketPair pair;
  test::ScriptedMaster node;
  tessolin::kx_socket socket;
  // Refers to socket, so it has to be declared after it.
  MasterNodeSession session{socket, 1, 5};
};

TEST_F(ScriptedNodeSession, ProgressEndsWithOneCountLinePerDatabase) {
  // The first poll gets a progress line. The second gets the first count line, and the node sends
  // the other two without being asked, one line for each of the three databases.
  node.read().send("OK 0 12.000000")
      .read().send("OK_FINISH  10 2000 9 0")
      .send("OK_FINISH  not counts")
      .send("OK_FINISH  4 400 4 1");
  play();
  std::vector<std::uint64_t> progress;
  int polls = 0;
  MasterNodeSession::ProgressHooks hooks;
  // Gives up at the tenth poll, so a loop that misses the finish line ends as aborted and does not
  // run on forever.
  hooks.beforePoll = [&] { return ++polls < 10; };
  hooks.onProgress = [&](std::uint64_t figure) { progress.push_back(figure); };
  std::vector<NodeDatabaseCounts> counts;
  EXPECT_EQ(session.pollProgress(3, hooks, counts), MasterNodeSession::ProgressEnd::kFinished);
  finish();
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(progress, std::vector<std::uint64_t>{12});
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_TRUE(counts[0].valid);
  EXPECT_EQ(counts[0].sequences, 10u);
  EXPECT_EQ(counts[0].residues, 2000u);
  EXPECT_EQ(counts[0].sequencesAfterTaxonomy, 9u);
  // The unreadable line costs only its own database: the entry stays in place as invalid, the
  // third line is still read, and the poll as a whole counts as finished.
  EXPECT_FALSE(counts[1].valid);
  EXPECT_TRUE(counts[2].valid);
  EXPECT_EQ(counts[2].flag, 1);
}

TEST_F(ScriptedNodeSession, AnAbortStopsTheProgressLoopBeforeThePoll) {
  play();
  MasterNodeSession::ProgressHooks hooks;
  hooks.beforePoll = [] { return false; };
  std::vector<NodeDatabaseCounts> counts;
  EXPECT_EQ(session.pollProgress(1, hooks, counts), MasterNodeSession::ProgressEnd::kAborted);
  finish();
  // The hook is asked before anything is sent, so the node never sees a poll.
  EXPECT_TRUE(node.received.empty());
}

TEST_F(ScriptedNodeSession, AnUnexpectedProgressReplyFails) {
  node.read().send("Error");
  play();
  std::vector<NodeDatabaseCounts> counts;
  // The hooks are left empty here: without a beforePoll function the loop simply polls.
  EXPECT_EQ(session.pollProgress(1, {}, counts), MasterNodeSession::ProgressEnd::kFailed);
  finish();
}

TEST(MasterNodeSessionCounts, CountLinesAreCheckedBeforeUse) {
  struct Case {
    const char* line;
    bool valid;
  };
  // One or two blanks after the word are both accepted. Refused are a negative count, a flag of 7,
  // a missing fourth number, another leading word, and 4294967296, which is one more than 32 bits
  // can hold.
  const Case cases[] = {{"OK_FINISH  1 2 3 0", true},     {"OK_FINISH 1 2 3 1", true},
                        {"OK_FINISH  -1 2 3 0", false},   {"OK_FINISH  1 2 3 7", false},
                        {"OK_FINISH  1 2 3", false},      {"OK 1 2 3 0", false},
                        {"OK_FINISH  4294967296 2 3 0", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(MasterNodeSession::parseCountLine(c.line).valid, c.valid) << c.line;
  }
}

TEST_F(ScriptedNodeSession, ANodeFileArrivesWhole) {
  test::TempDir directory;
  const std::string local = (directory.path() / "F000005.dat.001").string();
  // "node result" is 11 characters long. The length is asked for first and then repeated in the
  // GETFILE command, so both sides agree on the size of the block.
  node.read().send(kSessionAck + " 11")
      .read().sendBlock("node result");
  play();
  EXPECT_TRUE(session.fetchFile("../data/F5.dat", local));
  finish();
  EXPECT_EQ(node.received, (std::vector<std::string>{"GETFILELENGTH ../data/F5.dat",
                                                     "GETFILE  ../data/F5.dat 11"}));
  EXPECT_EQ(readWhole(local), "node result");
}

// A session whose node answers the first line with reply and nothing more.
struct OneReplyNode {
  explicit OneReplyNode(const std::string& reply) {
    node.read().send(reply);
    node.start(pair.fds[1]);
    socket.setUp(5, 0, 0, 0, 0);
    socket.adoptHandle(pair.fds[0]);
  }
  // What the node received.
  std::vector<std::string> finish() {
    socket.close(__LINE__, __FILE__);
    node.join();
    return node.received;
  }
  SessionSocketPair pair;
  test::ScriptedMaster node;
  tessolin::kx_socket socket;
  MasterNodeSession session{socket, 0, 5};
};

TEST_F(MasterNodeSessionFiles, ARefusedOrEmptyNodeFileIsNotFetched) {
  // A refusal, a length of zero and a length that is no number all end the fetch before the local
  // file is created.
  for (const std::string& reply :
       {std::string("Error"), kSessionAck + " 0", kSessionAck + " lots"}) {
    SCOPED_TRACE(reply);
    OneReplyNode refusing(reply);
    test::TempDir directory;
    const std::string local = (directory.path() / "F.dat.000").string();
    EXPECT_FALSE(refusing.session.fetchFile("../data/F5.dat", local));
    refusing.finish();
    EXPECT_FALSE(std::filesystem::exists(local));
  }
}

// A decoy search's per-query records: the text block only when the node
// has one, with the slot count the node announced.
TEST_F(ScriptedNodeSession, QueryRecordListsArriveWithTheirSlotCounts) {
  // The reply gives the text's length and then the slot count: "a$?$b" has 5 characters for 3
  // slots. The second list answers 0 0, so no GETETPROTEINS follows for it, and that still counts
  // as success.
  node.read().send(kSessionAck + " 5 3")
      .read().sendBlock("a$?$b")
      .read().send(kSessionAck + " 0 0");
  play();
  NodeQueryRecords target;
  NodeQueryRecords decoy;
  EXPECT_TRUE(session.receiveQueryRecords(0, target));
  EXPECT_TRUE(session.receiveQueryRecords(1, decoy));
  finish();
  EXPECT_EQ(node.received, (std::vector<std::string>{"GETNUMETPROTEINS 0", "GETETPROTEINS 0",
                                                     "GETNUMETPROTEINS 1"}));
  EXPECT_EQ(target.slots, 3);
  EXPECT_EQ(target.text, "a$?$b");
  EXPECT_EQ(decoy.slots, 0);
  EXPECT_TRUE(decoy.text.empty());
}

TEST_F(MasterNodeSessionFiles, QueryRecordSizesOutOfBoundsAskForNoBlock) {
  // Either number can fail: a negative length or slot count, a length of 2000000000, or 2147483648
  // slots, one more than a signed 32-bit integer holds. No block is requested, so no such length
  // is ever used to read one.
  for (const std::string& reply :
       {std::string("Error"), kSessionAck + " -1 0", kSessionAck + " 5 -1",
        kSessionAck + " 2000000000 1", kSessionAck + " 5 2147483648", kSessionAck + " lots"}) {
    SCOPED_TRACE(reply);
    OneReplyNode refusing(reply);
    NodeQueryRecords records;
    EXPECT_FALSE(refusing.session.receiveQueryRecords(0, records));
    EXPECT_EQ(refusing.finish(), std::vector<std::string>{"GETNUMETPROTEINS 0"});
  }
}

// Protein numbers as they travel: int32 each, ascending.
std::string proteinBlock(const std::vector<std::int32_t>& proteins) {
  // Copies the numbers in the machine's own byte order, four bytes each; {5, 40} gives 8 bytes.
  return std::string(reinterpret_cast<const char*>(proteins.data()), proteins.size() * 4);
}

// An error-tolerant search's proteins: the node's choice of a database
// joins the set; an empty one asks for no block.
TEST_F(ScriptedNodeSession, ProteinListsJoinTheSetAndAnEmptyOneAsksForNoBlock) {
  // Here the first number counts proteins, not bytes: 2 announces a block of 8 bytes. The 7
  // already in the set stays, so the result is 5, 7 and 40.
  node.read().send(kSessionAck + " 2 0")
      .read().sendBlock(proteinBlock({5, 40}))
      .read().send(kSessionAck + " 0 0");
  play();
  std::set<int> proteins = {7};
  EXPECT_TRUE(session.receiveProteinList(0, proteins));
  EXPECT_TRUE(session.receiveProteinList(1, proteins));
  finish();
  EXPECT_EQ(node.received, (std::vector<std::string>{"GETNUMETPROTEINS 0", "GETETPROTEINS 0",
                                                     "GETNUMETPROTEINS 1"}));
  EXPECT_EQ(proteins, (std::set<int>{5, 7, 40}));
}

TEST_F(MasterNodeSessionFiles, ProteinCountsOutOfBoundsAskForNoBlock) {
  // A count of 67108865 would mean a block of 268435460 bytes, just over 256 MiB. It is refused
  // like a negative count, and the set is left untouched.
  for (const std::string& reply : {kSessionAck + " -1 0", kSessionAck + " 67108865 0", std::string("Error")}) {
    SCOPED_TRACE(reply);
    OneReplyNode refusing(reply);
    std::set<int> proteins;
    EXPECT_FALSE(refusing.session.receiveProteinList(0, proteins));
    EXPECT_EQ(refusing.finish(), std::vector<std::string>{"GETNUMETPROTEINS 0"});
    EXPECT_TRUE(proteins.empty());
  }
}

// Before the error-tolerant pass: a line per database with the selection
// value, the numbers only for a set that has some; a refused line does not
// keep the next database's from the node, but the sending fails.
TEST_F(ScriptedNodeSession, ErrorTolerantProteinsGoPerDatabaseWithTheSelectionValue) {
  // The first set has two numbers, so 8 bytes follow its line. The empty second set sends its line
  // alone, the refused third sends no numbers, and the fourth sends 4 bytes.
  node.read().acknowledge().receiveBlock(8)
      .read().acknowledge()
      .read().send("Error")
      .read().acknowledge().receiveBlock(4);
  play();
  // std::set orders {40, 5} as 5, 40, which is the ascending order the block has on the wire.
  const std::vector<std::set<int>> sets = {{40, 5}, {}, {3}, {9}};
  EXPECT_FALSE(session.sendErrorTolerantProteins(sets, 0.0125));
  finish();
  EXPECT_EQ(node.received,
            (std::vector<std::string>{"ETPROTEINLISTSIZE 0 2 0.012500", proteinBlock({5, 40}),
                                      "ETPROTEINLISTSIZE 1 0 0.012500",
                                      "ETPROTEINLISTSIZE 2 1 0.012500",
                                      "ETPROTEINLISTSIZE 3 1 0.012500", proteinBlock({9})}));
}

TEST_F(ScriptedNodeSession, NodeErrorsAreCleanedAndAnEmptyOneEndsTheCollection) {
  const std::string file = "node.cpp";
  const std::string text = "bad\r\nError [M00001] forged";
  // The fourth number is the file name's length and the fifth the length of name and text
  // together: 8 and 34 here, so the block is split after 8 bytes. The second error announces 0 for
  // both, which ends the collection although three were announced.
  node.read().send(kSessionAck + " 3")
      .read().send(kSessionAck + " 223 5 40 8 " + std::to_string(file.size() + text.size()))
      .send("GETERRORTEXT ").read().sendBlock(file + text)
      .read().send(kSessionAck + " 224 5 41 0 0")
      .read().send(kSessionAck + " 225 5 42 8 12");
  play();
  const std::vector<NodeErrorReport> errors = session.collectErrors();
  finish();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].number, 223);
  EXPECT_EQ(errors[0].line, 40);
  EXPECT_EQ(errors[0].sourceFile, "node.cpp");
  // Carriage return and line feed each become a blank, so the node's text stays on one line and
  // cannot pass for a separate message.
  EXPECT_EQ(errors[0].text, "bad  Error [M00001] forged");
  // The third error was never asked for.
  EXPECT_EQ(node.received.size(), 4u);
}

TEST_F(ScriptedNodeSession, ErrorLengthsBeyondTheirBoundsEndTheCollection) {
  // The file name's length of 9 exceeds the total of 8, so the block could not be split; the error
  // is dropped and its text is not requested.
  node.read().send(kSessionAck + " 1")
      .read().send(kSessionAck + " 223 5 40 9 8");
  play();
  EXPECT_TRUE(session.collectErrors().empty());
  finish();
}

}  // namespace
}  // namespace korvex
