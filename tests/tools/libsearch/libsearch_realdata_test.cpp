// korvex-libsearch on the shared BSA data: the consensus library installed
// by korvex-makedb, every BSA spectrum searched against it by the built
// program, and each result row read back by the engine's result reader.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/speclib/MSPepSearchParser.h"
#include "libsearch/libsearch_test_support.h"
#include "makedb/makedb.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::libsearch {
namespace {

namespace fs = std::filesystem;

// Without the environment variable the path is relative to the working directory. Nothing is
// checked here; SetUp tests whether the files exist.
fs::path sharedFile(const char* name) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  return fs::path(shared != nullptr ? shared : "../shared/data") / "bsa" / name;
}

// The spectra of an MGF file (plain or gzip) with every PEPMASS raised by
// shift daltons.
void writeShiftedMgf(const fs::path& from, const fs::path& to, double shift) {
  // gzopen also reads files that are not compressed, which is why both kinds work. The pointer's
  // deleter closes the file on every way out.
  std::unique_ptr<gzFile_s, int (*)(gzFile)> in(gzopen(from.c_str(), "rb"), &gzclose);
  ASSERT_NE(in, nullptr);
  std::ofstream out(to);
  char buffer[4096];
  // gzgets keeps the line end and returns a line longer than the buffer in pieces. Pieces are
  // copied unchanged, so such a line comes out whole.
  while (gzgets(in.get(), buffer, sizeof buffer) != nullptr) {
    const std::string line = buffer;
    if (line.starts_with("PEPMASS=")) {
      // strtod stops after the mass, so an intensity behind it is dropped: with a shift of 5,
      // "PEPMASS=500.25 1000" becomes "PEPMASS=505.250000".
      out << "PEPMASS=" << std::to_string(std::strtod(line.c_str() + 8, nullptr) + shift) << "\n";
    } else {
      out << line;
    }
  }
}

class LibSearchRealDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so machines without the data report a
    // skip, not a failure.
    if (!fs::exists(sharedFile("nist-bsa_consensus.msp.gz")) ||
        !fs::exists(sharedFile("BSA_all.mgf.gz"))) {
      GTEST_SKIP() << "the BSA data is not here";
    }
    fs::create_directories(m_dir / "data");
    test::writeFile(m_dir / "korvex.dat",
                    "Databases\nBSALib\t" + (m_dir / "sequence" / "bsa.msp").string() +
                        "\tSL\t1234\t1\t1\t0\t1\t0\t0\t1\t1\t0\nend\n"
                        "PARSE\nRULE_1\t\">\\([^ ]*\\)\"\nend\n" +
                        test::dataOptionsSection(m_dir / "data"));
    makedb::MakeDbArguments arguments;
    arguments.configPath = (m_dir / "korvex.dat").string();
    arguments.database = "BSALib";
    arguments.fastaPath = sharedFile("nist-bsa_consensus.msp.gz").string();
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(makedb::runMakeDb(arguments, out, err), makedb::kExitOk) << err.str();
    // The installed block file is looked for by name at any depth below "sequence". If none turns
    // up, the assertion prints what makedb wrote.
    for (const auto& item : fs::recursive_directory_iterator(m_dir / "sequence")) {
      if (item.path().filename() == "nist-bsa_consensus") m_block = item.path();
    }
    ASSERT_FALSE(m_block.empty()) << out.str();
  }

  // Runs the program at 10 ppm precursor and 0.5 Da fragment tolerance.
  std::vector<std::vector<std::string>> search(const fs::path& mgf) {
    const fs::path output = m_dir / "out.tsv";
    // Ten hits and a minimum score of 0 let weak matches through, so the tests can set their own
    // score limits.
    const int code = runProgram({"m", "a", "P", "/ZPPM", "10", "/M", "0.5", "/LIB",
                                 m_block.string(), "/INP", mgf.string(), "/OUTTAB",
                                 output.string(), "/HITS", "10", "/MinMF", "0",
                                 "/OutPrecursorMz", "/OutDeltaPrecursorMz"});
    // ASSERT cannot be used in a function that returns a value. If the program wrote no file, the
    // rows come back empty and the callers' own assertions stop the test.
    EXPECT_EQ(code, 0);
    return readRows(output);
  }

  test::TempDir m_dir;
  fs::path m_block;
};

TEST_F(LibSearchRealDataTest, FindsTheBsaPeptidesAndEveryRowReadsBack) {
  const std::vector<std::vector<std::string>> rows = search(sharedFile("BSA_all.mgf.gz"));
  ASSERT_FALSE(rows.empty());
  tessolin::kx_umod_configfile unimod;
  const fs::path source = KORVEX_SOURCE_TREE;
  unimod.setFileName((source / "config/unimod.xml").c_str());
  unimod.setSchemaFileName((source / "html/xmlns/schema/unimod_2/unimod_2.xsd").c_str());
  unimod.read();
  ASSERT_TRUE(unimod.errs().isOk()) << unimod.errs().lastText();
  std::map<int, int> queries;
  for (int i = 0; i < 4000; ++i) queries[i] = i + 1;
  tessolin::MSPepSearchParser parser(unimod, queries, 1.007825035);
  // The first row is the header and has to be parsed before any data row; the loop below therefore
  // starts at 1.
  ASSERT_TRUE(parser.parseHeader(rows.front()));

  std::set<int> spectra;
  std::set<std::string> peptides;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    ASSERT_TRUE(parser.parseRow(rows[r])) << parser.getErrorText();
    const tessolin::MSPepSearchParser::Row row = parser.getRow();
    for (const auto& modification : row.modifications) {
      EXPECT_NE(modification.modificationMass, 0.0) << modification.name << " is not in Unimod";
    }
    // Of up to ten hits for a spectrum only the best counts, and only with a score of at least
    // 600. Sets make sure that a peptide found in many spectra counts once.
    if (row.rank == 1 && row.score >= 600) {
      spectra.insert(row.queryNumber);
      peptides.insert(row.peptide);
    }
  }
  EXPECT_GE(spectra.size(), 100u);
  EXPECT_GE(peptides.size(), 20u);
  EXPECT_TRUE(peptides.contains("YLYEIAR"));
  EXPECT_TRUE(peptides.contains("AEFVEVTK"));
}

// A counter-check for the test above: 10 ppm at m/z 500 is 0.005, so a shift of 5 puts each
// spectrum far outside the window of its true library entry. What still matches does so by chance.
TEST_F(LibSearchRealDataTest, ShiftedPrecursorsReachNoGoodScore) {
  writeShiftedMgf(sharedFile("BSA_all.mgf.gz"), m_dir / "shifted.mgf", 5.0);
  const std::vector<std::vector<std::string>> rows = search(m_dir / "shifted.mgf");
  ASSERT_FALSE(rows.empty());
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Column 7 holds the score and column 8 the peptide, which is printed on failure. The limit of
    // 400 stays well below the 600 that counts as a find above.
    EXPECT_LT(std::strtod(rows[r][7].c_str(), nullptr), 400.0) << rows[r][8];
  }
}

}  // namespace
}  // namespace korvex::libsearch
