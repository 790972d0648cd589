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
}

}  // namespace
}  // namespace korvex
