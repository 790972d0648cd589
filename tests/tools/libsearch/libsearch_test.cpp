// korvex-libsearch: its command line, the score, the block files and the
// result file, on a small library of two entries.
#include "libsearch/libsearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kxparser/configfiles/speclib/kx_library_blocks.h"
#include "libsearch/libsearch_test_support.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::libsearch {
namespace {

namespace fs = std::filesystem;

struct ArgumentCase {
  std::vector<std::string> words;
  bool accepted;
};

class LibSearchArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// The three file words with their values. Adding them to a case leaves the words under test as the
// only possible reason for a refusal.
const std::vector<std::string> kFiles = {"/LIB", "lib", "/INP", "in.mgf", "/OUTTAB", "out.tsv"};

std::vector<std::string> withFiles(std::vector<std::string> words) {
  words.insert(words.end(), kFiles.begin(), kFiles.end());
  return words;
}

// The parser's own error text is printed when the outcome is not the expected one.
TEST_P(LibSearchArgumentsTest, AcceptsTheEngineWordsAndNothingElse) {
  LibSearchArguments parsed;
  std::string error;
  EXPECT_EQ(parseArguments(GetParam().words, parsed, error), GetParam().accepted) << error;
}

// The last two cases go without withFiles on purpose: one lacks /OUTTAB, the other ends on /LIB
// with no value after it. The refused values include a word that is not a number, a negative
// tolerance and zero hits.
INSTANTIATE_TEST_SUITE_P(
    Words, LibSearchArgumentsTest,
    ::testing::Values(
        ArgumentCase{withFiles({"m", "a", "P", "/Z", "0.5", "/NumCompared", "/OutSpecNum"}), true},
        ArgumentCase{withFiles({"/ZPPM", "10", "/MPPM", "20", "/HITS", "3", "/MinMF", "100"}),
                     true},
        ArgumentCase{withFiles({"/M", "0.5"}), false},            // no precursor tolerance
        ArgumentCase{withFiles({"/Z", "0.5", "/X", "1"}), false},  // unknown word
        ArgumentCase{withFiles({"/Z", "0.5", "b"}), false},
        ArgumentCase{withFiles({"/Z", "half"}), false},
        ArgumentCase{withFiles({"/Z", "-1"}), false},
        ArgumentCase{withFiles({"/Z", "1", "/HITS", "0"}), false},
        ArgumentCase{{"/Z", "1", "/LIB", "lib", "/INP", "in.mgf"}, false},
        ArgumentCase{{"/Z", "1", "/LIB"}, false}));

TEST(LibSearchArguments, ReadsTolerancesAndDefaults) {
  LibSearchArguments parsed;
  std::string error;
  // Only the precursor tolerance is given besides the files, so the fragment tolerance of 0.6, the
  // 10 hits and the minimum score of 0 checked below are defaults.
  ASSERT_TRUE(parseArguments(withFiles({"/ZPPM", "10"}), parsed, error));
  EXPECT_TRUE(parsed.precursorInPpm);
  EXPECT_DOUBLE_EQ(parsed.precursorTolerance, 10.0);
  EXPECT_FALSE(parsed.fragmentInPpm);
  EXPECT_DOUBLE_EQ(parsed.fragmentTolerance, 0.6);
  EXPECT_EQ(parsed.hits, 10);
  EXPECT_DOUBLE_EQ(parsed.minimumScore, 0.0);
  EXPECT_EQ(parsed.blockFile, "lib");
}

TEST(LibSearchSimilarity, PairsEachPeakOnceWithinTheTolerance) {
  SimilarityScorer scorer({0.5, false});
  const ScaledSpectrum library = scaleSpectrum({{100.0, 4.0}, {200.0, 9.0}});
  // Both peaks are off by no more than 0.2 and have equal intensities, so the score reaches its
  // top value of 999.
  EXPECT_NEAR(scorer.score(scaleSpectrum({{100.1, 4.0}, {199.8, 9.0}}), library), 999.0, 1e-9);
  // Both library peaks lie near the one query peak: it pairs once.
  const ScaledSpectrum close = scaleSpectrum({{100.0, 1.0}, {100.4, 1.0}});
  // One pair of roots 1 x 1, divided by the lengths 1 and sqrt(2) of the two spectra, gives about
  // 706. Pairing the query peak twice would double that.
  const double once = 999.0 * 1.0 / (1.0 * std::sqrt(2.0));
  EXPECT_NEAR(scorer.score(scaleSpectrum({{100.2, 1.0}}), close), once, 1e-9);
  // The nearest library peak is 1.0 away, twice the tolerance, so nothing pairs.
  EXPECT_DOUBLE_EQ(scorer.score(scaleSpectrum({{101.0, 4.0}}), library), 0.0);
  // An empty spectrum has length zero; the score must be 0 and not the result of a division by
  // zero.
  EXPECT_DOUBLE_EQ(scorer.score(scaleSpectrum({}), library), 0.0);
  // Square roots of the intensities: 4 and 9 against 9 and 4.
  const double crossed = 999.0 * (2.0 * 3.0 + 3.0 * 2.0) / 13.0;
  EXPECT_NEAR(scorer.score(scaleSpectrum({{100.0, 9.0}, {200.0, 4.0}}), library), crossed, 1e-9);
}

TEST(LibSearchSimilarity, PpmToleranceGrowsWithMz) {
  SimilarityScorer scorer({100.0, true});  // 0.1 at 1000, 0.01 at 100
  const ScaledSpectrum library = scaleSpectrum({{100.0, 1.0}, {1000.0, 1.0}});
  // The shift of 0.05 is inside the window at 1000 but outside it at 100. One of two equal peaks
  // pairs, which is half the full score.
  EXPECT_NEAR(scorer.score(scaleSpectrum({{100.05, 1.0}, {1000.05, 1.0}}), library),
              999.0 / 2.0, 1e-9);
}

// Two library entries: PEPTIDEK/2 (modified, with flanking residues) and
// SAMPLER/2; one block file of both.
class LibSearchRunTest : public ::testing::Test {
 protected:
  // The two parents, 500.25 and 500.30, lie close enough for one query at 500.26 to reach both.
  // Their fragment peaks do not overlap, so the scores tell the entries apart.
  void SetUp() override {
    test::writeFile(m_dir / "lib.msp",
                    "Name: PEPTIDEK/2\n"
                    "Comment: Fullname=K.PEPTIDEK.A/2 Mods=1/3,T,Phospho Parent=500.25\n"
                    "Num peaks: 3\n"
                    "200.1\t100\n300.1\t400\n400.2\t900\n"
                    "\n"
                    "Name: SAMPLER/2\n"
                    "Comment: Mods=0 Parent=500.30\n"
                    "Num peaks: 2\n"
                    "250.1\t100\n350.1\t100\n"
                    "\n");
    std::string error;
    ASSERT_TRUE(tessolin::writeLibraryBlockFile((m_dir / "lib").string(),
                                                {"lib.msp", "", 1, 2}, error));
  }

  // Hits and minimum score stay at their defaults unless a test changes them. The block file is
  // the "lib" that SetUp wrote, not the text file lib.msp.
  LibSearchArguments arguments(const std::string& mgf) {
    LibSearchArguments a;
    a.precursorTolerance = 0.1;
    a.fragmentTolerance = 0.5;
    a.blockFile = (m_dir / "lib").string();
    a.inputFile = (m_dir / mgf).string();
    a.outputFile = (m_dir / "out.tsv").string();
    return a;
  }

  test::TempDir m_dir;
};

TEST_F(LibSearchRunTest, WritesRankedRowsWithTheLibraryFacts) {
  // The first query is far from both parents and the third has charge 3 where the entries have 2,
  // so only the second query yields rows. The charge is written both as "= 2" and as "3+".
  test::writeFile(m_dir / "q.mgf",
                  "BEGIN IONS\nPEPMASS=900.0 10\nCHARGE= 2\n200.1 1\nEND IONS\n\n"
                  "BEGIN IONS\nPEPMASS=500.260000 1000\nCHARGE= 2\n"
                  "200.1 100\n300.1 400\n400.2 900\n250.1 10\nEND IONS\n\n"
                  "BEGIN IONS\nPEPMASS=500.26 1000\nCHARGE=3+\n200.1 100\nEND IONS\n");
  std::ostringstream err;
  ASSERT_EQ(runLibrarySearch(arguments("q.mgf"), err), kExitOk) << err.str();
  const std::vector<std::vector<std::string>> rows = readRows(m_dir / "out.tsv");
  // The header plus one row for each library entry.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 13u);
  EXPECT_EQ(rows[0][0], "Num");
  // The query number is 2 although query 1 has no row. 1000.5000 is 500.25 x 2, 0.0100 is 500.26 -
  // 500.25, and KA joins the residues on either side of the peptide. The score is copied from the
  // row itself, so this comparison leaves it open and the next check covers it.
  const std::vector<std::string> first = {
      "2", "1", "lib", "PEPTIDEK/2", "1000.5000", "0.0100", "500.2500", rows[1][7],
      "PEPTIDEK", "2", "KA", "1/3,T,Phospho", "1:PEPTIDEK/2"};
  EXPECT_EQ(rows[1], first);
  // The query's extra peak at 250.1 keeps the match from being perfect: with roots 10, 20, 30 and
  // about 3.2 the score comes to roughly 995.
  EXPECT_GT(std::stod(rows[1][7]), 990.0);
  EXPECT_EQ(rows[2][0], "2");
  EXPECT_EQ(rows[2][1], "2");
  EXPECT_EQ(rows[2][3], "SAMPLER/2");
  // This entry's comment has no Fullname, so there are no flanking residues to write.
  EXPECT_EQ(rows[2][10], "");
  EXPECT_EQ(rows[2][11], "0");
  EXPECT_EQ(rows[2][12], "2:SAMPLER/2");
  EXPECT_LT(std::stod(rows[2][7]), std::stod(rows[1][7]));
}

// A precursor a hair either side of the library's, or on it, is off by
// "0.0000": never "-0.0000".
TEST_F(LibSearchRunTest, AZeroMassDifferenceHasNoSign) {
  // The first value is 0.00001 below the library's 500.25; rounded to four decimals, such a
  // difference would keep its minus sign unless it is removed.
  for (const char* precursor : {"500.24999", "500.25", "500.25001"}) {
    SCOPED_TRACE(precursor);
    test::writeFile(m_dir / "q.mgf",
                    std::string("BEGIN IONS\nPEPMASS=") + precursor +
                        "\nCHARGE=2+\n200.1 100\n300.1 400\n400.2 900\nEND IONS\n");
    std::ostringstream err;
    ASSERT_EQ(runLibrarySearch(arguments("q.mgf"), err), kExitOk) << err.str();
    const std::vector<std::vector<std::string>> rows = readRows(m_dir / "out.tsv");
    // SAMPLER also lies within the 0.1 tolerance, so the number of rows is left open and only the
    // best one is examined.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1][3], "PEPTIDEK/2");
    EXPECT_EQ(rows[1][5], "0.0000");
  }
}

TEST_F(LibSearchRunTest, HitsAndMinimumScoreCutTheRows) {
  // There is no CHARGE line here, and the query still finds the library's entries.
  test::writeFile(m_dir / "q.mgf",
                  "BEGIN IONS\nPEPMASS=500.26\n200.1 100\n300.1 400\n400.2 900\n250.1 10\n"
                  "END IONS\n");
  LibSearchArguments a = arguments("q.mgf");
  a.hits = 1;
  std::ostringstream err;
  ASSERT_EQ(runLibrarySearch(a, err), kExitOk);
  // The header and the best hit; SAMPLER, second in rank, is cut off.
  EXPECT_EQ(readRows(m_dir / "out.tsv").size(), 2u);
  a.hits = 10;
  // Scores end at 999, so a minimum of 999.5 lets no hit through. The run still succeeds and
  // writes the header.
  a.minimumScore = 999.5;
  ASSERT_EQ(runLibrarySearch(a, err), kExitOk);
  EXPECT_EQ(readRows(m_dir / "out.tsv").size(), 1u);
}

TEST_F(LibSearchRunTest, UnreadableInputWritesNothing) {
  test::writeFile(m_dir / "bad.mgf", "BEGIN IONS\nPEPMASS=x\nEND IONS\n");
  std::ostringstream err;
  EXPECT_EQ(runLibrarySearch(arguments("bad.mgf"), err), kExitRefused);
  EXPECT_EQ(runLibrarySearch(arguments("missing.mgf"), err), kExitRefused);
  LibSearchArguments noLibrary = arguments("bad.mgf");
  // Points at the library's text source instead of the block file made from it.
  noLibrary.blockFile = (m_dir / "lib.msp").string();
  EXPECT_EQ(runLibrarySearch(noLibrary, err), kExitRefused);
  // Holds after all three refused runs, since they share one output path.
  EXPECT_FALSE(fs::exists(m_dir / "out.tsv"));
}

TEST_F(LibSearchRunTest, TheProgramRefusesAnUnknownWordWithExitTwo) {
  if (std::getenv("KORVEX_LIBSEARCH_PROGRAM") == nullptr) GTEST_SKIP();
  // A query file without any spectrum is valid input: the program exits with 0.
  test::writeFile(m_dir / "q.mgf", "");
  std::vector<std::string> words = {"/Z", "0.1", "/LIB", (m_dir / "lib").string(), "/INP",
                                    (m_dir / "q.mgf").string(), "/OUTTAB",
                                    (m_dir / "out.tsv").string()};
  EXPECT_EQ(runProgram(words), 0);
  EXPECT_EQ(readRows(m_dir / "out.tsv").size(), 1u);  // the header alone
  // Removed so that the last check shows whether the refused run created a file of its own.
  fs::remove(m_dir / "out.tsv");
  // The same words succeeded a moment ago, so the added one is the only cause of the refusal.
  words.push_back("/Unknown");
  EXPECT_EQ(runProgram(words), 2);
  EXPECT_FALSE(fs::exists(m_dir / "out.tsv"));
}

}  // namespace
}  // namespace korvex::libsearch
