/*
 * Exercises korvex-makedb inside the test process, from parsing its arguments to the files and
 * control file record a compile leaves behind. The compile tests share a fixture that builds a
 * small installation in a temporary directory, runs the program's own parser and compile function
 * on it, and keeps the messages of the latest run. Results are then read back through the control
 * file, the sequence iterator or the raw bytes of the compiled files. Successive compiles of one
 * database alternate between its two copies, so the order of runs within a test decides which copy
 * is checked. The node share tests need no compile.
 */
#include "makedb/makedb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "makedb/database_recipe.h"
#include "makedb/node_shares.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace korvex::makedb {
namespace {

namespace fs = std::filesystem;

// Options may come in any order before the two operands, the database and its input file.
TEST(MakeDbArgumentsTest, OptionsAndOperands) {
  MakeDbArguments parsed;
  std::string error;
  ASSERT_TRUE(parseArguments({"--mmap", "--config", "c.dat", "--sub-cluster", "3", "--taxonomy",
                              "t.txt", "--sequence-dir", "seq", "DB", "db.fasta.gz"},
                             parsed, error))
      << error;
  EXPECT_TRUE(parsed.mapped);
  EXPECT_EQ(parsed.configPath, "c.dat");
  EXPECT_EQ(parsed.subCluster, 3);
  EXPECT_EQ(parsed.taxonomyPath, "t.txt");
  EXPECT_EQ(parsed.sequenceDirectory, "seq");
  EXPECT_EQ(parsed.database, "DB");
  EXPECT_EQ(parsed.fastaPath, "db.fasta.gz");

  // With --node-shares the command line is complete without operands; the last bad case below
  // shows that an operand is then refused.
  MakeDbArguments shares;
  ASSERT_TRUE(parseArguments({"--config", "c.dat", "--node-shares"}, shares, error)) << error;
  EXPECT_TRUE(shares.nodeShares);
  EXPECT_EQ(shares.configPath, "c.dat");

  // In order: a missing operand, one operand too many, an option without its value, a value that
  // is no number, a block count of zero, an unknown option, and an operand after --node-shares.
  const std::vector<std::vector<std::string>> kBad = {
      {"DB"}, {"DB", "a", "b"}, {"--config"}, {"--sub-cluster", "x", "DB", "f"},
      {"--blocks", "0", "DB", "f"}, {"--nope", "DB", "f"}, {"--node-shares", "DB"}};
  for (const auto& args : kBad) {
    MakeDbArguments ignored;
    EXPECT_FALSE(parseArguments(args, ignored, error)) << args.size();
    EXPECT_FALSE(error.empty());
  }
}

// Every entry in exactly one share, the shares in order; no share of entry
// 0 alone (a node reads that as the whole database) unless the database has
// no other entry.
TEST(NodeSharesTest, EvenSharesCoverEachEntryOnceInOrder) {
  struct Case {
    std::int64_t entries;
    int holders;
    // Both ends are inclusive, so an empty share has last one below first: {5, 4} holds nothing,
    // and an empty database gives {0, -1} to each holder.
    std::vector<EntryShare> expected;
  };
  // With 10 entries and 3 holders the shares hold 3, 3 and 4 entries. With 5 entries the first
  // share takes entries 0 and 1, since entry 0 alone would be read as the whole database, and the
  // last holder goes without.
  const std::vector<Case> cases = {
      {4239, 3, {{0, 1412}, {1413, 2825}, {2826, 4238}}},
      {10, 3, {{0, 2}, {3, 5}, {6, 9}}},
      {5, 3, {{0, 1}, {2, 4}, {5, 4}}},
      {2, 3, {{0, 1}, {2, 1}, {2, 1}}},
      {1, 2, {{0, 0}, {1, 0}}},
      {7, 1, {{0, 6}}},
      {0, 2, {{0, -1}, {0, -1}}},
  };
  for (const Case& c : cases) {
    const std::vector<EntryShare> shares = evenShares(c.entries, c.holders);
    // The loop indexes both lists together, so a difference in length must stop the test first.
    ASSERT_EQ(shares.size(), c.expected.size()) << c.entries << "/" << c.holders;
    for (std::size_t i = 0; i < shares.size(); ++i) {
      EXPECT_EQ(shares[i].first, c.expected[i].first) << c.entries << "/" << c.holders << " " << i;
      EXPECT_EQ(shares[i].last, c.expected[i].last) << c.entries << "/" << c.holders << " " << i;
    }
  }
  // Across many sizes: contiguous, complete, never entry 0 alone.
  for (std::int64_t entries = 0; entries < 60; ++entries) {
    for (int holders = 1; holders < 9; ++holders) {
      // The entry the next non-empty share must start with. A gap or an overlap between shares
      // shows as a mismatch with it.
      std::int64_t next = 0;
      for (const EntryShare& share : evenShares(entries, holders)) {
        // An empty share covers nothing and must not move next.
        if (share.empty()) continue;
        EXPECT_EQ(share.first, next) << entries << "/" << holders;
        // A database of one entry is the exception: its only possible share is entry 0 alone.
        EXPECT_FALSE(share.first == 0 && share.last == 0 && entries > 1);
        next = share.last + 1;
      }
      // Ending at the entry count proves the tail is covered; for 0 entries next never moves.
      EXPECT_EQ(next, entries) << entries << "/" << holders;
    }
  }
}

// Cluster mode off: nothing to share, and the step says so.
TEST(NodeSharesTest, AComputerOutsideAClusterHasNoSharesToGive) {
  test::TempDir dir;
  // The options section is written without any cluster settings, which leaves cluster mode off.
  test::writeFile(dir / "korvex.dat", test::dataOptionsSection(dir.path(), {}));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runNodeShares((dir / "korvex.dat").string(), out, err), kExitFailed);
  EXPECT_NE(err.str().find("cluster mode is off"), std::string::npos) << err.str();
}

// An installation in a directory of the test's own: korvex.dat with two
// databases, the data directory, and a FASTA file to compile.
class MakeDbTest : public ::testing::Test {
 protected:
  // The folder for compiled files is not created here, so a successful compile has to make it.
  // RULE_1 accepts only titles that start with ">sp|", which the failure test relies on.
  void SetUp() override {
    fs::create_directories(m_dir / "data");
    fs::create_directories(m_dir / "config");
    test::writeFile(m_dir / "config" / "korvex.dat",
                    "Databases\n"
                    "Prot\t" + (m_dir / "sequence" / "Prot" / "current" / "Prot_*.fasta").string() +
                        "\tAA\t1234\t1\t1\t0\t3\t0\t0\t1\t1\t0\n"
                        "Lib\t" + (m_dir / "lib.msp").string() + "\tSL\t1234\t1\t1\t0\t1\t0\t0\t1\t1\t0\n"
                        "end\nPARSE\nRULE_1\t\">\\(sp|[^ ]*\\)\"\nend\n" +
                        test::dataOptionsSection(m_dir / "data", {"MaxSequenceLen 120"}));
    // Two entries of 4 and 6 residues. The second is split over two lines, so the tests also see
    // whether lines are joined.
    test::writeFile(m_dir / "Prot_1.fasta", ">sp|P1 one\nACDE\n>sp|P2 two\nKKKK\nRR\n");
  }

  // Runs one compile as the command line would, with the fixture's --config put in front, and
  // returns its exit code. The arguments must parse; a test of a failing compile therefore fails
  // in the compile and not in the parser.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", (m_dir / "config" / "korvex.dat").string()});
    MakeDbArguments parsed;
    std::string error;
    EXPECT_TRUE(parseArguments(args, parsed, error)) << error;
    // Both streams are emptied, so a message found afterwards belongs to this run alone.
    m_out.str("");
    m_err.str("");
    return runMakeDb(parsed, m_out, m_err);
  }
  // The compiled directories of Prot, in no particular order. The folder must exist, or the
  // directory iterator throws.
  std::vector<fs::path> compiledDirectories() const {
    std::vector<fs::path> found;
    // The recipe file lies beside the directories and is not counted.
    for (const auto& e : fs::directory_iterator(m_dir / "sequence" / "Prot" / "current")) {
      if (e.is_directory()) found.push_back(e.path());
    }
    return found;
  }

  test::TempDir m_dir;
  std::ostringstream m_out;
  std::ostringstream m_err;
};

// Three compiles of the same input: the first fills copy 0, the second copy 1, and the third takes
// copy 0 again.
TEST_F(MakeDbTest, CompilesRegistersAndSwitchesCopies) {
  const std::string fasta = (m_dir / "Prot_1.fasta").string();
  ASSERT_EQ(run({"Prot", fasta}), kExitOk) << m_err.str();
  EXPECT_NE(m_out.str().find("2 entries, 10 residues, longest 6"), std::string::npos) << m_out.str();
  // Exactly one directory must exist here, since its path is kept to check later that it was
  // removed.
  ASSERT_EQ(compiledDirectories().size(), 1U);
  const fs::path first = compiledDirectories()[0];

  const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
  {
    // This reader is gone at the closing brace, before the next compiles change the control file;
    // a new one is opened after them.
    tessolin::kx_controlfile control;
    control.open(&options, true, false);
    ASSERT_EQ(control.findDatabase("Prot", false), 0);
    const tessolin::CONTROL_FILE_DB& copy = *control.getDatabaseCopy(0, 0);
    EXPECT_EQ(tessolin::fieldText(copy.compiledDirectory), first.string());
    EXPECT_EQ(tessolin::fieldText(copy.fastaPath), (first / "Prot_1.fasta").string());
    EXPECT_EQ(copy.readerSetting, 3);
    // The longest accession, "sp|P1", has 5 characters, and the stored value is one more.
    EXPECT_EQ(copy.searchSetting, 6);
    // The last of two entries, numbered from 0.
    EXPECT_EQ(copy.lastNodeEntry, 1);
    EXPECT_EQ(copy.keepMapped, 0);
  }

  ASSERT_EQ(run({"--mmap", "Prot", fasta}), kExitOk) << m_err.str();
  EXPECT_NE(m_out.str().find("copy 1"), std::string::npos);
  // The new copy goes into a directory of its own, and the first stays because copy 0 still names
  // it.
  EXPECT_EQ(compiledDirectories().size(), 2U);
  // Replacing copy 0 adds one directory and removes the one it named before, so the count stays at
  // two and not three.
  ASSERT_EQ(run({"Prot", fasta}), kExitOk) << m_err.str();
  // The files copy 0 named before are gone; copy 1's stay.
  EXPECT_EQ(compiledDirectories().size(), 2U);
  EXPECT_FALSE(fs::exists(first));

  tessolin::kx_controlfile control;
  control.open(&options, true, false);
  EXPECT_EQ(control.getDatabaseCopy(0, 1)->keepMapped, 1);
  EXPECT_EQ(control.getDatabaseCopy(0, 1)->nodeKeepsMapped[0], 1);
  // Both copies are opened with the same arguments, so a difference in access mode can only come
  // from their records.
  for (const int c : {0, 1}) {
    tessolin::CSeqIterator it;
    std::int32_t counter = -1;
    it.open(0, 0, control.getDatabaseCopy(0, c), 0, nullptr, nullptr,
            0x4F | tessolin::CSeqIterator::kSequential, false, 0, 1, &it, nullptr, &counter,
            nullptr, 0, nullptr, -1, nullptr);
    ASSERT_FALSE(it.isAtEnd());
    it.next(nullptr);
    it.gotoEntry(-1, 0, nullptr);
    // The lines "KKKK" and "RR" come back as one sequence without the line end.
    EXPECT_STREQ(it.getResidues(), "KKKKRR");
    EXPECT_EQ(it.getFastaTitle(), ">sp|P2 two");
    // Only the compile of copy 1 was given --mmap.
    EXPECT_EQ(it.getAccessMode(), c == 1 ? tessolin::CSeqIterator::kMapped : tessolin::CSeqIterator::kRead);
  }
}

TEST_F(MakeDbTest, TaxonomyTableGivesAT00File) {
  // The table names just the second entry, which shows what an entry without an id receives.
  test::writeFile(m_dir / "ids.txt", "sp|P2 9606\n");
  ASSERT_EQ(run({"--taxonomy", (m_dir / "ids.txt").string(), "Prot",
                 (m_dir / "Prot_1.fasta").string()}),
            kExitOk)
      << m_err.str();
  const fs::path dir = compiledDirectories().at(0);
  // Two 32-bit integers for each entry, the second being its taxonomy id. P1 is missing from the
  // table and gets 1; P2 gets 9606.
  const std::int32_t t00[] = {1, 1, 1, 9606};
  // The file is compared byte for byte, 16 bytes for two entries, so extra or missing data fails
  // as well.
  EXPECT_EQ(test::readFile(dir / "Prot_1.t00"),
            std::string(reinterpret_cast<const char*>(t00), sizeof t00));
}

// The database's line names a Taxonomy section whose TaxID gives every entry
// its id; the recipe file beside the directories records what was used.
TEST_F(MakeDbTest, TaxonomySectionOfKorvexDatGivesTheIds) {
  std::string dat = test::readFile(m_dir / "config" / "korvex.dat");
  const std::string line = "\tAA\t1234\t1\t1\t0\t3\t0\t0\t1\t1\t0\n";
  // The new last field, 2, selects the section Taxonomy_2 appended below. Only the line of Prot
  // matches the searched text; if the fixture's line changes, find returns npos and replace
  // throws, so this text must be kept in step with SetUp.
  dat.replace(dat.find(line), line.size(), "\tAA\t1234\t1\t1\t1\t3\t0\t0\t1\t1\t0\t2\n");
  dat += "Taxonomy_2\nEnabled 1\nTaxID 9913\nend\n";
  test::writeFile(m_dir / "config" / "korvex.dat", dat);
  ASSERT_EQ(run({"Prot", (m_dir / "Prot_1.fasta").string()}), kExitOk) << m_err.str();
  const std::int32_t t00[] = {1, 9913, 1, 9913};
  EXPECT_EQ(test::readFile(compiledDirectories().at(0) / "Prot_1.t00"),
            std::string(reinterpret_cast<const char*>(t00), sizeof t00));
  const CompiledRecipe recipe = readCompiledRecipe(
      recipeFilePath((m_dir / "sequence" / "Prot" / "current").string(), "Prot"));
  EXPECT_EQ(recipe.taxonomy.taxonomyId, 9913);
  // The recipe holds the stamp of the input file the user named, not of the copy in the compiled
  // directory.
  EXPECT_EQ(recipe.fasta, stampOf((m_dir / "Prot_1.fasta").string()));
}

TEST_F(MakeDbTest, SpectralLibraryGetsItsIndexBlocksAndRecord) {
  // Three entries for two blocks, so the blocks cannot be equal. LONGERPEPTIDE has the 13 residues
  // expected below as the longest peptide.
  test::writeFile(m_dir / "lib.msp",
                  "Name: PEPTIDEK/2\nComment: Parent=500.25\nNum peaks: 1\n200.1\t100\n\n"
                  "Name: SAMPLERK/2\nComment: Parent=510.25\nNum peaks: 1\n210.1\t100\n\n"
                  "Name: LONGERPEPTIDE/3\nComment: Parent=520.25\nNum peaks: 1\n220.1\t100\n\n");
  ASSERT_EQ(run({"--blocks", "2", "Lib", (m_dir / "lib.msp").string()}), kExitOk) << m_err.str();
  EXPECT_NE(m_out.str().find("3 entries, longest peptide 13, 2 blocks"), std::string::npos)
      << m_out.str();

  const tessolin::kx_korvexoptions options = test::makeDataOptions(m_dir / "data");
  tessolin::kx_controlfile control;
  control.open(&options, true, false);
  ASSERT_EQ(control.findDatabase("Lib", false), 0);
  const tessolin::CONTROL_FILE_DB& copy = *control.getDatabaseCopy(0, 0);
  EXPECT_EQ(copy.databaseType, tessolin::kDatabaseSpectralLibrary);
  EXPECT_EQ(copy.sequenceCount, 3);
  EXPECT_EQ(copy.longestSequence, 13);
  EXPECT_EQ(copy.libraryBlocks, 2);
  const std::string library = tessolin::fieldText(copy.fastaPath);
  EXPECT_TRUE(fs::exists(library + ".cdb"));
  EXPECT_TRUE(fs::exists(tessolin::getStatsFileName(&copy)));
  // Blocks and entries are both numbered from 1 here: block 1 starts at entry 1 and block 2 at
  // entry 3, so the first block holds two entries and the second one. The line end in the searched
  // text keeps 1 from matching 10 or more.
  EXPECT_NE(test::readFile(tessolin::makeLibraryFileName(library, 1)).find("first_entry=1\n"),
            std::string::npos);
  EXPECT_NE(test::readFile(tessolin::makeLibraryFileName(library, 2)).find("first_entry=3\n"),
            std::string::npos);
}

// Files saved on Windows and by old Macintosh editors read as the same
// entries as the LF file.
TEST_F(MakeDbTest, LineEndsOfEveryKindReadAlike) {
  const std::string lines = ">sp|P1 one\nACDE\n>sp|P2 two\nKKKK\nRR\n";
  const struct {
    const char* what;
    const char* lineEnd;
  } kCases[] = {{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // Each line end is replaced, the last one included, so the three files differ in nothing else.
    for (const char ch : lines) text += ch == '\n' ? std::string(c.lineEnd) : std::string(1, ch);
    const fs::path fasta = m_dir / (std::string("Prot_") + c.what + ".fasta");
    test::writeFile(fasta, text);
    ASSERT_EQ(run({"Prot", fasta.string()}), kExitOk) << m_err.str();
    // A carriage return taken for a residue would show here: with CRLF the second entry would be 8
    // long instead of 6.
    EXPECT_NE(m_out.str().find("2 entries, 10 residues, longest 6"), std::string::npos)
        << m_out.str();
  }
}

// No compile in this test succeeds, so one check after the loop is enough to show that none of
// them registered anything.
TEST_F(MakeDbTest, FailuresRegisterNothingAndLeaveNoFiles) {
  test::writeFile(m_dir / "bad.fasta", ">sp|P1\nAAA\n>tr|Q9\nCCC\n");
  test::writeFile(m_dir / "titles.fasta", ">sp|P1 one\n>sp|P2 two\n");
  test::writeFile(m_dir / "cr-titles.fasta", ">sp|P1 one\r>sp|P2 two\r");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the program
  // has to refuse it by its file type or the test would hang.
  ASSERT_EQ(::mkfifo((m_dir / "fifo.fasta").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{"Nope", (m_dir / "Prot_1.fasta").string()}, "no active database"},
      {{"Lib", (m_dir / "Prot_1.fasta").string()}, "cannot index"},
      {{"Prot", (m_dir / "bad.fasta").string()}, "line 3"},
      {{"Prot", (m_dir / "missing.fasta").string()}, "cannot open"},
      {{"Prot", (m_dir / "titles.fasta").string()}, "holds 2 entries but no residues"},
      {{"Prot", (m_dir / "cr-titles.fasta").string()}, "holds 2 entries but no residues"},
      {{"Prot", (m_dir / "fifo.fasta").string()}, "fifo.fasta: it is not a regular file"},
      {{"Prot", "/dev/zero"}, "/dev/zero: it is not a regular file"},
      {{"Prot", m_dir.path().string()}, "it is a directory"},
      {{"Lib", (m_dir / "fifo.fasta").string()}, "fifo.fasta: it is not a regular file"},
      {{"--taxonomy", (m_dir / "none.txt").string(), "Prot", (m_dir / "Prot_1.fasta").string()},
       "none.txt"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(run(c.args), kExitFailed) << c.error;
    EXPECT_NE(m_err.str().find(c.error), std::string::npos) << m_err.str();
  }
  EXPECT_FALSE(fs::exists(m_dir / "data" / "korvex.control"));
  // The folder may not have been created when no compile succeeds, and listing a missing one
  // throws.
  if (fs::exists(m_dir / "sequence" / "Prot" / "current")) {
    EXPECT_TRUE(compiledDirectories().empty());
  }
}

}  // namespace
}  // namespace korvex::makedb
