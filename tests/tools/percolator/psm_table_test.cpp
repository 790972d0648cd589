#include "percolator/psm_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvex::test {
namespace {

using percolator::PsmTable;
using percolator::readPsmTable;

constexpr const char* kHeader = "id\tlabel\tscannr\tkScore\tdM\tpeptide\tproteins\n";

TEST(PsmTableRead, ReadsFeaturesPeptideAndProteins) {
  std::istringstream in(std::string(kHeader) +
                        "DefaultDirection\t-\t-\t1\t0\n"
                        "query:3;rank:1\t1\t3\t45.5\t-0.002\tX.PEP1TIDE.X\tP1\tP2\n"
                        "query:3;rank:2\t1\t3\t12\t1e-05\tX.PEPTLDE.X\t\n"
                        "query:4;rank:1\t-1\t4\t20\t0\tX.EDITPEP.X\tD1\r\n");
  PsmTable table;
  std::string error;
  ASSERT_TRUE(readPsmTable(in, table, error)) << error;
  EXPECT_EQ(table.featureNames, (std::vector<std::string>{"kScore", "dM"}));
  ASSERT_EQ(table.psms.size(), 3u);
  EXPECT_EQ(table.psms[0].id, "query:3;rank:1");
  EXPECT_FALSE(table.psms[0].decoy);
  EXPECT_EQ(table.psms[0].spectrum, 3);
  EXPECT_EQ(table.psms[0].features, (std::vector<double>{45.5, -0.002}));
  EXPECT_EQ(table.psms[0].peptide, "X.PEP1TIDE.X");
  EXPECT_EQ(table.psms[0].proteins, (std::vector<std::string>{"P1", "P2"}));
  // The final empty field of a match without proteins is no protein.
  EXPECT_TRUE(table.psms[1].proteins.empty());
  EXPECT_TRUE(table.psms[2].decoy);
  EXPECT_EQ(table.psms[2].proteins, (std::vector<std::string>{"D1"}));
  EXPECT_EQ(table.targetCount(), 2u);
  EXPECT_EQ(table.decoyCount(), 1u);
}

TEST(PsmTableRead, RefusesLinesThatDoNotFitTheHeader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the file is empty"},
      {"id\tlabel\tkScore\tpeptide\tproteins\n", "line 1: the header must be"},
      {std::string(kHeader) + "q\t1\t3\t45\tX.P.X\tP1\n", "line 2: has 6 fields"},
      {std::string(kHeader) + "q\t0\t3\t45\t1\tX.P.X\tP1\n", "line 2: label \"0\""},
      {std::string(kHeader) + "q\t1\t3x\t45\t1\tX.P.X\tP1\n", "line 2: scannr \"3x\""},
      {std::string(kHeader) + "q\t1\t3\t45\t1\tX.P.X\t\nq\t1\t4\tnan\t1\tX.P.X\tP\n",
       "line 3: feature value \"nan\""},
  };
  for (const auto& [text, error] : cases) {
    std::istringstream in(text);
    PsmTable table;
    std::string found;
    EXPECT_FALSE(readPsmTable(in, table, found)) << text;
    EXPECT_EQ(found.rfind(error, 0), 0u) << found;
  }
}

}  // namespace
}  // namespace korvex::test
