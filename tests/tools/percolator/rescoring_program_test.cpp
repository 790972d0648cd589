#include "percolator/rescoring_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/percolator/synthetic_psms.h"

namespace korvex::test {
namespace {

class RescoringProgram : public ::testing::Test {
 protected:
  percolator::Arguments arguments(const std::string& inputText) {
    writeFile(dir / "in.pip", inputText);
    percolator::Arguments a;
    a.input = (dir / "in.pip").string();
    a.targetResults = (dir / "out.target.pop").string();
    a.decoyResults = (dir / "out.decoy.pop").string();
    a.verbosity = 0;
    return a;
  }

  std::vector<std::vector<std::string>> rowsOf(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(dir / name));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream fieldsIn(line);
      for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }

  TempDir dir;
  std::ostringstream log;
};

TEST_F(RescoringProgram, WritesTargetsAndDecoysBestFirst) {
  const percolator::PsmTable table = syntheticTable({.spectra = 300});
  ASSERT_EQ(percolator::runRescoring(arguments(featureFileText(table)), log), percolator::kExitOk)
      << log.str();
  EXPECT_EQ(log.str(), "") << "verbosity 0 is silent";
  for (const auto& [name, decoys] : {std::pair{"out.target.pop", false}, {"out.decoy.pop", true}}) {
    const auto rows = rowsOf(name);
    ASSERT_EQ(rows.size(), 301u) << name;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"PSMId", "score", "q-value",
                                                 "posterior_error_prob", "peptide", "proteinIds"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 6u);
      EXPECT_EQ(rows[r][4], decoys ? "X.KEDIT.X" : "X.PEPTIDE.X");
      if (r == 1) continue;
      EXPECT_LE(std::stod(rows[r][1]), std::stod(rows[r - 1][1])) << "score order";
      EXPECT_GE(std::stod(rows[r][2]), std::stod(rows[r - 1][2])) << "q-value order";
      EXPECT_GE(std::stod(rows[r][3]), std::stod(rows[r - 1][3])) << "error probability order";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.target.pop.part"));
}

TEST_F(RescoringProgram, ReportsFailuresWithTheirExitCodes) {
  const std::string text = featureFileText(syntheticTable({.spectra = 30}));
  std::string targetsOnly;
  for (std::istringstream in(text); std::getline(in, targetsOnly);) break;
  targetsOnly += "\nquery:1;rank:1\t1\t1\t1\t2\t3\tX.PEP.X\tP1\n";

  percolator::Arguments a = arguments(targetsOnly);
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitBadInput);
  EXPECT_NE(log.str().find("1 target and 0 decoy matches"), std::string::npos) << log.str();

  a = arguments(text);
  a.targetResults = (dir / "missing" / "out.target.pop").string();
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitCannotWrite);
  EXPECT_NE(log.str().find("cannot create"), std::string::npos) << log.str();

  a.input = (dir / "absent.pip").string();
  EXPECT_EQ(percolator::runRescoring(a, log), percolator::kExitBadInput);
}

}  // namespace
}  // namespace korvex::test
