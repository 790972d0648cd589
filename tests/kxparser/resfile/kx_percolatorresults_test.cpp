#include "kxparser/resfile/kx_percolatorresults.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr const char* kResultsHeader =
    "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds\n";

TEST(PercolatorResultsRead, GivesEachMatchItsRescoredValues) {
  TempDir dir;
  writeFile(dir / "r.target.pop", std::string(kResultsHeader) +
                                      "query:12;rank:1\t2.5\t0\t1e-05\tX.PEP1TIDE.X\tP1\tP2\n"
                                      "query:3;rank:2\t-0.75\t0.25\t0.5\tX.PEPTLDE.X\n");
  tessolin::kx_percolatorresults results;
  ASSERT_TRUE(results.read((dir / "r.target.pop").string())) << results.getLastErrorString();
  ASSERT_EQ(results.matches().size(), 2u);
  const tessolin::kx_percolatormatch* first = results.find(12, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->score, 2.5);
  EXPECT_DOUBLE_EQ(first->qValue, 0.0);
  EXPECT_DOUBLE_EQ(first->pep, 1e-05);
  EXPECT_EQ(first->peptide, "X.PEP1TIDE.X");
  EXPECT_EQ(first->proteins, (std::vector<std::string>{"P1", "P2"}));
  ASSERT_NE(results.find(3, 2), nullptr);
  EXPECT_TRUE(results.find(3, 2)->proteins.empty());
  EXPECT_DOUBLE_EQ(results.find(3, 2)->qValue, 0.25);
  EXPECT_EQ(results.find(3, 1), nullptr);
}

TEST(PercolatorResultsRead, RefusesWhatIsNoResultsFile) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"id\tlabel\tscannr\n", "no Percolator results header"},
      {std::string(kResultsHeader) + "q1r1\t2\t0\t0\tX.P.X\n", "line 2: not a Percolator result"},
      {std::string(kResultsHeader) +
           "query:1;rank:1\t2\t0\t0\tX.P.X\nquery:2;rank:1\tx\t0\t0\tX.P.X\n",
       "line 3: not a Percolator result"},
      {std::string(kResultsHeader) + "query:1;rank:1\t2\t0\n", "line 2: not a Percolator result"},
  };
  for (const auto& [text, error] : cases) {
    writeFile(dir / "bad.pop", text);
    tessolin::kx_percolatorresults results;
    EXPECT_FALSE(results.read((dir / "bad.pop").string())) << text;
    EXPECT_NE(results.getLastErrorString().find(error), std::string::npos)
        << results.getLastErrorString();
    EXPECT_TRUE(results.matches().empty());
  }
  tessolin::kx_percolatorresults missing;
  EXPECT_FALSE(missing.read((dir / "absent.pop").string()));
  EXPECT_EQ(missing.getLastErrorString().rfind("cannot open", 0), 0u);
}

// The rescoring's own lines of its report, without the program's name;
// nothing when the report is absent.
TEST(PercolatorChoiceReport, GivesTheRescoringsLinesWithoutItsName) {
  TempDir dir;
  const std::string results = (dir / "r.target.pop").string();
  EXPECT_TRUE(tessolin::readPercolatorChoiceReport(results).empty());
  writeFile(results + ".log",
            "korvex-percolator: result: the learned score (held out at q <= 0.01: learned 70, "
            "kScore 65 spectra)\nsomething else\nkorvex-percolator: at q <= 0.01: 70 spectra, "
            "55 peptides\n");
  EXPECT_EQ(tessolin::readPercolatorChoiceReport(results),
            (std::vector<std::string>{
                "result: the learned score (held out at q <= 0.01: learned 70, kScore 65 spectra)",
                "at q <= 0.01: 70 spectra, 55 peptides"}));
}

}  // namespace
}  // namespace korvex::test
