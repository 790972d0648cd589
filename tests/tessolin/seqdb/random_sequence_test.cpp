/*
 * Checks the pieces that make random and shuffled sequences: a checksum, a small number generator,
 * and a residue generator that draws letters by cumulative weight. The weights come either from a
 * built-in table or from the frequency table in a database's statistics file, which
 * FrequencyTableTest writes. The tests pin exact values where the output has to be repeatable and
 * check ranges or letter sets elsewhere.
 */
#include "tessolin/seqdb/random_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {
namespace {

TEST(SequenceChecksumTest, KnownValues) {
  // The low half is the sum of the bytes, 97 + 98 + 99 = 294 = 0x126; the high half is the sum of
  // the running sums, 97 + 195 + 294 = 586 = 0x24A.
  EXPECT_EQ(sequenceChecksum("abc", 3), 0x024A0126U);
  EXPECT_EQ(sequenceChecksum("", 0), 0xFFFFFFFFU);
  // Bytes of 0x80 and above count as negative; blocks of 256 fold.
  const std::string high(600, '\xF0');
  EXPECT_NE(sequenceChecksum(high.data(), high.size()), sequenceChecksum(high.data(), 599));
}

TEST(SimpleRandomTest, SeedOneSequence) {
  CSimpleRandom random;
  random.seed(1);
  // Each step multiplies the state by 16807: the second value is its square. The cube,
  // 4747561509943, is too large, so the third value is the first to show the reduction.
  for (const std::uint64_t expected : {16807ULL, 282475249ULL, 548906039ULL, 947787489ULL, 504368583ULL}) {
    EXPECT_EQ(random.next(), expected);
  }
  CSimpleRandom zero;
  zero.seed(0);
  // Multiplying zero gives zero, so a generator seeded with 0 never leaves it.
  EXPECT_EQ(zero.next(), 0U);
  EXPECT_EQ(zero.below(10), 0);
  CSimpleRandom fresh;
  EXPECT_EQ(fresh.state(), 1U);
  for (int i = 0; i < 100; ++i) {
    const std::int64_t v = fresh.below(7);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 7);
  }
}

TEST(RandomSequenceGeneratorTest, BuiltInTableAndSeedZeroDrawsTheFirstLetter) {
  CRandomSequenceGenerator generator;
  generator.loadBuiltInTable();
  ASSERT_EQ(generator.letterCount(), 26);
  generator.normalise();
  EXPECT_EQ(generator.cumulativeWeight(25), 1 << 30);
  char out[6] = {};
  generator.randomResidues(0, 0, 5, out);
  EXPECT_EQ(std::string(out, 5), "AAAAA");
  // Letters of weight 0 are never drawn.
  std::string many(5000, '\0');
  generator.randomResidues(12345, 3, 5000, many.data());
  for (const char c : std::string("BJOUXZ")) EXPECT_EQ(many.find(c), std::string::npos) << c;
}

TEST(RandomSequenceGeneratorTest, ShuffleKeepsTheResiduesAndEndsWithNul) {
  const std::string residues = "ABCDEFGHIJ";
  std::string out(12, '#');
  // Start 2 and length 6 pick CDEFGH. The result lands at the same positions, the NUL goes to
  // position 8, and what lies in front stays untouched.
  CRandomSequenceGenerator::shuffle(99, 2, 6, residues.c_str(), out.data());
  EXPECT_EQ(out.substr(0, 2), "##");
  std::string middle = out.substr(2, 6);
  EXPECT_EQ(out[8], '\0');
  std::string sorted = middle;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "CDEFGH");
}

class FrequencyTableTest : public ::testing::Test {
 protected:
  void writeStats(long residues, const std::string& table) {
    std::string text = "Number of residues          :\t" + std::to_string(residues) + "\n" +
                       "Version of this file        :\t6\n";
    korvex::test::writeFile(m_dir / "db.stats", text + table);
    // Only the path of the sequence file is set, and that file is never written; the generator
    // finds db.stats beside it.
    setFieldText(m_db->fastaPath, (m_dir / "db.fasta").string());
  }

  korvex::test::TempDir m_dir;
  std::unique_ptr<CONTROL_FILE_DB> m_db = std::make_unique<CONTROL_FILE_DB>();
};

TEST_F(FrequencyTableTest, LargeDatabaseUsesItsTable) {
  // K has 1024000 of 4096000 counts, a quarter, so its cumulative weight is 2^30 / 4 = 268435456.
  // Q has no number and is left out, hence two letters.
  writeStats(200000, "Residue\tFrequency\nK\t1024000\nR\t3072000\nQ\tnone\n\n");
  CRandomSequenceGenerator generator;
  generator.loadFrequencies(m_db.get(), 1);
  ASSERT_EQ(generator.letterCount(), 2);
  EXPECT_EQ(generator.letter(0), 'K');
  EXPECT_EQ(generator.cumulativeWeight(0), (1 << 30) / 4);
}

TEST_F(FrequencyTableTest, SmallDatabaseOrNoLetterFallsBackToTheBuiltInTable) {
  const struct {
    long residues;
    const char* table;
  } kCases[] = {
      {99999, "Residue\tFrequency\nK\t1024000\n\n"},
      // A table of counts too small for a weight would draw only NUL bytes.
      {200000, "Residue\tFrequency\nK\t10\n\n"},
      {200000, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.residues);
    writeStats(c.residues, c.table);
    CRandomSequenceGenerator generator;
    generator.loadFrequencies(m_db.get(), 1);
    EXPECT_EQ(generator.letterCount(), 26);
    char out[4] = {};
    generator.randomResidues(7, 0, 3, out);
    for (const char r : std::string(out, 3)) EXPECT_TRUE(r >= 'A' && r <= 'Z');
  }
}

}  // namespace
}  // namespace tessolin
