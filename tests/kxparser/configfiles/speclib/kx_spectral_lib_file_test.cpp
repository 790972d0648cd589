#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/common/kx_cdb_file.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_entry.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_peak.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// Sequences sorted differently from file order; PEPTIDE appears twice.
const std::string kLibrary =
    "Name: PEPTIDE/2\n"
    "Comment: Mz_exact=400.5 Protein=\"sp|P11|ONE first\" Mods=0\n"
    "Num peaks: 2\n"
    "100 1\n"
    "200 2\n"
    "\n"
    "Name: AC[160]DK/3\n"
    "Comment: Parent=300.25 Protein=\"sp|P22|TWO\" Mods=1/1,C,Carbamidomethyl\n"
    "Num peaks: 1\n"
    "150 5\n"
    "\n"
    "Name: NOMASS/2\n"
    "Comment: Protein=\"sp|P33|THREE\"\n"
    "Num peaks: 1\n"
    "150 5\n"
    "\n"
    "Name: PEPTIDE/3\n"
    "Comment: Mz_exact=400.5 Protein=\"sp|P44|FOUR\" Mods=1/3,P,Oxidation (P)\n"
    "Num peaks: 1\n"
    "170 7\n";

constexpr const char* kAccessionRule = "sp|\\([^|]*\\)|";

class KxSpectralLibFileTest : public ::testing::Test {
 protected:
  void SetUp() override { korvex::test::writeFile(m_library, kLibrary); }
  std::string library() const { return m_library.string(); }
  std::string index() const { return m_library.string() + ".cdb"; }

  korvex::test::TempDir m_dir;
  std::filesystem::path m_library = m_dir / "lib.msp";
};

void expectLibraryValues(kx_spectral_lib_file& lib) {
  ASSERT_EQ(lib.getNumberOfEntries(), 3);
  EXPECT_EQ(lib.getNumberOfResidues(), 7 + 4 + 7);
  const std::vector<std::string> sequences = {"PEPTIDE", "ACDK", "PEPTIDE"};
  const std::vector<std::string> accessions = {"P11", "P22", "P44"};
  const std::vector<double> mzs = {400.5, 300.25, 400.5};
  const std::vector<int> charges = {2, 3, 3};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lib.getSequence(i), sequences[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(lib.getAccession(i), accessions[static_cast<std::size_t>(i - 1)]);
    EXPECT_DOUBLE_EQ(lib.getPrecursorMZ(i), mzs[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(lib.getPrecursorCharge(i), charges[static_cast<std::size_t>(i - 1)]);
  }
  for (const int outside : {0, 4}) {
    EXPECT_EQ(lib.getSequence(outside), "");
    EXPECT_EQ(lib.getPrecursorCharge(outside), 0);
    EXPECT_DOUBLE_EQ(lib.getPrecursorMZ(outside), 0.0);
  }
  EXPECT_EQ(lib.getModificationNames(), (std::vector<std::string>{"Carbamidomethyl", "Oxidation"}));
  EXPECT_EQ(lib.findEntriesInMassRange(400.5, 400.5), 2);
  EXPECT_EQ(lib.findEntriesInMassRange(300, 500), 3);
  EXPECT_EQ(lib.findEntriesInMassRange(500, 300), 0);
  EXPECT_EQ(lib.findEntriesInMassRange(300.3, 400.4), 0);
}

TEST_F(KxSpectralLibFileTest, ReadsWithoutIndexAndDropsEntriesWithoutPrecursor) {
  kx_spectral_lib_file lib(library(), kAccessionRule, "");
  EXPECT_TRUE(lib.isOk());
  EXPECT_FALSE(lib.hasIndex());
  expectLibraryValues(lib);
  EXPECT_EQ(lib.format(), kx_spectral_lib_format::kNistMsp);
  EXPECT_TRUE(lib.isOk());
  EXPECT_FALSE(std::filesystem::exists(index()));
}

TEST_F(KxSpectralLibFileTest, BuildsIndexAndThenAnswersFromIt) {
  {
    kx_spectral_lib_file lib(library(), kAccessionRule, index());
    EXPECT_TRUE(lib.isOk());
    EXPECT_TRUE(lib.hasIndex());
    expectLibraryValues(lib);
  }
  kx_cdb_file cdb(index().c_str(), kx_spectral_lib_file::kIndexVersion, library().c_str());
  ASSERT_TRUE(cdb.openOrCreate(false));
  EXPECT_EQ(cdb.getString("SeqToID:PEPTIDE", 0), "0");
  EXPECT_EQ(cdb.getString("SeqToID:PEPTIDE", 1), "2");
  EXPECT_EQ(cdb.getString("AccToID:P22", 0), "1");
  EXPECT_EQ(cdb.getString("ModsToID:0", 0), "0");
  EXPECT_EQ(cdb.getOffset("ID:1"), kLibrary.find("Name: AC"));
  EXPECT_EQ(cdb.getString("Regex", 0), kAccessionRule);

  kx_spectral_lib_file again(library(), kAccessionRule, index());
  EXPECT_TRUE(again.hasIndex());
  expectLibraryValues(again);
  const std::string stats = again.getStatistics();
  EXPECT_NE(stats.find("Number of sequences         :\t3\n"), std::string::npos);
  EXPECT_NE(stats.find("Number different sequences  :\t2\n"), std::string::npos);
  EXPECT_NE(stats.find("Type of fasta file          :\tSL \n"), std::string::npos);
  EXPECT_NE(stats.find("Modifications               :\t\n    Carbamidomethyl\n    Oxidation\n"),
            std::string::npos);
}

// Whole entries read again for their peaks, from the text's offsets or
// from the index's.
TEST_F(KxSpectralLibFileTest, ReadsWholeEntriesAgain) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    kx_spectral_lib_file lib(library(), kAccessionRule, indexed ? index() : "");
    ASSERT_EQ(lib.hasIndex(), indexed);
    const auto second = lib.readEntry(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getField("Name"), "AC[160]DK/3");
    ASSERT_EQ(second->peaks().size(), 1u);
    EXPECT_DOUBLE_EQ(second->peaks().at(0).mz(), 150.0);
    // The last entry of the file, after an entry that was left out.
    const auto last = lib.readEntry(3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getCommentValue("Mods"), "1/3,P,Oxidation");
    ASSERT_EQ(last->peaks().size(), 1u);
    EXPECT_DOUBLE_EQ(last->peaks().at(0).intensity(), 7.0);
    EXPECT_EQ(lib.readEntry(0), nullptr);
    EXPECT_EQ(lib.readEntry(4), nullptr);
  }
}

TEST_F(KxSpectralLibFileTest, AnotherAccessionRuleRebuildsTheIndex) {
  { kx_spectral_lib_file lib(library(), kAccessionRule, index()); }
  kx_spectral_lib_file lib(library(), "sp|[^|]*|\\([A-Z]*\\)", index());
  EXPECT_TRUE(lib.hasIndex());
  EXPECT_EQ(lib.getAccession(1), "ONE");
  kx_spectral_lib_file cached(library(), "sp|[^|]*|\\([A-Z]*\\)", index());
  EXPECT_EQ(cached.getAccession(2), "TWO");
}

TEST_F(KxSpectralLibFileTest, ChangedLibraryTimeRebuildsTheIndex) {
  { kx_spectral_lib_file lib(library(), kAccessionRule, index()); }
  // Same size, other first sequence: only the modification time tells.
  std::string changed = kLibrary;
  changed.replace(changed.find("PEPTIDE/2"), 7, "PEPTIDK");
  const auto time = std::filesystem::last_write_time(m_library);
  korvex::test::writeFile(m_library, changed);
  std::filesystem::last_write_time(m_library, time);
  EXPECT_EQ(kx_spectral_lib_file(library(), kAccessionRule, index()).getSequence(1), "PEPTIDE");

  std::filesystem::last_write_time(m_library, time + std::chrono::seconds(10));
  kx_spectral_lib_file lib(library(), kAccessionRule, index());
  EXPECT_TRUE(lib.hasIndex());
  EXPECT_EQ(lib.getSequence(1), "PEPTIDK");
}

TEST_F(KxSpectralLibFileTest, UnusableIndexPathFallsBackToTheText) {
  kx_spectral_lib_file lib(library(), kAccessionRule, (m_dir / "missing" / "x.cdb").string());
  EXPECT_FALSE(lib.hasIndex());
  EXPECT_TRUE(lib.isOk());
  expectLibraryValues(lib);
}

TEST_F(KxSpectralLibFileTest, FilesWithoutUsableEntriesAreNotOk) {
  struct Case {
    std::string text;
    int format;
  };
  const std::vector<Case> cases = {
      {"Name: X/2\nComment: Protein=a\nNum peaks: 1\n100 1\n", kx_spectral_lib_format::kNistMsp},
      {"BEGIN IONS\nPEPMASS=500\n100 1\nEND IONS\n", kx_spectral_lib_format::kMgf},
      {"no library here\n", kx_spectral_lib_format::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    korvex::test::writeFile(m_library, c.text);
    kx_spectral_lib_file lib(library(), "", "");
    EXPECT_EQ(lib.getNumberOfEntries(), 0);
    EXPECT_FALSE(lib.isOk());
    EXPECT_EQ(lib.lastNumber(), 0x1D03);
    EXPECT_EQ(lib.format(), c.format);
  }
  kx_spectral_lib_file missing((m_dir / "none.msp").string(), "", index());
  EXPECT_FALSE(missing.isOk());
  EXPECT_EQ(missing.lastNumber(), 0x100);
  EXPECT_EQ(missing.getNumberOfEntries(), 0);
}

TEST_F(KxSpectralLibFileTest, ReadsLazilyAndLongLinesWhole) {
  const std::string longProtein(20000, 'Q');
  korvex::test::writeFile(m_library,
                          "### SpectraST library\nName: AAA/1\nComment: Mz_exact=100 "
                          "Protein=" +
                              longProtein +
                              "\nNumPeaks: 1\n1 1\nName: "
                              "CCC/2\nComment: Mz_exact=200\nNumPeaks: 1\n1 1\n"
                              "Name: DDD/2\nComment: Mz_exact=300\nNumPeaks: 1\n1 1");
  kx_spectral_lib_file lib(library(), "\\(Q*\\)", "");
  EXPECT_EQ(lib.getAccession(1), longProtein);
  EXPECT_EQ(lib.format(), kx_spectral_lib_format::kSpectraSt);
  EXPECT_EQ(lib.getSequence(2), "CCC");
  // The last line has no line feed, so the last entry has no peaks but stays.
  EXPECT_EQ(lib.getNumberOfEntries(), 3);
}

TEST_F(KxSpectralLibFileTest, ReadsRealLibraryExcerpt) {
  const std::string path = korvex::test::testDataPath("speclib/bsa_two_entries.msp").string();
  kx_spectral_lib_file lib(path, "sp|\\([^|]*\\)|", "");
  ASSERT_TRUE(lib.isOk());
  ASSERT_EQ(lib.getNumberOfEntries(), 2);
  EXPECT_EQ(lib.getSequence(1), "AADDKEACFAVEGPK");
  EXPECT_EQ(lib.getAccession(2), "P02769");
  EXPECT_DOUBLE_EQ(lib.getPrecursorMZ(2), 545.7479);
  EXPECT_EQ(lib.getModificationNames(), std::vector<std::string>{"Carbamidomethyl"});
}

}  // namespace
}  // namespace tessolin
