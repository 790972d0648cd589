/*
 * Compiles small FASTA inputs and compares the resulting files byte by byte with hand-worked
 * contents. Most tests go through CompiledDatabase, which compiles in its constructor; those that
 * need a failure, a gzip input or special settings call compileDatabase themselves in a temporary
 * directory. Failing inputs are judged by a fragment of the error text, so the wording around it
 * may change. The taxonomy id table, which supplies ids by accession, is read and checked at the
 * end.
 */
#include "tessolin/seqdb/database_compiler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace tessolin {
namespace {

using korvex::test::CompiledDatabase;
using korvex::test::readFile;

// Copies the bytes out instead of casting the pointer, so alignment does not matter. The entry
// counts from 0, and the caller must know that i00 is long enough: each record takes 48 bytes.
DatabaseIndexRecord indexRecord(const std::string& i00, int entry) {
  DatabaseIndexRecord record{};
  std::memcpy(&record, i00.data() + entry * sizeof record, sizeof record);
  return record;
}

TEST(DatabaseCompilerTest, WritesTheLayoutsOfEveryFile) {
  // Mixed line ends, lower case, a '*', a space and digits: the FASTA copy keeps them all, while
  // the residues come out as plain MKV.
  const std::string fasta = ">A1 one\r\nmk*v 12\r\n>A2 two\nWW\n";
  CompiledDatabase db({.fasta = fasta, .withTaxonomy = true, .taxonomyIds = {{"A2", 562}}});
  EXPECT_EQ(readFile(db.directory() / "db" / "TestDB_1.fasta"), fasta);
  EXPECT_EQ(readFile(db.file("s00")), std::string("MKV\0WW\0", 7));
  EXPECT_EQ(readFile(db.file("a00")), std::string("A1\0\0\0\0\0\0A2\0\0\0\0\0\0", 16));
  // Two numbers for each entry, the second being the taxonomy id. A1 is not in the given ids and
  // gets 1.
  const std::int32_t t00[] = {1, 1, 1, 562};
  EXPECT_EQ(readFile(db.file("t00")), std::string(reinterpret_cast<const char*>(t00), sizeof t00));
  const std::string i00 = readFile(db.file("i00"));
  ASSERT_EQ(i00.size(), 96U);
  const DatabaseIndexRecord second = indexRecord(i00, 1);
  // The first title and residue line take 9 bytes each with their CR LF, so the second entry
  // starts at 18. Its residues start at 4, after MKV and a NUL; its accession and its taxonomy
  // pair both start at 8.
  EXPECT_EQ(second.fastaOffset, 18);
  EXPECT_EQ(second.residueOffset, 4);
  EXPECT_EQ(second.titleOffset, 8);
  EXPECT_EQ(second.taxonomyOffset, 8);
  EXPECT_EQ(second.residueCount, 2U);
  EXPECT_EQ(db.result().longestAccession, 2);
}

TEST(DatabaseCompilerTest, NucleicAcidEntriesArePacked) {
  CompiledDatabase db({.fasta = ">N\nTCAGN\n", .type = 1});
  // T, C, A, G, N have the codes 1 to 5, and the first of a pair goes into the low nibble: TC is
  // 0x21, AG is 0x43, and the single N is 0x05 before the NUL.
  EXPECT_EQ(readFile(db.file("s00")), std::string("\x21\x43\x05\0", 4));
  DatabaseStats stats;
  ASSERT_TRUE(readDatabaseStats(db.file("stats").string().c_str(), 1, stats));
  EXPECT_EQ(stats.type, 1);
  EXPECT_EQ(stats.numSequences, 1);
  // Counts nucleotides, not the three bytes they are packed into.
  EXPECT_EQ(stats.numResidues, 5);
  EXPECT_EQ(stats.longestSequence, 5);
  EXPECT_EQ(stats.maxAccessionLength, 2);
}

// The statistics file carries a fingerprint of the entries: the same
// entries give the same one however their lines are broken, and the same
// count of entries in another order, with one residue or one title changed
// gives another, which a cluster tells apart.
TEST(DatabaseCompilerTest, TheFingerprintTellsTheSameEntriesFromOthersUnderTheSameCount) {
  const auto fingerprint = [](const std::string& fasta) {
    // The database and its directory go away when the lambda returns, so the fingerprint is read
    // out before that.
    CompiledDatabase db({.fasta = fasta});
    return storedFingerprint(db.file("stats").string());
  };
  const std::string original = fingerprint(">A1 one\nMKV\n>A2 two\nWW\n");
  // Checked first, because two empty fingerprints would also compare equal below.
  ASSERT_EQ(original.size(), 16U);
  EXPECT_EQ(fingerprint(">A1 one\r\nMK\r\nV\r\n>A2 two\r\nWW"), original);
  // MKV against VKM has the same residues in another order, so a fingerprint that merely added
  // them up would fail here.
  for (const char* other : {">A2 two\nWW\n>A1 one\nMKV\n", ">A1 one\nMKV\n>A2 two\nWY\n",
                            ">A1 one\nVKM\n>A2 two\nWW\n", ">A1 uno\nMKV\n>A2 two\nWW\n"}) {
    EXPECT_NE(fingerprint(other), original) << other;
  }
}

TEST(DatabaseCompilerTest, EntriesOverTheMaximumAreLeftOutAndCounted) {
  // L1 has 6 residues and L2 has 9, both over 5; S1 with 3 stays and gives the single 48-byte
  // index record.
  CompiledDatabase db({.fasta = ">L1\nAAAAAA\n>S1\nAAA\n>L2\nAAAAAAAAA\n", .maxSequenceLength = 5});
  EXPECT_EQ(db.result().entries, 1);
  EXPECT_EQ(db.result().tooLong, 2);
  EXPECT_EQ(readFile(db.file("i00")).size(), 48U);
  EXPECT_NE(readFile(db.file("stats")).find("Number of sequences too long:\t2"), std::string::npos);
}

TEST(DatabaseCompilerTest, GzipInputIsUnpackedBesideTheFiles) {
  korvex::test::TempDir dir;
  const std::string fasta = ">G1\nACDE\n>G2\nFF\n";
  const std::string gz = (dir / "in.fasta.gz").string();
  gzFile out = gzopen(gz.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, fasta.data(), static_cast<unsigned>(fasta.size()));
  // Closing writes out what zlib still buffers; without it the compiler could meet a truncated
  // file.
  gzclose(out);
  DatabaseCompileSettings settings;
  settings.fastaPath = gz;
  settings.outputDirectory = dir.path().string();
  settings.releaseName = "G.fasta";
  DatabaseCompileResult result;
  ASSERT_TRUE(compileDatabase(settings, result)) << result.error;
  EXPECT_EQ(result.entries, 2);
  // Six residues, though s00 has 8 bytes: each entry adds a NUL.
  EXPECT_EQ(result.residues, 6);
  EXPECT_EQ(readFile(dir / "G.fasta"), fasta);
  EXPECT_EQ(readFile(dir / "G.s00"), std::string("ACDE\0FF\0", 8));
}

TEST(DatabaseCompilerTest, BadInputFailsNamingTheLine) {
  using namespace std::string_literals;
  const struct {
    // A std::string, so that with the s suffix an input can contain NUL bytes; a plain literal
    // would end at the first one.
    std::string fasta;
    const char* error;
    // Cases that give no limit get 16 MiB; the last one sets 10 to be refused for its title of 13
    // characters.
    std::size_t maxTitleLength = std::size_t{16} << 20;
  } kCases[] = {
      {">sp|P1\nAAA\n\n>tr|Q2\nCCC\n", "line 4: "},
      {"ACDE\n>sp|P1\nAAA\n", "line 1: "},
      {"\n\n", "holds no entry"},
      // Binary input is refused at its first odd byte, wherever it falls.
      {"\0\0\0\0"s, "line 1: not FASTA text (a byte 0x00"},
      {">sp|P1\nAA\nA\0A\n"s, "line 3: not FASTA text (a byte 0x00"},
      {">sp|P1\nAA\x02\n", "line 2: not FASTA text (a byte 0x02"},
      {">sp|P1 a title\nAA\n", "line 1: a title line longer than 10 characters", 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    korvex::test::TempDir dir;
    korvex::test::writeFile(dir / "in.fasta", c.fasta);
    const auto rule = korvex::test::makeRule(">\\(sp|[^ ]*\\)");
    DatabaseCompileSettings settings;
    settings.fastaPath = (dir / "in.fasta").string();
    settings.outputDirectory = dir.path().string();
    settings.releaseName = "X.fasta";
    settings.accessionRule = rule.get();
    settings.maxTitleLength = c.maxTitleLength;
    DatabaseCompileResult result;
    EXPECT_FALSE(compileDatabase(settings, result));
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

// The input is read in blocks of 1 MiB: lines that span several blocks are
// read whole, a title line with its accession, a residue line into its entry.
TEST(DatabaseCompilerTest, LinesLongerThanAReadBlockAreReadWhole) {
  // 2.5 MiB, so each long line covers more than two blocks.
  const std::size_t kLong = (std::size_t{5} << 20) / 2;
  const std::string fasta =
      ">Q1 " + std::string(kLong, 'd') + "\r\n" + std::string(kLong, 'a') + "\n>Q2 short\nKR";
  // The maximum equals the length of Q1 exactly: an entry at the limit is kept. Q2 ends the input
  // without a newline and still has to be complete.
  CompiledDatabase db({.fasta = fasta, .maxSequenceLength = static_cast<int>(kLong)});
  EXPECT_EQ(db.result().entries, 2);
  EXPECT_EQ(db.result().residues, static_cast<std::int64_t>(kLong + 2));
  EXPECT_EQ(readFile(db.file("a00")), std::string("Q1\0\0\0\0\0\0Q2\0\0\0\0\0\0", 16));
  const DatabaseIndexRecord second = indexRecord(readFile(db.file("i00")), 1);
  // The filler is only 'd' and 'a', so the search cannot hit anything but the second title.
  EXPECT_EQ(second.fastaOffset, static_cast<std::int64_t>(fasta.find(">Q2")));
  EXPECT_EQ(second.residueCount, 2U);
}

// An input whose every entry is too long has none to keep: the failure says
// why, with the count that searches would report.
TEST(DatabaseCompilerTest, OnlyOverlongEntriesFailWithTheirCount) {
  korvex::test::TempDir dir;
  // L1 reaches 9 residues over two lines and L2 has 8, so with a maximum of 5 both are counted and
  // none is left.
  korvex::test::writeFile(dir / "in.fasta", ">L1\nAAAAAA\nAAA\n>L2\nCCCCCCCC\n");
  DatabaseCompileSettings settings;
  settings.fastaPath = (dir / "in.fasta").string();
  settings.outputDirectory = dir.path().string();
  settings.releaseName = "X.fasta";
  settings.maxSequenceLength = 5;
  DatabaseCompileResult result;
  EXPECT_FALSE(compileDatabase(settings, result));
  EXPECT_NE(result.error.find("holds no entry of at most 5 residues (2 sequences ignored because "
                              "length greater than maximum configured)"),
            std::string::npos)
      << result.error;
}

TEST(TaxonomyIdTableTest, ReadsPairsAndRejectsBadLines) {
  korvex::test::TempDir dir;
  // A comment line, a blank line, a CR before the line end, and a space or a tab as separator are
  // all accepted.
  korvex::test::writeFile(dir / "ok.txt", "# accession id\nP1 9606\r\n\nP2\t10090\n");
  std::unordered_map<std::string, std::int32_t> ids;
  std::string error;
  ASSERT_TRUE(readTaxonomyIdTable((dir / "ok.txt").string(), ids, error)) << error;
  EXPECT_EQ(ids.at("P1"), 9606);
  EXPECT_EQ(ids.at("P2"), 10090);
  korvex::test::writeFile(dir / "bad.txt", "P1 9606\nP2 x\n");
  EXPECT_FALSE(readTaxonomyIdTable((dir / "bad.txt").string(), ids, error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
}

}  // namespace
}  // namespace tessolin
