/*
 * Checks the text that begins each percolator data line: the query and rank identifier, the label
 * and the scan number. parsePercolatorId splits a line into these and the rest,
 * renumberPercolatorId builds such a line from given numbers, and isPercolatorHeaderLine
 * recognises the column titles.
 */
#include "tessolin/percolator/percolator_id.h"

#include <gtest/gtest.h>

namespace tessolin {
namespace {

// The fields after accepted are compared for accepted lines only; in the other rows they are
// fillers.
struct IdCase {
  const char* line;
  bool accepted;
  unsigned query;
  int rank;
  bool decoy;
  const char* rest;
};

TEST(PercolatorId, DataLinesAreToldFromOthers) {
  // The scan number is compared as text: after query:007 the text 007 passes and gives 7, while a
  // plain 7 is refused.
  const IdCase cases[] = {
      {"query:12;rank:2\t1\t12\t33.5\tX.PEPTIDE.X\tP1", true, 12, 2, false, "33.5\tX.PEPTIDE.X\tP1"},
      {"query:7;rank:1\t-1\t7\t", true, 7, 1, true, ""},
      {"query:007;rank:1\t1\t007\tx", true, 7, 1, false, "x"},
      {"query:007;rank:1\t1\t7\tx", false, 0, 0, false, ""},   // scan number must repeat Q
      {"query:12;rank:2\t1\t13\tx", false, 0, 0, false, ""},   // another scan number
      {"query:12;rank:2\t0\t12\tx", false, 0, 0, false, ""},   // label 0
      {"query:12;rank:2\t+1\t12\tx", false, 0, 0, false, ""},  // label +1
      {"query:12;rank:2\t1\t12", false, 0, 0, false, ""},      // no tab after scannr
      {"query:;rank:2\t1\t\tx", false, 0, 0, false, ""},
      {"id\tlabel\tscannr\tkScore", false, 0, 0, false, ""},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.line);
    unsigned query = 0;
    int rank = 0;
    bool decoy = false;
    std::string rest;
    ASSERT_EQ(parsePercolatorId(c.line, query, rank, decoy, rest), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(rank, c.rank);
    EXPECT_EQ(decoy, c.decoy);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(PercolatorId, RenumberedIdentifierEndsWithoutATabWhenNothingFollows) {
  // parsePercolatorId would not take this result back, since it wants a tab after the scan number.
  EXPECT_EQ(renumberPercolatorId(41, 3, true, ""), "query:41;rank:3\t-1\t41");
  EXPECT_EQ(renumberPercolatorId(5, 1, false, "a\tb"), "query:5;rank:1\t1\t5\ta\tb");
}

TEST(PercolatorId, HeaderLineBeginsWithItsThreeColumns) {
  EXPECT_TRUE(isPercolatorHeaderLine("id\tlabel\tscannr\tkScore"));
  EXPECT_TRUE(isPercolatorHeaderLine("id\tlabel\tscannr"));
  EXPECT_FALSE(isPercolatorHeaderLine("id\tlabel\tscan"));
  EXPECT_FALSE(isPercolatorHeaderLine("query:1;rank:1\t1\t1\t"));
}

}  // namespace
}  // namespace tessolin
