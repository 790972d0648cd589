/*
 * Tests the split of the temporary percolator file, in which target and decoy lines are mixed,
 * into one input file with a single header, the targets and then the decoys. The fixture writes
 * the temporary file, runs the split and returns the result, checking on the way that the
 * intermediate .decoy file is gone.
 */
#include "nph_korvex/output/percolator_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

const std::string kHeader = "id\tlabel\tscannr\tkScore\tpeptide\tproteins\n";

class PercolatorSplit : public ::testing::Test {
 protected:
  std::string split(const std::string& temporary) {
    test::writeFile(dir / "F1.dat.pip", temporary);
    EXPECT_TRUE(splitPercolatorFile((dir / "F1.dat.pip").string(), input().string()));
    EXPECT_FALSE(std::filesystem::exists(input().string() + ".decoy"));
    return test::readFile(input());
  }
  // Neither cache nor 2026 exists beforehand, so the split has to create both.
  std::filesystem::path input() const { return dir / "cache" / "2026" / "x.pip"; }

  test::TempDir dir;
};

TEST_F(PercolatorSplit, TargetsComeBeforeDecoysAndOtherLinesAreDropped) {
  const std::string t1 = "query:1;rank:1\t1\t1\t50\tX.PEPTIDE.X\tP1\n";
  const std::string d1 = "query:1;rank:1\t-1\t1\t20\tX.EDITPEP.X\t\n";
  const std::string t2 = "query:2;rank:1\t1\t2\t40\tX.PEPK.X\tP2\n";
  // Query 3 disagrees with the scan number 4 in the third column, and the line is dropped like the
  // stray one and the repeated header.
  const std::string bad = "query:3;rank:1\t1\t4\t40\tX.PEPK.X\tP2\n";
  EXPECT_EQ(split("stray\n" + kHeader + t1 + d1 + bad + kHeader + t2), kHeader + t1 + t2 + d1);
}

TEST_F(PercolatorSplit, OnlyDecoysGiveTheHeaderAndTheDecoys) {
  const std::string d1 = "query:9;rank:1\t-1\t9\t20\tX.EDITPEP.X\t\n";
  EXPECT_EQ(split(kHeader + d1), kHeader + d1);
}

TEST_F(PercolatorSplit, AFailureLeavesNoInputFileAndKeepsTheTemporaryOne) {
  test::writeFile(dir / "F1.dat.pip", kHeader);
  // The input file's directory cannot be made: a file stands in its way.
  test::writeFile(dir / "cache", "");
  EXPECT_FALSE(splitPercolatorFile((dir / "F1.dat.pip").string(), input().string()));
  EXPECT_FALSE(std::filesystem::exists(input()));
  EXPECT_TRUE(std::filesystem::exists(dir / "F1.dat.pip"));
}

}  // namespace
}  // namespace korvex
