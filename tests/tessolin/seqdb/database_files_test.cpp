/*
 * Checks how file names are derived from a control record and how nucleotides are packed. Each
 * record is filled in memory with just the fields that the naming functions need, so no file has
 * to exist. An empty name is the answer wherever a name cannot be formed.
 */
#include "tessolin/seqdb/database_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {
namespace {

// The defaults stand for a database without taxonomy files and without a FASTA path of its own;
// tests set only what their case depends on.
std::unique_ptr<CONTROL_FILE_DB> record(const std::string& directory, const std::string& file,
                                        int taxonomy = 0, const std::string& fasta = "") {
  auto db = std::make_unique<CONTROL_FILE_DB>();
  setFieldText(db->compiledDirectory, directory);
  setFieldText(db->releaseName, file);
  setFieldText(db->fastaPath, fasta);
  db->taxonomyFiles = taxonomy;
  return db;
}

TEST(DatabaseFileNameTest, NamesTakeTheKindsExtensionOnTheLastComponentOnly) {
  // Only the last extension is replaced, so x.y.fasta gives x.y.stats, and a name without one has
  // it appended. The taxonomy names depend on the record: with 0 both are empty, t00 is expected
  // with 1 and x00 with 2.
  const struct {
    const char* directory;
    const char* file;
    int kind;
    int taxonomy;
    const char* expected;
  } kCases[] = {
      {"../sequence/DB/current", "DB_2023.fasta", kSequenceFile, 0,
       "../sequence/DB/current/DB_2023.s00"},
      {"seq/DB", "DB", kIndexFile, 0, "seq/DB/DB.i00"},
      // Dots in directory names are not extensions.
      {"../sequence/DB", "DB", kTitleFile, 0, "../sequence/DB/DB.a00"},
      {"a.b/c", "x.y.fasta", kStatsFile, 0, "a.b/c/x.y.stats"},
      {"d", "x.fasta", kTaxonomyFile, 0, ""},
      {"d", "x.fasta", kTaxonomyIndexFile, 0, ""},
      {"d", "x.fasta", kTaxonomyFile, 1, "d/x.t00"},
      {"d", "x.fasta", kTaxonomyIndexFile, 2, "d/x.x00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.directory) + " " + c.file);
    const auto db = record(c.directory, c.file, c.taxonomy);
    EXPECT_EQ(getDatabaseFileName(c.kind, db.get()), c.expected);
  }
  EXPECT_EQ(getDatabaseFileName(kIndexFile, nullptr), "");
}

TEST(DatabaseFileNameTest, StatisticsNameFollowsTheFastaPathElseTheDirectory) {
  // The FASTA path wins over the directory "d" even though both are set.
  EXPECT_EQ(getStatsFileName(record("d", "x.fasta", 0, "../f/x.fasta").get()), "../f/x.stats");
  EXPECT_EQ(getStatsFileName(record("d", "x.fasta", 0, "../f/x").get()), "../f/x.stats");
  EXPECT_EQ(getStatsFileName(record("d", "x.fasta").get()), "d/x.stats");
  EXPECT_EQ(getStatsFileName(record("", "x.fasta").get()), "");
  EXPECT_EQ(getStatsFileName(nullptr), "");
}

TEST(DatabaseFileNameTest, LibraryBlockNames) {
  const struct {
    const char* name;
    int block;
    const char* expected;
  } kCases[] = {{"lib/x.msp", 1, "lib/x"},   {"lib/x.msp", 3, "lib/x.3"}, {"lib", 1, "lib_nist"},
                {"lib", 2, "lib_nist.2"},    {"", 2, ""},                 {"../lib", 1, "../lib_nist"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(makeLibraryFileName(c.name, c.block), c.expected) << c.name << " " << c.block;
  }
}

TEST(PackNucleotidesTest, TwoToAByteLowNibbleFirstThenNul) {
  // The filler shows where writing stops: five nucleotides take three bytes and a NUL, and out[4]
  // must stay 0xEE.
  unsigned char out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  packNucleotides("TCAGN", out, 5);
  EXPECT_EQ(out[0], 0x21);
  EXPECT_EQ(out[1], 0x43);
  EXPECT_EQ(out[2], 0x05);
  EXPECT_EQ(out[3], 0x00);
  EXPECT_EQ(out[4], 0xEE);
  // Lower case is accepted and U is packed as T, so both nibbles are 1. An even count puts the NUL
  // directly after the full byte.
  packNucleotides("uT", out, 2);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0x00);
}

}  // namespace
}  // namespace tessolin
