/*
 * Checks the reader and writer of a database's statistics text by writing small files and
 * comparing the parsed fields. The fixture gives each test a temporary directory, where write()
 * stores the text as db.stats and returns the path handed to readDatabaseStats. label() builds
 * lines in the layout the reader looks for. The last test uses an EngineSandbox instead, because
 * it has to count logged messages.
 */
#include "tessolin/seqdb/database_stats.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

// The name is filled with blanks to 28 characters before the colon and tab. resize would also cut
// a longer name; "Number of sequences too long" has exactly 28 and just fits.
std::string label(const std::string& name, const std::string& value) {
  std::string padded = name;
  padded.resize(28, ' ');
  return padded + ":\t" + value + "\n";
}

class DatabaseStatsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    const auto path = m_dir / "db.stats";
    korvex::test::writeFile(path, text);
    return path.string();
  }
  korvex::test::TempDir m_dir;
};

TEST_F(DatabaseStatsTest, ReadsEveryLabelAnywhereInTheFile) {
  const std::string path = write(
      "some header\n" + label("Type of fasta file", "NA") + label("Number of sequences", "42") +
      label("Number of residues", "1.5e9") + label("Length of longest sequence", "800") +
      label("Maximum Accession Length", "27") + label("Version of Korvex", "korvex 0.1.0\r") +
      label("Parse rule for accession", ">\\([^ ]*\\)") + label("Time of fasta files (int)", "1700000000") +
      label("Num sequences for taxonomy", "Mammals=12") +
      label("Num sequences for taxonomy", "a=b . x=7") +
      label("Num sequences for taxonomy", "Mammals=99") + label("Version of this file", "6"));
  DatabaseStats stats;
  ASSERT_TRUE(readDatabaseStats(path.c_str(), 1, stats));
  // Some values change on the way in: NA becomes type 1, 1.5e9 becomes a whole number, the
  // accession length 27 comes back as 28, and the carriage return after the version is dropped.
  EXPECT_EQ(stats.type, 1);
  EXPECT_EQ(stats.numSequences, 42);
  EXPECT_EQ(stats.numResidues, 1500000000);
  EXPECT_EQ(stats.longestSequence, 800);
  EXPECT_EQ(stats.maxAccessionLength, 28);
  EXPECT_EQ(stats.version, "korvex 0.1.0");
  EXPECT_EQ(stats.accessionParseRule, ">\\([^ ]*\\)");
  EXPECT_EQ(stats.timeOfFastaFiles, 1700000000);
  // No label in the text sets this field, so it keeps its default of 1.
  EXPECT_EQ(stats.libraryBlocks, 1);
  // The last '=' splits; a title met twice keeps its first count.
  EXPECT_EQ(stats.sequencesPerTaxonomy.at("a=b . x"), 7);
  EXPECT_EQ(stats.sequencesPerTaxonomy.at("Mammals"), 12);
}

// The result hangs on the label "Version of this file", so a caller may find fields filled in
// although the call returned false.
TEST_F(DatabaseStatsTest, WithoutVersionTheValuesAreReadButTheResultIsFalse) {
  const std::string path = write(label("Number of sequences", "5"));
  DatabaseStats stats;
  EXPECT_FALSE(readDatabaseStats(path.c_str(), 1, stats));
  EXPECT_EQ(stats.numSequences, 5);
}

TEST_F(DatabaseStatsTest, MissingFileKeepsTheDefaults) {
  DatabaseStats stats;
  EXPECT_FALSE(readDatabaseStats((m_dir / "none.stats").string().c_str(), 1, stats));
  EXPECT_EQ(stats.libraryBlocks, 1);
  EXPECT_EQ(stats.numResidues, 0);
  EXPECT_EQ(stats.numSequences, 0);
  EXPECT_TRUE(stats.version.empty());
  EXPECT_TRUE(stats.sequencesPerTaxonomy.empty());
}

TEST_F(DatabaseStatsTest, ALabelAtTheVeryEndHasNoValue) {
  // The value would start past the end of the file.
  const std::string path = write(label("Version of this file", "6") + "Number of sequences    ");
  DatabaseStats stats;
  // Differs from the default 0, so a field reset by the reader would show as well as one filled
  // with stray text.
  stats.numSequences = 3;
  EXPECT_TRUE(readDatabaseStats(path.c_str(), 1, stats));
  EXPECT_EQ(stats.numSequences, 3);
}

TEST_F(DatabaseStatsTest, WrittenTextReadsBack) {
  DatabaseStats written;
  written.numSequences = 3;
  written.numResidues = 1234;
  written.longestSequence = 700;
  written.maxAccessionLength = 10;
  written.type = 0;
  written.version = "korvex test";
  written.accessionParseRule = ">\\(.*\\)";
  ResidueCounts counts{};
  counts['A'] = 5;
  const std::string path = write(formatDatabaseStats(written, counts));
  DatabaseStats read;
  ASSERT_TRUE(readDatabaseStats(path.c_str(), 1, read));
  EXPECT_EQ(read.numSequences, 3);
  EXPECT_EQ(read.numResidues, 1234);
  EXPECT_EQ(read.longestSequence, 700);
  // The reader adds one to the stored length, so 10 comes back as 11 and this field does not
  // survive a round trip unchanged.
  EXPECT_EQ(read.maxAccessionLength, 11);
  EXPECT_EQ(read.version, "korvex test");
  EXPECT_EQ(read.accessionParseRule, ">\\(.*\\)");
  EXPECT_NE(korvex::test::readFile(path).find("Residue\tFrequency\nA\t5\n"), std::string::npos);
}

// Each of the three reads delivers the count 4, but message 252 may appear only once in the log.
TEST(DatabaseStatsMessageTest, SequencesTooLongAreReportedOncePerProcess) {
  korvex::test::EngineSandbox sandbox;
  korvex::test::writeFile(sandbox.root() / "db.stats",
                          label("Number of sequences too long", "4") + label("Version of this file", "6"));
  const auto outcome = sandbox.run([&] {
    for (int i = 0; i < 3; ++i) {
      DatabaseStats stats;
      EXPECT_TRUE(readDatabaseStats((sandbox.root() / "db.stats").string().c_str(), 7, stats));
      EXPECT_EQ(stats.numSequencesTooLong, 4);
    }
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(252), 1);
}

}  // namespace
}  // namespace tessolin
