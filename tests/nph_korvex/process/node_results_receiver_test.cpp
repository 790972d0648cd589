// The master's side of a split-by-sequence node's results exchange,
// against a scripted node on a socket pair: what arrives unpacks into the
// thread's list, and every count or size unlike the master's own is
// refused before it sizes anything.
#include "nph_korvex/process/node_results_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/results/results_doubles.h"
#include "platform/socket.h"
#include "support/scripted_master.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

const std::string kNodeAck = tessolin::kAcknowledgement;
constexpr int kNodeAccessionWidth = 16;

std::string blockText(const std::vector<std::uint8_t>& block) {
  return {reinterpret_cast<const char*>(block.data()), block.size()};
}

// A receiver on one end of a socket pair, the scripted node on the other;
// the node's list holds three matches of two queries.
class ReceiverOnPair : public ::testing::Test {
 protected:
  ReceiverOnPair() {
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    found = maker.freshList();
    maker.offer(*found, "PEPTIDE", 55.0, 0, 7, "0000000000");
    maker.offer(*found, "MAKEK", 40.0, 0, 11, "0100000");
    maker.offer(*found, "LLLK", 30.0, 2, 12, "001000");
    width = sizeForTransfer(*found);
    std::int64_t occurrences = 0;
    ranks = blockText(packForTransfer(*found, width, occurrences, maker.parts));
    occurrenceBlock = blockText(packOccurrences(*found, kNodeAccessionWidth));
    master = maker.freshList();
    targets.target = master.get();
    targets.mergeMutex = &mutex;
    targets.accessionWidth = kNodeAccessionWidth;
    targets.makeHitList = [this] {
      hits = std::make_unique<CQueryHitList>(maker.context);
      hits->init(true, WorkRecordShape{});
      return hits.get();
    };
  }
  ~ReceiverOnPair() override { tessolin::errorReporter().setExitOnFatalEnabled(true); }

  // The node's answer to GETSIZEOFPEPRES for the target list.
  std::string pepresSizes(std::int64_t ranksBytes, std::int64_t occurrenceBytes) const {
    return kNodeAck + " " + std::to_string(ranksBytes) + " " + std::to_string(occurrenceBytes) +
           " 0 0";
  }
  std::string resultsSizes(int hits) const {
    return kNodeAck + " " + std::to_string(hits) + " 0 " + std::to_string(hits > 0 ? 900 : 0) + " " +
           std::to_string(width) + " 1 0 0";
  }

  bool receive(test::ScriptedMaster& node) {
    int fds[2];
    int error = 0;
    if (!platform::makeSocketPair(fds, error)) return false;
    node.start(fds[1]);
    tessolin::kx_socket socket;
    socket.setUp(5, 0, 0, 0, 0);
    socket.adoptHandle(fds[0]);
    MasterNodeSession session(socket, 1, 5);
    NodeResultsReceiver receiver(session, socket, 5, maker.parts);
    const bool received = receiver.receive(targets);
    // Before the close: the scripted node's own failed reads report too.
    lastMessage = tessolin::errorReporter().lastMessageNumber();
    socket.close(__LINE__, __FILE__);
    node.join();
    commands = receiver.libraryCommands();
    return received;
  }

  test::ResultListMaker maker;
  std::unique_ptr<CSeqIterateResults> found;
  std::unique_ptr<CSeqIterateResults> master;
  int width = 1;
  std::string ranks;
  std::string occurrenceBlock;
  std::mutex mutex;
  std::unique_ptr<CQueryHitList> hits;
  NodeResultTargets targets;
  std::vector<std::string> commands;
  int lastMessage = 0;
};

// A node without protein hits gets no GETRESULTS; its ranks and
// occurrences arrive whole, and a library command (the bare
// acknowledgement keeps none, control characters become blanks) is kept
// as text only.
TEST_F(ReceiverOnPair, ANodeWithoutHitsSendsItsRanksAndNoHits) {
  targets.receivesLibrary = true;
  targets.databaseCount = 2;
  auto library = maker.freshList();
  targets.library = library.get();
  test::ScriptedMaster node;
  node.read().send(resultsSizes(0))
      .read().send(kNodeAck + " " + std::to_string(ranks.size()) + " " +
                   std::to_string(occurrencesSize(1, kNodeAccessionWidth)) + " 0 0")
      .read().sendBlock(ranks).sendBlock(occurrenceBlock)
      .read().send(kNodeAck + " " + std::to_string(8 * library->queryCount())).read()
      .sendBlock(std::string(static_cast<std::size_t>(8 * library->queryCount()), '\0'))
      .read().send(kNodeAck)
      .read().send(kNodeAck + "rm -rf /\r\nforged")
      .read();
  // The library list has no rank in use: its candidate counts travel.
  ASSERT_TRUE(receive(node)) << ::testing::PrintToString(node.received);
  EXPECT_EQ(node.received,
            (std::vector<std::string>{"GETSIZEOFRESULTS", "GETSIZEOFPEPRES ", "GETPEPRES ",
                                      "GETSIZEOFQMATCHES ", "GETQMATCHES ", "GETSLCOMMAND",
                                      "GETSLCOMMAND", "GOT_SEARCH_RESULTS"}));
  EXPECT_EQ(test::ResultListMaker::describe(*master), test::ResultListMaker::describe(*found));
  EXPECT_EQ(commands, (std::vector<std::string>{"", "rm -rf /  forged"}));
}

// Each number unlike what the master's own lists hold ends the exchange
// with 229 before a block is read; a block that arrives short with 235.
TEST_F(ReceiverOnPair, NumbersUnlikeTheMastersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(test::ScriptedMaster&)> script;
    int message;
  };
  const std::int64_t occurrenceBytes = occurrencesSize(1, kNodeAccessionWidth);
  const std::int64_t emptyRanks = peptideRanksSize(*maker.freshList(), width, maker.parts);
  // Three ranks in use for the first query, whose first record is garbage:
  // the block breaks off with ranks announced and not filled.
  std::string brokenRanks = ranks;
  const std::int32_t three = 3;
  std::memcpy(brokenRanks.data(), &three, sizeof three);
  std::fill(brokenRanks.begin() + 412, brokenRanks.end(), '\xff');
  const std::vector<Case> cases = {
      {"more hits than the master's list holds",
       [&](test::ScriptedMaster& n) { n.read().send(resultsSizes(1000000)).read(); }, 229},
      {"a ranks block smaller than the master's empty ranks",
       [&](test::ScriptedMaster& n) {
         n.read().send(resultsSizes(0)).read().send(pepresSizes(emptyRanks - 8, occurrenceBytes));
       },
       229},
      {"a ranks block that does not read as the ranks of the master's queries",
       [&](test::ScriptedMaster& n) {
         n.read().send(resultsSizes(0)).read().send(pepresSizes(ranks.size() + 8, occurrenceBytes))
             .read().sendBlock(ranks + std::string(8, '\0'));
       },
       229},
      {"an occurrence record of another size",
       [&](test::ScriptedMaster& n) {
         n.read().send(resultsSizes(0)).read().send(pepresSizes(ranks.size(), occurrenceBytes - 12));
       },
       229},
      {"candidate counts for more queries than the list's",
       [&](test::ScriptedMaster& n) {
         n.read().send(kNodeAck + " 0 0 0 1 0 0 0").read().send(pepresSizes(0, occurrenceBytes))
             .read().read().send(kNodeAck + " " + std::to_string(8 * (master->queryCount() + 1)));
       },
       229},
      {"a ranks block that breaks off inside a rank in use",
       [&](test::ScriptedMaster& n) {
         n.read().send(resultsSizes(0)).read().send(pepresSizes(ranks.size(), occurrenceBytes))
             .read().sendBlock(brokenRanks);
       },
       229},
      {"a ranks block cut off by the node's end",
       [&](test::ScriptedMaster& n) {
         n.read().send(resultsSizes(0)).read().send(pepresSizes(ranks.size(), occurrenceBytes))
             .read();
       },
       235},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedMaster node;
    master = maker.freshList();
    targets.target = master.get();
    c.script(node);
    // Any other message first, so that the case's own is seen.
    tessolin::errorReporter().report<std::string>(615, 5, __LINE__, __FILE__, "case");
    EXPECT_FALSE(receive(node));
    EXPECT_EQ(lastMessage, c.message);
    EXPECT_EQ(std::count(node.received.begin(), node.received.end(), "GOT_SEARCH_RESULTS"), 0);
  }
}

}  // namespace
}  // namespace korvex
