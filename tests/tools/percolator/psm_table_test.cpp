/*
 * Feeds tab-separated match tables from memory to readPsmTable and checks the rows, the refusals
 * and the row order that come out. Each test builds its text from a header and data lines, then
 * looks at the returned flag together with either the filled table or the error text.
 */
#include "percolator/psm_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvex::test {
namespace {

using percolator::PsmTable;
using percolator::readPsmTable;

// Two feature columns, kScore and dM, stand between scannr and peptide. A data line for this
// header therefore has at least seven fields, and further fields are further proteins.
constexpr const char* kHeader = "id\tlabel\tscannr\tkScore\tdM\tpeptide\tproteins\n";

TEST(PsmTableRead, ReadsFeaturesPeptideAndProteins) {
  // The DefaultDirection line yields no match, so four lines after the header give three rows. The
  // last line ends in \r\n, and its protein must still read D1 without the carriage return.
  std::istringstream in(std::string(kHeader) +
                        "DefaultDirection\t-\t-\t1\t0\n"
                        "query:3;rank:1\t1\t3\t45.5\t-0.002\tX.PEP1TIDE.X\tP1\tP2\n"
                        "query:3;rank:2\t1\t3\t12\t1e-05\tX.PEPTLDE.X\t\n"
                        "query:4;rank:1\t-1\t4\t20\t0\tX.EDITPEP.X\tD1\r\n");
  PsmTable table;
  std::string error;
  ASSERT_TRUE(readPsmTable(in, table, error)) << error;
  // The feature names are just the columns between scannr and peptide, in file order, and each
  // row's features line up with them by index.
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
      {std::string(kHeader) + "q\t1\t3\t45\tinf\tX.P.X\tP1\n", "line 2: feature value \"inf\""},
      {std::string(kHeader) + "q\t1\t3\t-INF\t1\tX.P.X\tP1\n", "line 2: feature value \"-INF\""},
      {std::string(kHeader) + "q\t1\t3\t1e999\t1\tX.P.X\tP1\n", "line 2: feature value \"1e999\""},
      // The same id twice in one label: one match would count twice.
      {std::string(kHeader) + "q\t1\t3\t45\t1\tX.P.X\tP1\nr\t1\t4\t4\t1\tX.P.X\tP1\n"
                              "q\t-1\t3\t4\t1\tX.Q.X\tD1\nq\t1\t3\t4\t1\tX.Q.X\tD1\n",
       "line 5: target id \"q\" is already on line 2"},
      // A header one feature short: every value after the gap would shift.
      {"id\tlabel\tscannr\tkScore\tpeptide\tproteins\nq\t1\t3\t45\t1\tX.P.X\tP1\n",
       "line 2: has 2 values before its peptide, the header names 1 features"},
      // One feature too many, hidden by a second protein.
      {"id\tlabel\tscannr\ta\tb\tc\tpeptide\tproteins\nq\t1\t3\t45\t1\tX.P.X\tP1\tP2\n",
       "line 2: has 2 values before its peptide, the header names 3 features"},
      {std::string(kHeader) + "q\t1\t3\t45\t1\tPEPTIDE\tP1\n", "line 2: has no peptide"},
      {std::string(kHeader) + "q\t1\t3\t45\t1\tX.P.X\t" +
           std::string(percolator::kMaxLineLength, 'P') + "\n",
       "line 2: longer than 1048576 bytes"},
  };
  for (const auto& [text, error] : cases) {
    std::istringstream in(text);
    PsmTable table;
    std::string found;
    EXPECT_FALSE(readPsmTable(in, table, found)) << text;
    // rfind with position 0 can match only at the very start, so this is a prefix test; the whole
    // message is printed on failure.
    EXPECT_EQ(found.rfind(error, 0), 0u) << found;
  }
}

}  // namespace
}  // namespace korvex::test

namespace korvex::test {
namespace {

// The four lines hold one id as both target and decoy, and two ranks of one spectrum, so the order
// has to settle spectrum, rank and label.
TEST(PsmTableRead, RowsComeOutInOneOrderWhateverTheOrderOfTheLines) {
  const std::vector<std::string> lines = {
      "query:4;rank:1\t-1\t4\t20\t0\tX.EDITPEP.X\tD1\n",
      "query:3;rank:2\t1\t3\t12\t1\tX.PEPTLDE.X\tP1\n",
      "query:4;rank:1\t1\t4\t30\t0\tX.PEPTIDE.X\tP1\n",
      "query:3;rank:1\t1\t3\t45\t0\tX.PEPTIDE.X\tP1\n",
  };
  std::vector<std::string> ids;
  // Each digit is an index into lines: "2031" writes the target of query 4 first, then its decoy,
  // then ranks 1 and 2 of query 3.
  for (const std::string order : {"0123", "3210", "2031"}) {
    std::string text = kHeader;
    for (const char c : order) text += lines[static_cast<std::size_t>(c - '0')];
    std::istringstream in(text);
    PsmTable table;
    std::string error;
    // A failed read ends the test here, so ids holds all three entries by the time they are
    // compared below.
    ASSERT_TRUE(readPsmTable(in, table, error)) << error;
    std::string joined;
    // The sign keeps target and decoy apart, since both carry the id query:4;rank:1; without it a
    // swap of the two would go unnoticed.
    for (const auto& psm : table.psms) joined += psm.id + (psm.decoy ? "-" : "+") + " ";
    ids.push_back(joined);
  }
  EXPECT_EQ(ids[0], "query:3;rank:1+ query:3;rank:2+ query:4;rank:1+ query:4;rank:1- ");
  EXPECT_EQ(ids[1], ids[0]);
  EXPECT_EQ(ids[2], ids[0]);
}

}  // namespace
}  // namespace korvex::test
