#include "nph_korvex/process/node_shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

TEST(NodeShares, TheFirstFaultOfTheSharesNamesTheNodesAndEntries) {
  const struct {
    const char* what;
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
    EXPECT_EQ(nodeShareFault("db", 10, c.shares), c.fault);
  }
}

TEST(NodeShares, AReplyWithTheCountOnlyGivesNoShare) {
  const auto share = nodeShareFromReply("n1", "10 20 29");
  ASSERT_TRUE(share.has_value());
  EXPECT_EQ(share->first, 20);
  EXPECT_EQ(share->last, 29);
  EXPECT_FALSE(nodeShareFromReply("n1", "10").has_value());
  EXPECT_EQ(share->entries, -1);
  EXPECT_EQ(nodeShareFromReply("n1", "10 20 29 42")->entries, 42);
}

// The master hands each node the share it checked, with the node's own
// entry count where the node gave it.
TEST(NodeShares, TheCheckedShareLineCarriesTheNodesEntryCount) {
  EXPECT_EQ(checkedShareLine("ecoli", {"n2", 1379, 2756, 4136}, 4000),
            "NODE_SHARE ecoli 1379 2756 4136");
  EXPECT_EQ(checkedShareLine("ecoli", {"n2", 4136, 4135}, 4136), "NODE_SHARE ecoli 4136 4135 4136");
}

// A node's refusal names the node, the share checked and what the node
// holds now, whatever it answered.
TEST(NodeShares, ARefusedShareSaysWhatTheMasterCheckedAndWhatTheNodeHolds) {
  const NodeShare checked{"n2", 1379, 2756, 4136};
  const struct {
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

// Another version of a database is a node's whole entry count that is not
// the master's; a node that holds none, or did not say, holds no version.
TEST(NodeShares, OnlyAnotherEntryCountIsAnotherVersion) {
  const struct {
    std::int64_t nodeEntries;
    std::string fault;
  } kCases[] = {
      {4136, ""},
      {0, ""},
      {-1, ""},
      {10,
       "Node n3 holds 10 entries of ecoli, the master 4136; compile the same FASTA file on "
       "every computer"},
      {4137,
       "Node n3 holds 4137 entries of ecoli, the master 4136; compile the same FASTA file "
       "on every computer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nodeEntries);
    EXPECT_EQ(otherVersionFault("n3", "ecoli", c.nodeEntries, 4136), c.fault);
  }
}

}  // namespace
}  // namespace korvex
