/*
 * Exercises a cluster node's side of its conversation with the master, over a real socket pair
 * inside one process. A test first queues the master's sends and reads as a script, then runs one
 * node method against it, and finally compares the recorded answers and the files or state left
 * behind. The script must be complete before the run starts, and its results are looked at after
 * the master has been joined. Search parameters, search data and options are shared by the whole
 * process, so the fixture resets some of them and tests undo others themselves. The cases go from
 * arguments and job upload, through errors and progress, to the exchanges particular to
 * split-by-query and split-by-sequence nodes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/program/engine_neighbours.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/process/node_split_by_sequence.h"
#include "nph_korvex/process/search_assembly.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/process/node_results_sender.h"
#include "nph_korvex/results/results_doubles.h"
#include "platform/socket.h"
#include "support/scripted_master.h"
#include "tessolin/cluster/int_set_buffer.h"
#include "tessolin/seqdb/control_file_writer.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using test::FakeJobControl;
using test::ScriptedMaster;
using test::TestProcess;
using tessolin::kAcknowledgement;

// Held as a std::string so that expected answers can be built with +, such as the acknowledgement
// followed by " 2".
const std::string kAck = kAcknowledgement;

// The node's working directory cgi/ beside data/ and tmp/, as installed.
class InstallTree {
 public:
  // The old directory is read in the initializer list, before the body moves the process into cgi.
  // From then on the node's relative names such as "../data/F1234.dat" resolve inside this tree.
  // Tests that use such files therefore create the tree before the node.
  InstallTree() : m_previous(std::filesystem::current_path()) {
    std::filesystem::create_directories(m_root / "cgi");
    // Only cgi and data are made here; a test that expects a file under ../tmp relies on the code
    // under test to provide that directory.
    std::filesystem::create_directories(m_root / "data");
    std::filesystem::current_path(m_root / "cgi");
  }
  // The body runs before m_root is destroyed, so the process has already left the temporary
  // directory when that member goes.
  ~InstallTree() { std::filesystem::current_path(m_previous); }
  std::filesystem::path data(const std::string& name) const { return m_root.path() / "data" / name; }

 private:
  test::TempDir m_root;
  std::filesystem::path m_previous;
};

// A node of either kind on one end of a socket pair, the scripted master on
// the other.
template <typename Node>
class NodeOnPair {
 public:
  // Throws on failure because gtest's fatal assertions return from the enclosing function and
  // cannot be used in a constructor.
  NodeOnPair() : previous(control), node(previous, ProcessServices{}) {
    int fds[2];
    int error = 0;
    if (!platform::makeSocketPair(fds, error)) throw std::runtime_error("socketpair");
    m_masterHandle = fds[1];
    // The second argument is the descriptor of the node's end, the fourth the job number and the
    // last the master's port. Job 77 here is what tests get when their script names no other job.
    node.parseNodeArguments({"0", std::to_string(fds[0]), "0", "77", "1", "0", "0", "0"});
    // A fatal report would otherwise be able to end the whole test program; the destructor turns
    // the setting back on.
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    // These objects outlive a single test, so sets, the decoy flag and instrument names left by an
    // earlier one are cleared. Database names and types are not reset here, which is why tests
    // that set them clear them again.
    CSearchParameters& parameters = getSearchParameters();
    parameters.perDatabaseSets.clear();
    parameters.decoySearch = false;
    getSearchData().instrumentNames.clear();
  }
  // Joining must be harmless both after run() has already joined and when a test never called
  // run(), since both happen here.
  ~NodeOnPair() {
    master.join();
    tessolin::errorReporter().setExitOnFatalEnabled(true);
  }
  // Plays the script, runs body on the node, then waits for the master.
  template <typename Body>
  void run(Body body) {
    master.start(m_masterHandle);
    body(node);
    // Ending the node's output lets a read still left in the script see the end of the stream
    // instead of waiting forever, for example when the body returned early on an error. Without it
    // the join below could hang. After the join, received is complete and can be compared.
    platform::shutdownSending(node.socket().handle());
    master.join();
  }

  // Members are built in this order and destroyed in reverse: previous refers to control, and node
  // is constructed from previous. Reordering them would hand a constructor an object that does not
  // exist yet.
  FakeJobControl control;
  TestProcess previous;
  Node node;
  ScriptedMaster master;

 private:
  int m_masterHandle = -1;
};

using QueryNode = NodeOnPair<CClusterNodeSplitByQueryProcess>;
using SequenceNode = NodeOnPair<CClusterNodeSplitBySequenceProcess>;

// Plays the opening up to the end of an empty environment. The node speaks first, so the script
// starts with a read, and the four reads give four leading answers in received. Returns the master
// so that a test can go on chaining.
ScriptedMaster& jobHeader(ScriptedMaster& master, int job = 77) {
  return master.read()
      .send("JOBNUMBER " + std::to_string(job) + " 0 0")
      .read()
      .send("ENVSTART")
      .read()
      .send("ENVEND")
      .read();
}

TEST(ClusterNodeArguments, OnlyAConnectedSocketCarriesTheMastersCommands) {
  FakeJobControl control;
  TestProcess previous(control);
  CClusterNodeSplitByQueryProcess node(previous, ProcessServices{});
  // The same argument list is refused with 0 as its descriptor and accepted below with one end of
  // a socket pair, so the descriptor alone decides. The two lists after it cover a descriptor that
  // is not a number and no arguments at all.
  EXPECT_FALSE(node.parseNodeArguments({"0", "0", "0", "77", "1", "0", "0", "5000"}));
  EXPECT_FALSE(node.parseNodeArguments({"0", "not a number"}));
  EXPECT_FALSE(node.parseNodeArguments({}));
  int fds[2];
  int error = 0;
  ASSERT_TRUE(platform::makeSocketPair(fds, error));
  EXPECT_TRUE(node.parseNodeArguments({"0", std::to_string(fds[0]), "0", "77", "1", "0", "0",
                                       "5000"}));
  EXPECT_EQ(node.socket().masterPort(), 5000);
  EXPECT_EQ(node.socket().job(), 77);
  // Only the master's end is closed here; the other end was handed to the node with its arguments.
  platform::closeSocketDescriptor(fds[1]);
}

// One command (after the job header, or as the first line) and what the
// node answered.
TEST(ClusterNodeCommandLoop, AnswersEachCommand) {
  // With header set, the complete job header is played first and its answers are left out of the
  // expected ones. Without it, the expected answers begin with the node's greeting.
  struct Case {
    const char* name;
    bool header;
    std::vector<std::string> lines;
    std::vector<std::string> answers;
  };
  const std::string error = "Error";
  // The last of the eleven UPLOADSTART values is the database count: with 1, database 0 exists and
  // database 1 is refused. The overflowing protein count is 2^30; at 4 bytes an id that is 2^32
  // bytes, which no longer fits 32 bits. A refused size is followed by no block in the script, so
  // a node that waited for one would lose step with the master.
  const std::vector<Case> cases = {
      {"job number 0 is refused and the environment follows", false,
       {"JOBNUMBER 0 0 0", "ENVSTART"}, {kAck, error, kAck}},
      {"a first line other than JOBNUMBER waits on", false,
       {"ENVSTART", "JOBNUMBER 5 0 0"}, {kAck, error, kAck}},
      {"INSTRUMENTQUERY 256 gets no block", true, {"INSTRUMENTQUERY 256"}, {error}},
      {"INSTRUMENTQUERY 0 gets no block", true, {"INSTRUMENTQUERY 0"}, {error}},
      {"UPLOADFORM 0 gets no block", true, {"UPLOADFORM 0"}, {error}},
      {"UPLOADFORM beyond the cap gets no block", true, {"UPLOADFORM 2000000000"}, {error}},
      {"a protein list of a database the search lacks", true,
       {"UPLOADSTART 77 0 0 0 0 0 0 0 0 0 1", "ETPROTEINLISTSIZE 1 5 10.0"}, {kAck, error}},
      {"a protein count whose bytes overflow", true,
       {"UPLOADSTART 77 0 0 0 0 0 0 0 0 0 1", "ETPROTEINLISTSIZE 0 1073741824 1.0"},
       {kAck, error}},
      {"a protein count of 0 reads no block", true,
       {"UPLOADSTART 77 0 0 0 0 0 0 0 0 0 1", "ETPROTEINLISTSIZE 0 0 1.0"}, {kAck, kAck}},
      {"a negative database count", true, {"UPLOADSTART 77 0 0 0 0 0 0 0 0 0 -3"}, {error}},
      {"GROUP_ID without ids", true, {"GROUP_ID"}, {error}},
      {"an unknown upload command", true, {"UPLOAD_SOMETHING"}, {error}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallTree tree;
    QueryNode pair;
    if (c.header) {
      jobHeader(pair.master);
    } else {
      pair.master.read();
    }
    // Each line is paired with one read, so answers stay in the order of the commands and a
    // refusal does not stop the next line from being answered.
    for (const std::string& line : c.lines) pair.master.send(line).read();
    // Starts as true so that the check below proves the call returned false. No case sends a
    // closing command, so the stream ends before a job is complete, even where every line was
    // accepted.
    bool received = true;
    pair.run([&](CClusterNodeProcess& node) { received = node.receiveJob(); });
    EXPECT_FALSE(received);
    std::vector<std::string> answers = pair.master.received;
    // Drops the four answers that belong to jobHeader, leaving those to the case's own lines.
    if (c.header) answers.erase(answers.begin(), answers.begin() + 4);
    EXPECT_EQ(answers, c.answers);
  }
}

TEST(ClusterNodeCommandLoop, ReceivesTheJob) {
  InstallTree tree;
  QueryNode pair;
  jobHeader(pair.master, 1234);
  // 255 characters is the longest name accepted; the table above shows 256 and 0 refused.
  const std::string instrument(255, 'I');
  pair.master.send("UPLOADSTART 5 1 1").read()
      .send("INSTRUMENTQUERY 255").read().sendBlock(instrument)
      .send("GROUP_ID 0 0").read()
      .send("GROUP_ID 12 0 7").read()
      .send("UPLOADFORM 5").read().sendBlock("form!")
      .send("UPLOADEND").read();
  bool received = false;
  pair.run([&](CClusterNodeProcess& node) { received = node.receiveJob(); });
  EXPECT_TRUE(received);
  // One answer for each read: four for the header, then Error for UPLOADSTART, then five
  // acknowledgements. The checks below show that the values on that UPLOADSTART line are kept all
  // the same and that the loop carries on.
  EXPECT_EQ(pair.master.received,
            (std::vector<std::string>{kAck, kAck, kAck, kAck, "Error", kAck, kAck, kAck, kAck,
                                      kAck}));
  const CClusterNodeProcess& node = pair.node;
  // The job number comes from the JOBNUMBER line and names the results file. It replaces the 77
  // given as an argument and is separate from the 5 in UPLOADSTART, which is kept in the upload
  // settings.
  EXPECT_EQ(node.nodeJobNumber(), 1234);
  EXPECT_TRUE(std::filesystem::exists(tree.data("F1234.dat")));
  EXPECT_EQ(pair.node.getResultsFileName(), "../data/F1234.dat");
  // Three values: the job, multiple charges and AutoSelectCharge.
  EXPECT_EQ(node.uploadSettings().job, 5);
  EXPECT_TRUE(node.uploadSettings().multipleCharges);
  EXPECT_TRUE(getOptions().autoSelectCharge);
  EXPECT_FALSE(node.uploadSettings().decoy);
  EXPECT_FALSE(node.uploadSettings().secondPass);
  EXPECT_TRUE(getSearchParameters().perDatabaseSets.empty());
  EXPECT_EQ(getSearchData().instrumentNames, std::vector<std::string>{instrument});
  // Zeros are dropped from a group list: "0 0" adds nothing and "12 0 7" leaves 12 and 7, in the
  // order sent.
  EXPECT_EQ(node.groupIds(), (std::vector<int>{12, 7}));
  EXPECT_EQ(std::string(node.receivedForm().begin(), node.receivedForm().end()), "form!");
}

// A form announced large that never comes takes no more memory than the
// bytes that did: a chunk's room, not the announced ten megabytes.
TEST(ClusterNodeCommandLoop, AnAnnouncedFormTakesMemoryOnlyAsItArrives) {
  InstallTree tree;
  QueryNode pair;
  jobHeader(pair.master);
  // Four bytes arrive of the ten million announced, and then the script is over, so the node has
  // to give up in the middle of the block.
  pair.master.send("UPLOADSTART 5 1 1").read().send("UPLOADFORM 10000000").read().send("part");
  bool received = true;
  pair.run([&](CClusterNodeProcess& node) { received = node.receiveJob(); });
  EXPECT_FALSE(received);
  EXPECT_TRUE(pair.node.receivedForm().empty());
  // Capacity is checked as well as emptiness, because a buffer reserved at the announced size
  // would still be empty.
  EXPECT_LE(pair.node.receivedForm().capacity(),
            static_cast<std::size_t>(tessolin::kx_socket::kChunkSize));
}

// A session's end takes its files off the node, whether or not the master
// fetched them: the results file a split-by-query node made for the job,
// its completion mark and its share of the queries.
TEST(ClusterNodeCommandLoop, TheSessionsEndTakesItsFilesOffTheNode) {
  InstallTree tree;
  QueryNode pair;
  jobHeader(pair.master, 1234);
  pair.master.send("UPLOADSTART 5 1 1").read()
      .send("UPLOADFORM 5").read().sendBlock("form!")
      .send("UPLOADEND").read()
      .send("END_OF_KORVEX_SEARCH");
  pair.run([&](CClusterNodeProcess& node) {
    // A failed ASSERT returns from the lambda only, so run() still shuts the socket down and joins
    // the master.
    ASSERT_TRUE(node.receiveJob());
    ASSERT_TRUE(std::filesystem::exists(tree.data("F1234.dat")));
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the node removes it.
    std::ofstream(tree.data("F1234.dat.flg")) << "flag";
    std::ofstream(tree.data("F1234.inp")) << "queries";
    node.expectEndOfSearch();
  });
  for (const char* file : {"F1234.dat", "F1234.dat.flg", "F1234.inp"}) {
    EXPECT_FALSE(std::filesystem::exists(tree.data(file))) << file;
  }
}

TEST(ClusterNodeCommandLoop, ProteinListsJoinTheirDatabasesSet) {
  QueryNode pair;
  jobHeader(pair.master);
  tessolin::CIntSetBuffer block;
  // Three ids at 4 bytes each make the 12 bytes given here and sent below. The string is built
  // with an explicit length because the ids contain zero bytes.
  block.fillFromSet(12, {3, 9, 40});
  pair.master.send("UPLOADSTART 77 0 0 0 0 0 0 0 0 0 2").read()
      .send("ETPROTEINLISTSIZE 1 3 12.5").read()
      .sendBlock(std::string(reinterpret_cast<const char*>(block.data()), 12))
      .send("SEARCH_ENDED").read();
  pair.run([](CClusterNodeProcess& node) { EXPECT_TRUE(node.receiveJob()); });
  // The first number after ETPROTEINLISTSIZE picks the database and the second counts its ids.
  // Database 0 was given no list and must stay empty.
  EXPECT_EQ(getSearchParameters().getDatabaseSet(1), (std::set<int>{3, 9, 40}));
  EXPECT_TRUE(getSearchParameters().getDatabaseSet(0).empty());
}

TEST(ClusterNodeCommandLoop, AnEmptyGroupListLeavesTheSearchItsOwnGroups) {
  QueryNode pair;
  // Unlike GROUP_ID with nothing after it, which is answered with Error, a list of zeros is valid
  // but leaves no ids. The node then reports a null group list instead of an empty one.
  jobHeader(pair.master).send("GROUP_ID 0 0").read().send("UPLOADEND").read();
  pair.run([](CClusterNodeProcess& node) { EXPECT_TRUE(node.receiveJob()); });
  EXPECT_EQ(pair.node.getNodeModGroups(), nullptr);
}

TEST(ClusterNodeEnvironment, EntriesMatchOnTheWholeName) {
  QueryNode pair;
  // The longer name comes first on purpose: a lookup that matched on a prefix would find 9 before
  // 1234. An entry without a value is still answered, so the exchange stays in step, but a lookup
  // finds nothing.
  pair.master.read()
      .send("JOBNUMBER 77 0 0").read()
      .send("ENVSTART").read()
      .send("ENV CONTENT_LENGTH_EXTRA 9").read()
      .send("ENV CONTENT_LENGTH 1234").read()
      .send("ENV NOVALUE").read()
      .send("ENVEND").read();
  pair.run([](CClusterNodeProcess& node) { node.receiveJob(); });
  EXPECT_EQ(pair.node.getEnvironmentVariable("CONTENT_LENGTH"), "1234");
  EXPECT_EQ(pair.node.getEnvironmentVariable("CONTENT"), std::nullopt);
  EXPECT_EQ(pair.node.getEnvironmentVariable("NOVALUE"), std::nullopt);
}

// Repeats of a number are dropped and so is a report with empty text, so four calls leave two
// errors. They come out by ascending number, 120 before 300, whatever the order of arrival.
TEST(ClusterNodeErrors, QueueKeepsTheFirstReportOfEachNumber) {
  NodeErrorQueue queue;
  queue.add(300, 77, 10, "a.cpp", "first");
  queue.add(300, 77, 11, "a.cpp", "second");
  queue.add(120, 77, 12, "b.cpp", "lower");
  queue.add(121, 77, 13, "b.cpp", "");
  const std::vector<QueuedNodeError> errors = queue.inOrder();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].number, 120);
  EXPECT_EQ(errors[1].text, "first");
  // Counts up from 1000 to avoid numbers already queued; a repeated one would not make the queue
  // grow.
  for (int number = 1000; queue.size() < NodeErrorQueue::kCapacity; ++number) {
    queue.add(number, 77, 1, "c.cpp", "text");
  }
  // Number 5 would sort to the front if it were let in or displaced another entry, so finding 120
  // still there shows that a full queue drops the newcomer.
  queue.add(5, 77, 1, "c.cpp", "one too many");
  EXPECT_EQ(queue.size(), NodeErrorQueue::kCapacity);
  EXPECT_EQ(queue.inOrder().front().number, 120);
}

TEST(ClusterNodeErrors, HandsTheQueueToTheMaster) {
  QueryNode pair;
  pair.node.onMessageReported(300, 77, 10, "a.cpp", "first");
  pair.node.onMessageReported(120, 77, 12, "b.cpp", "lower");
  // For each error the node sends two lines in a row, the description and then its own request
  // GETERRORTEXT, hence two reads. The master then acknowledges and takes the block, so the roles
  // are reversed for that step.
  pair.master.send("GETNUMERRORS ").read()
      .send("GETERRORIDS ").read().read().acknowledge().receiveBlock(10)
      .send("GETERRORIDS ").read().read().acknowledge().receiveBlock(10)
      .send("END_OF_KORVEX_SEARCH");
  pair.run([](CClusterNodeProcess& node) {
    EXPECT_TRUE(node.sendErrors());
    node.expectEndOfSearch();
  });
  // The description holds the number, job, line, length of the file name and length of the block.
  // For "b.cpplower" the name takes 5 bytes and the whole 10, which lets the master cut the name
  // from the text.
  EXPECT_EQ(pair.master.received,
            (std::vector<std::string>{kAck + " 2", kAck + " 120 77 12 5 10", "GETERRORTEXT ",
                                      "b.cpplower", kAck + " 300 77 10 5 10", "GETERRORTEXT ",
                                      "a.cppfirst"}));
}

TEST(ClusterNodeProgress, AnswersOnePoll) {
  QueryNode pair;
  // Each call of monitorSearchThreads takes one line. The second line is not the poll it expects,
  // which marks progress as failed.
  pair.master.send("GETPROGRESS").read().send("GETSTATUS").read();
  pair.run([](CClusterNodeProcess& node) {
    node.monitorSearchThreads();
    EXPECT_FALSE(node.progressFailed());
    node.monitorSearchThreads();
    EXPECT_TRUE(node.progressFailed());
  });
  ASSERT_FALSE(pair.master.received.empty());
  EXPECT_EQ(pair.master.received[0], "OK  0 0.000000");
}

TEST(ClusterNodeProgress, SplitByQueryWeighsThePercentageByEntries) {
  // With 0 as first argument the percentage is multiplied by the entries, 50 * 200 = 10000; with 1
  // it is returned unchanged.
  EXPECT_EQ(CClusterNodeSplitByQueryProcess::progressValue(0, 50, 200), 10000.0);
  EXPECT_EQ(CClusterNodeSplitByQueryProcess::progressValue(1, 50, 200), 50.0);
  char text[64];
  // The word already ends in a space and the format adds another, which gives the two spaces in
  // the progress answers.
  std::snprintf(text, sizeof text, "%s %d %f", "OK ", 0, 12.5);
  EXPECT_STREQ(text, "OK  0 12.500000");
}

TEST(SplitByQueryNode, AnswersThePassCountsPerDatabase) {
  QueryNode pair;
  // The three values of a database go out as first, third, second and a closing 0, so {10, 8,
  // 1000} becomes "10 1000 8 0". A single GETPROGRESS is answered with one line for each database,
  // including one whose counts are all zero.
  pair.node.databaseCounts() = {{10, 8, 1000}, {20, 20, 2000}, {0, 0, 0}};
  pair.master.send("GETPROGRESS").reads(3);
  pair.run([](CClusterNodeSplitByQueryProcess& node) { EXPECT_TRUE(node.finishChunkIteration()); });
  EXPECT_EQ(pair.master.received,
            (std::vector<std::string>{"OK_FINISH  10 1000 8 0", "OK_FINISH  20 2000 20 0",
                                      "OK_FINISH  0 0 0 0"}));
}

TEST(SplitByQueryNode, SendsProteinListsInDatabaseOrder) {
  QueryNode pair;
  CSearchParameters& parameters = getSearchParameters();
  parameters.initPerDatabaseSets(2);
  parameters.getDatabaseSet(0) = {};
  parameters.getDatabaseSet(1) = {4, 2};
  // Database 0 has no proteins, so its count is asked for but no list is fetched, and the node has
  // to move on to database 1 by itself.
  pair.master.send("GETNUMETPROTEINS 0").read()
      .send("GETNUMETPROTEINS 1").read().send("GETETPROTEINS 1").receiveBlock(8);
  pair.run([](CClusterNodeSplitByQueryProcess& node) {
    EXPECT_TRUE(node.prepareErrorTolerantProteins(true));
  });
  ASSERT_EQ(pair.master.received.size(), 3u);
  EXPECT_EQ(pair.master.received[0], kAck + " 0 0");
  EXPECT_EQ(pair.master.received[1], kAck + " 2 0");
  // The set {4, 2} goes out ascending as 4-byte little-endian integers. The length 8 is needed
  // because the literal contains zero bytes and would otherwise end after the first.
  EXPECT_EQ(pair.master.received[2], std::string("\2\0\0\0\4\0\0\0", 8));
}

TEST(SplitByQueryNode, RefusesAProteinListRequestOutOfTurn) {
  QueryNode pair;
  // With two databases set up, index 1 does exist, so the request is refused for its order and not
  // for its range.
  getSearchParameters().initPerDatabaseSets(2);
  pair.master.send("GETNUMETPROTEINS 1");
  pair.run([](CClusterNodeSplitByQueryProcess& node) {
    EXPECT_FALSE(node.prepareErrorTolerantProteins(true));
  });
  EXPECT_TRUE(pair.master.received.empty());
}

TEST(SplitByQueryNode, ADecoySearchSendsItsRecordListsByIndex) {
  QueryNode pair;
  CSearchParameters& parameters = getSearchParameters();
  parameters.decoySearch = true;
  parameters.initPerDatabaseSets(3);
  pair.node.makeFdrQueryData();
  pair.master.send("GETNUMETPROTEINS 0").read().send("GETNUMETPROTEINS 1").read();
  pair.run([](CClusterNodeSplitByQueryProcess& node) {
    // The result is not checked: three sets are set up but the script asks for two, so the
    // exchange ends early.
    node.prepareErrorTolerantProteins(true);
  });
  ASSERT_EQ(pair.master.received.size(), 2u);
  // rfind from position 0 can match only at the start, so this tests for a prefix. The counts
  // themselves are left open.
  EXPECT_EQ(pair.master.received[0].rfind(kAck + " ", 0), 0u);
  EXPECT_EQ(pair.master.received[1].rfind(kAck + " ", 0), 0u);
}

// The master fetches the results file; what it may name and what is left.
TEST(SplitByQueryNode, ServesOnlyThisJobsFiles) {
  InstallTree tree;
  QueryNode pair;
  pair.master.read().send("JOBNUMBER 1234 0 0").read();
  // Run only so that the node learns job number 1234. The script stops there, so the return value
  // is of no interest, and the files are written by hand below.
  pair.run([](CClusterNodeProcess& node) { node.receiveJob(); });
  std::ofstream(tree.data("F1234.dat")) << "results";
  std::ofstream(tree.data("F1234.dat.flg")) << "flag";
  std::ofstream(tree.data("F1234.inp")) << "input";
  std::ofstream(tree.data("secret.txt")) << "secret";
  const std::string pipWhileResultsExist = percolatorInputFor("../data/F1234.dat");

  // A second node, on job 77, asks for a file that is not one of its job's; it has to answer
  // Error, clear ok and leave the file in place.
  QueryNode refused;
  refused.master.send("GETFILELENGTH ../data/secret.txt").read();
  refused.run([](CClusterNodeSplitByQueryProcess& node) {
    bool ok = true;
    node.sendRequestedFile(ok);
    EXPECT_FALSE(ok);
  });
  EXPECT_EQ(refused.master.received, std::vector<std::string>{"Error"});
  EXPECT_TRUE(std::filesystem::exists(tree.data("secret.txt")));

  // The same node process serves its own job's file, then deletes it.
  QueryNode& served = pair;
  served.master.received.clear();
  // run() has already ended the first connection, so the node is given a fresh socket pair through
  // its arguments and a new master plays the other end. The steps of run() are repeated by hand
  // for it.
  ScriptedMaster again;
  // The master repeats the length it was told, 7 for "results", in the GETFILE line and then takes
  // exactly that many bytes.
  again.send("GETFILELENGTH ../data/F1234.dat").read().send("GETFILE  ../data/F1234.dat 7")
      .receiveBlock(7);
  int fds[2];
  int error = 0;
  ASSERT_TRUE(platform::makeSocketPair(fds, error));
  served.node.parseNodeArguments({"0", std::to_string(fds[0]), "0", "1234", "1", "0", "0", "0"});
  again.start(fds[1]);
  bool ok = true;
  served.node.sendRequestedFile(ok);
  platform::shutdownSending(fds[0]);
  again.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(again.received, (std::vector<std::string>{kAck + " 7", "results"}));
  // Serving the results file also removes its completion mark and the job's query file, not just
  // the file sent.
  EXPECT_FALSE(std::filesystem::exists(tree.data("F1234.dat")));
  EXPECT_FALSE(std::filesystem::exists(tree.data("F1234.dat.flg")));
  EXPECT_FALSE(std::filesystem::exists(tree.data("F1234.inp")));

  // Then the Percolator input file, named after the results file and
  // served from where the results writer put it (the name was taken while
  // the results file was there).
  ASSERT_FALSE(pipWhileResultsExist.empty());
  const std::string pip = pipWhileResultsExist;
  std::filesystem::create_directories(std::filesystem::path(pip).parent_path());
  std::ofstream(pip) << "features";
  ScriptedMaster percolator;
  // The master asks for the results file's name with .pip added, while the file lies at the path
  // in pip; the node has to map one to the other. This still has to work now that the results file
  // is gone.
  const std::string asked = "../data/F1234.dat.pip";
  percolator.send("GETFILELENGTH " + asked).read().send("GETFILE  " + asked + " 8").receiveBlock(8);
  ASSERT_TRUE(platform::makeSocketPair(fds, error));
  served.node.parseNodeArguments({"0", std::to_string(fds[0]), "0", "1234", "1", "0", "0", "0"});
  percolator.start(fds[1]);
  served.node.sendRequestedFile(ok);
  platform::shutdownSending(fds[0]);
  percolator.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(percolator.received, (std::vector<std::string>{kAck + " 8", "features"}));
  EXPECT_FALSE(std::filesystem::exists(pip));
}

TEST(SplitBySequenceNode, WritesTheChunkItReceives) {
  InstallTree tree;
  SequenceNode pair;
  jobHeader(pair.master);
  const std::string chunk(1000, 'q');
  // Chunk numbers run from 1 to the count, so 0 of 8 and 9 of 8 are refused, as is a size of 0.
  // These refusals do not end the job, and the valid chunk 3 is still taken.
  pair.master.send("UPLOADSTART 77 0 0 0 0 0 0 0 0 0 1").read()
      .send("UPLOADDATA 0 8 10").read()
      .send("UPLOADDATA 9 8 10").read()
      .send("UPLOADDATA 3 8 0").read()
      .send("UPLOADDATA 3 8 1001").read().sendBlock(chunk + '\0')
      .send("UPLOADEND").read();
  pair.run([](CClusterNodeProcess& node) { EXPECT_TRUE(node.receiveJob()); });
  EXPECT_EQ(pair.master.received,
            (std::vector<std::string>{kAck, kAck, kAck, kAck, kAck, "Error", "Error", "Error",
                                      kAck, kAck}));
  EXPECT_EQ(pair.node.getChunkFileName(), "../tmp/F77.dat.que.2");
  // Chunk 3 on the wire is index 2 in the node and in the file name. The 1001 bytes sent include a
  // closing zero that is not written, hence a file of 1000.
  EXPECT_EQ(pair.node.chunkState().chunkIndex, 2);
  EXPECT_EQ(pair.node.chunkState().chunkCount, 8);
  EXPECT_EQ(std::filesystem::file_size("../tmp/F77.dat.que.2"), 1000u);
}

// The node takes the share of a database the master checked only while its
// control file still gives it that share of a database of that size,
// saying what it holds when it refuses; once taken, the share holds for the
// search whatever the share step writes meanwhile.
TEST(SplitBySequenceNode, HoldsToTheShareTheMasterChecked) {
  InstallTree tree;
  tessolin::ControlFileWriter control;
  tessolin::DatabaseRegistration ecoli;
  ecoli.name = "ecoli";
  ecoli.sequenceCount = 100;
  ecoli.firstEntry = 30;
  ecoli.lastEntry = 59;
  control.addDatabase(ecoli);
  // The control file must be on disk before the node handles NODE_SHARE, because the offers are
  // compared with what it holds.
  control.write(tree.data("korvex.control"));
  SequenceNode pair;
  jobHeader(pair.master);
  // The offers fail in turn on the range, the database's size, an unknown name and missing values.
  // The first two are answered with the share held, 30 59 100, the unknown name with -1 -1 0 and
  // the incomplete line with a bare Error. The fifth matches and is accepted.
  pair.master.send("UPLOADSTART 77 0 0 0 0 0 0 0 0 0 1").read()
      .send("NODE_SHARE ecoli 0 49 100").read()
      .send("NODE_SHARE ecoli 30 59 120").read()
      .send("NODE_SHARE absent 0 1 2").read()
      .send("NODE_SHARE ecoli 30").read()
      .send("NODE_SHARE ecoli 30 59 100").read()
      .send("UPLOADEND").read();
  pair.run([](CClusterNodeProcess& node) { EXPECT_TRUE(node.receiveJob()); });
  EXPECT_EQ(pair.master.received,
            (std::vector<std::string>{kAck, kAck, kAck, kAck, kAck, "Error 30 59 100",
                                      "Error 30 59 100", "Error -1 -1 0", "Error", kAck, kAck}));
  // Both copies of the entry are changed, so the old share can no longer be found in the file,
  // whichever copy is read.
  for (int copy = 0; copy < 2; ++copy) {
    control.copy(0, copy).firstNodeEntry = 0;
    control.copy(0, copy).lastNodeEntry = 99;
  }
  control.write(tree.data("korvex.control"));
  CSearchParameters& parameters = getSearchParameters();
  parameters.databaseNames = {"ecoli"};
  parameters.currentDatabase = 0;
  std::int32_t counterStart = 0;
  std::int32_t lastEntry = 0;
  pair.node.getSequenceRange(counterStart, lastEntry);
  // The counter starts one before the first entry, 30 - 1 = 29. Had the rewritten file been
  // followed, the last entry would be 99 instead of 59.
  EXPECT_EQ(counterStart, 29);
  EXPECT_EQ(lastEntry, 59);
  // The parameters are the process's: a later test's search would look
  // for this database.
  parameters.databaseNames.clear();
  parameters.currentDatabase = -1;
}

// The node searches its one pass in the error-tolerant mode the command
// line's search has in that pass, and keeps the passes the master set.
TEST(SplitBySequenceNode, SearchesItsPassAsTheCommandLinesSearchDoes) {
  // The first three fields are the inputs and the last two the expected modes. An error-tolerant
  // search with an entry list is manual; without one it is automatic, but only from its later pass
  // on.
  struct Case {
    bool errorTolerant;
    bool entryList;
    int pass;
    bool automatic;
    bool manual;
  };
  const Case cases[] = {
      {false, false, 0, false, false},
      {false, true, 0, false, false},  // an entry list alone: a plain search
      {true, false, 0, false, false},  // an automatic search's standard pass
      {true, false, 2, true, false},   // its error-tolerant pass
      {true, true, 0, false, true},    // made error tolerant by hand
  };
  SequenceNode pair;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pass) + (c.errorTolerant ? " error tolerant" : "") +
                 (c.entryList ? " with entries" : ""));
    // The total is one more than the pass, so the check after choosePasses would notice if it
    // replaced the master's passes with its own count.
    pair.node.setPasses(c.pass, c.pass + 1);
    bool automatic = false;
    bool manual = false;
    EXPECT_TRUE(pair.node.choosePasses(c.errorTolerant, c.entryList, automatic, manual));
    EXPECT_EQ(automatic, c.automatic);
    EXPECT_EQ(manual, c.manual);
    EXPECT_EQ(pair.node.passesTotal(), c.pass + 1);
  }
}

// The results exchange of a node whose chunk found nothing: no protein
// hits, so no "GETRESULTS"; each list's candidate counts instead of ranks;
// one "GETSLCOMMAND" per database when a library was searched.
TEST(SplitBySequenceNode, AnEmptyChunkAnswersWithCountsOnly) {
  const std::string occurrenceSize = std::to_string(kOccurrenceFixedBytes + kOccurrenceAccessionWidth);
  struct Case {
    std::vector<int> databaseTypes;
    int libraryCommands;
  };
  for (const Case& c : {Case{{kAminoAcidDatabase}, 0},
                        Case{{kAminoAcidDatabase, kSpectralLibrary}, 2}}) {
    SequenceNode pair;
    CSearchParameters& parameters = getSearchParameters();
    parameters.databaseTypes = c.databaseTypes;
    parameters.databaseNames.assign(c.databaseTypes.size(), "db");
    ScriptedMaster& master = pair.master;
    // GETPEPRES and GETQMATCHES have no read after them because the sizes announced are 0 and no
    // block follows. A library search adds a second pair of match requests, then one GETSLCOMMAND
    // for each of its two databases.
    master.send("GETSIZEOFRESULTS").read()
        .send("GETSIZEOFPEPRES ").read()
        .send("GETPEPRES ")
        .send("GETSIZEOFQMATCHES ").read().send("GETQMATCHES ");
    if (c.libraryCommands > 0) master.send("GETSIZEOFQMATCHES ").read().send("GETQMATCHES ");
    for (int i = 0; i < c.libraryCommands; ++i) master.send("GETSLCOMMAND").read();
    master.send("GOT_SEARCH_RESULTS");
    bool sent = false;
    pair.run([&](CClusterNodeSplitBySequenceProcess& node) { sent = node.sendResults(); });
    EXPECT_TRUE(sent);
    // The leading 0 in the first answer is the size of the protein hits, and it is why the script
    // goes straight on without GETRESULTS.
    std::vector<std::string> expected = {kAck + " 0 0 0 1 0 0 0", kAck + " 0 " + occurrenceSize + " 0 0",
                                         kAck + " 0"};
    if (c.libraryCommands > 0) expected.push_back(kAck + " 0");
    for (int i = 0; i < c.libraryCommands; ++i) expected.push_back(kAck);
    EXPECT_EQ(master.received, expected);
    parameters.databaseTypes.clear();
    parameters.databaseNames.clear();
  }
}

// The ranks and occurrences go as two blocks of the sizes the packing
// announces, and unpack at the master into the ranks the node found;
// a list without matches sends its candidate counts.
TEST(SplitBySequenceNode, WhatItSendsUnpacksIntoTheRanksItFound) {
  test::ResultListMaker maker;
  auto found = maker.freshList();
  // Four offers make the four occurrences sized below. The two for PEPTIDE differ only in 7 and 9,
  // so one peptide has to keep both through the transfer.
  maker.offer(*found, "PEPTIDE", 55.0, 0, 7, "0000000000");
  maker.offer(*found, "PEPTIDE", 55.0, 0, 9, "0000000000");
  maker.offer(*found, "MAKEK", 40.0, 0, 11, "0100000");
  maker.offer(*found, "LLLK", 30.0, 2, 12, "001000");
  // Sender and receiver must work with the same width, so this one value is used to size, send and
  // unpack the ranks.
  const int width = sizeForTransfer(*found);
  const std::int64_t ranksSize = peptideRanksSize(*found, width, maker.parts);
  constexpr int kAccessionWidth = 16;
  auto empty = maker.freshList();
  empty->incrementCount(1);

  SequenceNode pair;
  // The first list arrives as two blocks without any request, so the master must know both sizes
  // in advance. The list without matches is asked for its size and answers 24, three 8-byte
  // counts.
  pair.master.receiveBlock(static_cast<int>(ranksSize))
      .receiveBlock(static_cast<int>(occurrencesSize(4, kAccessionWidth)))
      .send("GETSIZEOFQMATCHES ").read().send("GETQMATCHES ").receiveBlock(3 * 8);
  bool sent = false;
  pair.run([&](CClusterNodeSplitBySequenceProcess& node) {
    NodeResultsSender sender(node, maker.parts);
    sent = sender.sendPeptideResults(found.get(), width, true, kAccessionWidth) &&
           sender.sendPeptideResults(empty.get(), width, false, kAccessionWidth);
  });
  ASSERT_TRUE(sent);
  ASSERT_EQ(pair.master.received.size(), 4u);

  auto master = maker.freshList();
  std::int64_t occurrences = 0;
  std::vector<std::int32_t> counts;
  const auto bytes = [&](int i) {
    const std::string& block = pair.master.received[static_cast<std::size_t>(i)];
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()),
                                         block.size());
  };
  // The ranks have to be unpacked before the occurrences: counts is passed from the first call to
  // the second, which works on the same list.
  ASSERT_TRUE(unpackFromTransfer(*master, bytes(0), width, occurrences, counts, maker.parts));
  ASSERT_TRUE(unpackOccurrences(*master, bytes(1), kAccessionWidth, counts));
  EXPECT_EQ(test::ResultListMaker::describe(*master), test::ResultListMaker::describe(*found));
  EXPECT_EQ(pair.master.received[2], kAck + " 24");
  std::int64_t candidateCounts[3] = {};
  // Copied with memcpy because the bytes of a string need not be aligned for 64-bit integers. The
  // single increment at index 1 must come back at index 1.
  std::memcpy(candidateCounts, pair.master.received[3].data(), sizeof candidateCounts);
  EXPECT_EQ(candidateCounts[0], 0);
  EXPECT_EQ(candidateCounts[1], 1);
}

TEST(SplitBySequenceNode, AWrongLineEndsTheResultsExchange) {
  SequenceNode pair;
  // The exchange has to open with GETSIZEOFRESULTS; a request for the results before their size
  // makes sendResults return false.
  pair.master.send("GETRESULTS");
  bool sent = true;
  pair.run([&](CClusterNodeSplitBySequenceProcess& node) { sent = node.sendResults(); });
  EXPECT_FALSE(sent);
  EXPECT_TRUE(pair.master.received.empty());
}

}  // namespace
}  // namespace korvex
