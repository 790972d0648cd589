/*
 * Builds spectral library entries from lists of text lines and checks the fields, peaks, derived
 * values and message numbers they yield. The format argument decides how the lines are read: MSP
 * lines supply the fields directly, while annotated MGF lines are first turned into the same
 * fields, so the same getters serve both. Problems are collected in the entry's error list, which
 * can hold messages while the entry still counts as ok.
 */
#include "kxparser/configfiles/speclib/kx_spectral_lib_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolin {
namespace {

namespace fmt = kx_spectral_lib_format;
constexpr const char* kLibraryPath = "lib.msp";

// A minimal entry with a single peak, so that a case varies just the name or the comment.
kx_spectral_lib_entry mspEntry(const std::string& name, const std::string& comment) {
  return kx_spectral_lib_entry({"Name: " + name, "Comment: " + comment, "Num peaks: 1", "100 1"},
                               kLibraryPath, fmt::kNistMsp);
}

TEST(KxSpectralLibEntryTest, ReadsMspFieldsAndPeaks) {
  kx_spectral_lib_entry entry(
      {"Name: PEPTIDE/2", "Name: OTHER/3", "Comments: Mz_exact=400.2", "no separator",
       "Num peaks: 3", "100 1", "200 2", "300 3", "400 4", "", "After: blank"},
      kLibraryPath, fmt::kNistMsp);
  // The first Name wins over the later one, and "Comments" is stored under "Comment".
  EXPECT_EQ(entry.getField("Name"), "PEPTIDE/2");
  EXPECT_EQ(entry.getField("Comment"), "Mz_exact=400.2");
  EXPECT_EQ(entry.getField("Num peaks"), "3");
  EXPECT_EQ(entry.getField("After"), "blank");
  // Four peak lines are kept although the entry announces three; the announced number stays
  // unchanged in its field.
  EXPECT_EQ(entry.peaks().size(), 4u);
  EXPECT_TRUE(entry.errs().isOk());
  EXPECT_EQ(entry.errs().numberAt(1), 0x1D01);
}

TEST(KxSpectralLibEntryTest, ReportsMissingFieldsPeaksAndPrecursor) {
  kx_spectral_lib_entry entry({"Name: PEPTIDE/2"}, kLibraryPath, fmt::kNistMsp);
  std::vector<int> numbers;
  for (int i = 1; i <= entry.errs().count(); ++i) numbers.push_back(entry.errs().numberAt(i));
  // The whole list is compared, so both the order of the messages and the repeated 0x1D02 matter.
  EXPECT_EQ(numbers, (std::vector<int>{0x1D08, 0x1D02, 0x1D02, 0x1D0B}));
  EXPECT_FALSE(entry.errs().isOk());
}

TEST(KxSpectralLibEntryTest, DerivesSequenceAndCharge) {
  struct Case {
    std::string name;
    std::string sequence;
    int charge;
  };
  // Bracketed and parenthesised parts are dropped from the sequence, and a leading n is kept. The
  // charge is the number after the slash, with a trailing plus ignored; without a slash it is 0.
  const std::vector<Case> cases = {{"PEPTIDE/2", "PEPTIDE", 2},
                                   {"PEPTIDE", "PEPTIDE", 0},
                                   {"AC[160]DEM(O)K/2", "ACDEMK", 2},
                                   {"n[43]PEP[80.5]K/3+", "nPEPK", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kx_spectral_lib_entry entry = mspEntry(c.name, "Mz_exact=1");
    EXPECT_EQ(entry.getSequence(), c.sequence);
    EXPECT_EQ(entry.getCharge(), c.charge);
  }
}

TEST(KxSpectralLibEntryTest, ReadsCommentValues) {
  struct Case {
    std::string comment;
    std::string key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"Parent=500.3 Mz_exact=500.25", "Mz_exact", "500.25"},
      {"Protein=\"sp|P1|X a b\" Mods=0", "Protein", "sp|P1|X a b"},
      {"XProtein=a Protein=b", "Protein", ""},
      {"Protein=b", "Protein", "b"},
      {"Mods=0", "Protein", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(mspEntry("P/1", c.comment).getCommentValue(c.key), c.value);
  }
  // Mz_exact is preferred when both keys are present; Parent serves when it is missing.
  EXPECT_DOUBLE_EQ(mspEntry("P/1", "Mz_exact=500.25 Parent=500.3").getPrecursorMZ(), 500.25);
  EXPECT_DOUBLE_EQ(mspEntry("P/1", "Parent=500.3").getPrecursorMZ(), 500.3);
}

TEST(KxSpectralLibEntryTest, ReadsModifications) {
  struct Case {
    std::string mods;
    int result;
    std::vector<std::string> names;
    std::vector<int> positions;
    bool reported;
  };
  // Positions are returned as written, and 5 or 8 is accepted although the peptide is the single
  // residue P. When the count disagrees with the units, the slash form returns nothing, while the
  // bracket form keeps what it read: "2(5,C,Carbamidomethyl)" gives 1. Both report it.
  const std::vector<Case> cases = {
      {"0", 0, {}, {}, false},
      {"2/5,C,Carbamidomethyl/8,M,Oxidation", 2, {"Carbamidomethyl", "Oxidation"}, {5, 8}, false},
      {"1/3,M,Oxidation (M)", 1, {"Oxidation"}, {3}, false},
      {"2(5,C,Carbamidomethyl)(8,M,Oxidation)", 2, {"Carbamidomethyl", "Oxidation"}, {5, 8}, false},
      {"2/5,C,Carbamidomethyl", 0, {}, {}, true},
      {"2(5,C,Carbamidomethyl)", 1, {"Carbamidomethyl"}, {5}, true},
      {"-1/5,C,X", 0, {}, {}, true},
      {"1x5,C,X", 0, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mods);
    kx_spectral_lib_entry entry = mspEntry("P/1", "Mz_exact=1 Mods=" + c.mods);
    std::vector<std::string> names;
    std::vector<int> positions;
    EXPECT_EQ(entry.getModifications(names, positions), c.result);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(positions, c.positions);
    // Compares in both directions: a well-formed value must not leave this message as the last
    // one.
    EXPECT_EQ(entry.errs().lastNumber() == 0x1D05, c.reported);
  }
}

TEST(KxSpectralLibEntryTest, ConvertsAnnotatedMgf) {
  kx_spectral_lib_entry entry(
      {"BEGIN IONS", "TITLE=x", "PEPMASS=500.5 1000", "CHARGE=2+", "  PEPSEQ=PEPMTIDE", "PEPACC=P1",
       "PEPACC=P2", "PEPMOD=Oxidation@4", "PEPMOD=Bad@9", "PEPMOD=NoPosition", "100.5 10",
       "200.5 20", "END IONS"},
      kLibraryPath, fmt::kMgfWithSearch);
  // The indented PEPSEQ line is recognised too, and the charge keeps its plus sign.
  EXPECT_EQ(entry.getField("Name"), "PEPMTIDE/2+");
  EXPECT_EQ(entry.getField("Comment"),
            "Mz_exact=500.5 1000 Protein=P1 Fullname=-.PEPMTIDE.-/2+ Mods=3/5,M,Oxidation");
  EXPECT_EQ(entry.getField("Num peaks"), "2");
  // The precursor value times the charge, 500.5 * 2 = 1001, with nothing subtracted for the charge
  // carriers.
  EXPECT_EQ(entry.getField("MW"), "1001");
  EXPECT_EQ(entry.getSequence(), "PEPMTIDE");
  EXPECT_EQ(entry.getCharge(), 2);
  // The comment holds "500.5 1000", copied whole from PEPMASS, and reading stops at the first
  // number.
  EXPECT_DOUBLE_EQ(entry.getPrecursorMZ(), 500.5);
  EXPECT_EQ(entry.errs().lastNumber(), 0x1D20);
  EXPECT_TRUE(entry.errs().isOk());
}

TEST(KxSpectralLibEntryTest, PlainMgfHasNoFields) {
  // In this format the lines are not turned into fields, so the name stays empty and the entry is
  // not ok even though it has a peak line.
  kx_spectral_lib_entry entry({"BEGIN IONS", "PEPMASS=500", "100 1", "END IONS"}, kLibraryPath,
                              fmt::kMgf);
  EXPECT_EQ(entry.getField("Name"), "");
  EXPECT_FALSE(entry.errs().isOk());
}

}  // namespace
}  // namespace tessolin
