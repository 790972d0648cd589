/*
 * Checks how the entries of one database are divided among nodes: finding gaps and overlaps
 * between shares, reading a node's reply, writing the checked share back, wording a refusal and
 * comparing database versions. The tests are mostly tables of inputs and expected texts, run
 * without a network or a process. They compare whole strings, so a change of wording in a helper
 * has to be matched here. Shares count entries from 0 with both ends included, while the messages
 * count from 1, and an empty fault means that the shares or versions agree.
 */
#include "nph_korvex/process/node_shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

TEST(NodeShares, TheFirstFaultOfTheSharesNamesTheNodesAndEntries) {
  const struct {
    const char* what;
    // Each share is node, first and last entry. An empty share has its last entry one before its
    // first, as in 10 to 9, and neither fills a gap nor overlaps another.
    std::vector<NodeShare> shares;
    std::string fault;
  } kCases[] = {
      {"three shares end to end", {{"n1", 0, 3}, {"n2", 4, 6}, {"n3", 7, 9}}, ""},
      {"in any order, with an empty share", {{"n3", 7, 9}, {"n4", 10, 9}, {"n1", 0, 6}}, ""},
      {"every node the whole database",
       {{"n1", 0, 9}, {"n2", 0, 9}},
       "Nodes n1 and n2 both hold entries 1 to 10 of database db"},
      {"two shares meeting on one entry",
       {{"n1", 0, 4}, {"n2", 4, 9}},
       "Nodes n1 and n2 both hold entries 5 to 5 of database db"},
      {"a gap between shares", {{"n1", 0, 3}, {"n2", 6, 9}}, "No node holds entries 5 to 6 of database db"},
      {"the end left out", {{"n1", 0, 3}, {"n2", 4, 7}}, "No node holds entries 9 to 10 of database db"},
      {"the start left out", {{"n1", 2, 9}}, "No node holds entries 1 to 2 of database db"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The database has 10 entries, so the last index is 9. Shares 0 to 3 and 6 to 9 leave out
    // indexes 4 and 5, which the message calls entries 5 to 6.
    EXPECT_EQ(nodeShareFault("db", 10, c.shares), c.fault);
  }
}

TEST(NodeShares, AReplyWithTheCountOnlyGivesNoShare) {
  // The values are count, first and last entry: 29 - 20 + 1 gives the 10 in front.
  const auto share = nodeShareFromReply("n1", "10 20 29");
  ASSERT_TRUE(share.has_value());
  EXPECT_EQ(share->first, 20);
  EXPECT_EQ(share->last, 29);
  EXPECT_FALSE(nodeShareFromReply("n1", "10").has_value());
  // Without a fourth value the node's entry count stays at -1, which cannot be mistaken for a
  // count of 0.
  EXPECT_EQ(share->entries, -1);
  EXPECT_EQ(nodeShareFromReply("n1", "10 20 29 42")->entries, 42);
}

// The master hands each node the share it checked, with the node's own
// entry count where the node gave it.
TEST(NodeShares, TheCheckedShareLineCarriesTheNodesEntryCount) {
  // The node's own count, 4136, goes into the line in preference to the 4000 passed as the second
  // argument.
  EXPECT_EQ(checkedShareLine("ecoli", {"n2", 1379, 2756, 4136}, 4000),
            "NODE_SHARE ecoli 1379 2756 4136");
  // This share carries no count of its own, so the argument is written instead. The empty share
  // keeps its form of last one before first.
  EXPECT_EQ(checkedShareLine("ecoli", {"n2", 4136, 4135}, 4136), "NODE_SHARE ecoli 4136 4135 4136");
}

// A node's refusal names the node, the share checked and what the node
// holds now, whatever it answered.
TEST(NodeShares, ARefusedShareSaysWhatTheMasterCheckedAndWhatTheNodeHolds) {
  const NodeShare checked{"n2", 1379, 2756, 4136};
  const struct {
    // First entry, last entry and entry count as the node now gives them. An empty share with a
    // count still means the database is there, while -1 -1 0 means it is gone.
    const char* values;
    const char* now;
  } kCases[] = {
      {"0 99 4136", "it now holds entries 1 to 100 of database ecoli of 4136"},
      {"4136 4135 4136", "it now holds no entries of 4136"},
      {"-1 -1 0", "it no longer holds database ecoli"},
      {"", "it did not take the share (a node of an earlier version?)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.values);
    EXPECT_EQ(shareRefusalText("node2 (port 7 at IP address 127.0.0.1)", "ecoli", checked, c.values),
              std::string("The share of node node2 (port 7 at IP address 127.0.0.1) changed after "
                          "the master checked it: the master checked entries 1380 to 2757 of "
                          "database ecoli, ") +
                  c.now + "; the search was stopped rather than search entries twice or not at all");
  }
}

// Another version of a database is a node's whole entry count or the
// fingerprint of its entries that is not the master's; a node without the
// database holds no version, which only a library may be held so.
TEST(NodeShares, AnotherCountOrFingerprintIsAnotherVersion) {
  const tessolin::MastersVersion master{9439, "00aa11bb22cc33dd"};
  const std::string remedy = "; compile the same FASTA file on every computer";
  const struct {
    // 0 stands for a node without the database, -1 for a node that did not say.
    std::int64_t whole;
    std::string fingerprint;
    bool absentIsFine;
    std::string fault;
  } kCases[] = {
      {9439, "00aa11bb22cc33dd", false, ""},
      {0, "", true, ""},
      {0, "", false, "Node n3 does not hold ecoli" + remedy},
      {-1, "", false, "Node n3 did not say what it holds of ecoli (a node of an earlier release?)" + remedy},
      {10, "00aa11bb22cc33dd", false, "Node n3 holds 10 entries of ecoli, the master 9,439" + remedy},
      {9440, "", false, "Node n3 holds 9,440 entries of ecoli, the master 9,439" + remedy},
      {9439, "ffaa11bb22cc33dd", true,
       "Node n3 holds other sequences under the same 9,439 entries of ecoli" + remedy},
      {9439, "", false,
       "Node n3 cannot be shown to hold the master's ecoli: its compiled files carry no "
       "fingerprint of their entries (compiled by an earlier release)" + remedy},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.whole) + " " + c.fingerprint);
    tessolin::DatabaseHolding holding;
    holding.whole = c.whole;
    holding.fingerprint = c.fingerprint;
    // The count is judged before the fingerprint: 9,440 entries with no fingerprint are reported
    // as a wrong count, not as a missing fingerprint.
    EXPECT_EQ(otherVersionFault("n3", "ecoli", holding, master, c.absentIsFine), c.fault);
  }
  // Both sides have 9,439 entries, but without the master's fingerprint equal counts do not prove
  // equal sequences, so this is a fault too.
  tessolin::DatabaseHolding same{9439, 0, 9438, 9439, "00aa11bb22cc33dd"};
  EXPECT_EQ(otherVersionFault("n3", "ecoli", same, {9439, ""}, false),
            "Node n3 cannot be shown to hold the master's ecoli: the master's compiled files "
            "carry no fingerprint of their entries (compiled by an earlier release)" + remedy);
}

// A starter's reply gives the fingerprint last; "-" and an earlier
// release's four values give none.
TEST(NodeShares, TheHoldingReplyCarriesTheFingerprint) {
  EXPECT_EQ(tessolin::databaseHoldingFromReply("10 0 9 10 00aa11bb22cc33dd")->fingerprint,
            "00aa11bb22cc33dd");
  EXPECT_EQ(tessolin::databaseHoldingFromReply("10 0 9 10 -")->fingerprint, "");
  EXPECT_EQ(tessolin::databaseHoldingFromReply("10 0 9 10")->fingerprint, "");
  // An empty fingerprint is sent as "-", the same mark the reply uses, so the line keeps its
  // number of values.
  EXPECT_EQ(tessolin::holdingQuestion("ecoli", {4136, ""}), "NUM_SEQS_FOR_THIS_DB ecoli 4136 -");
}

}  // namespace
}  // namespace korvex
