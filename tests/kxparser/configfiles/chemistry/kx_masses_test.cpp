/*
 * Checks the table of residue, element and terminal group masses and the property lines that
 * mirror it. Masses come from built-in defaults, from Unimod data laid over them, or from the
 * setters. The lines have a fixed order, letters first and then elements, so a changed mass must
 * rewrite its line in place. Copies carry the file name, the masses and the lines.
 */
#include "kxparser/configfiles/chemistry/kx_masses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/modfile_unimod_fixture.h"

namespace tessolin {
namespace {

// The property lines as "key<delimiter>value".
std::vector<std::string> lines(const kx_masses& masses) {
  std::vector<std::string> result;
  for (int i = 0; i < masses.properties().propertyCount(); ++i) {
    result.push_back(masses.properties().lineAt(i));
  }
  return result;
}

struct ResidueCase {
  char residue;
  int massType;
  double expected;
};

TEST(MassesTest, DefaultResidueMasses) {
  const kx_masses masses;
  // Type 0 selects the monoisotopic mass; the other values tried here, 1, 2 and -1, all give the
  // average mass. Letters work in either case, and characters that are not letters, including the
  // null character, give 0.
  const ResidueCase cases[] = {
      {'A', 0, 71.037114}, {'A', 1, 71.0779}, {'a', 0, 71.037114}, {'U', 0, 150.95363},
      {'U', 1, 150.0379},  {'X', 1, 111.0},   {'Z', 0, 128.55059}, {'W', 2, 186.2099},
      {'m', -1, 131.1961}, {'*', 0, 0.0},     {'[', 1, 0.0},       {'\0', 0, 0.0},
  };
  for (const ResidueCase& c : cases) {
    EXPECT_DOUBLE_EQ(masses.getResidueMass(c.massType, c.residue), c.expected)
        << c.residue << " type " << c.massType;
  }
}

TEST(MassesTest, DefaultElementAndGroupMasses) {
  const kx_masses masses;
  EXPECT_DOUBLE_EQ(masses.getHydrogenMass(0), 1.007825);
  EXPECT_DOUBLE_EQ(masses.getCarbonMass(1), 12.011);
  EXPECT_DOUBLE_EQ(masses.getNitrogenMass(0), 14.00307);
  EXPECT_DOUBLE_EQ(masses.getOxygenMass(1), 15.9994);
  EXPECT_DOUBLE_EQ(masses.getElectronMass(), 0.000549);
  EXPECT_DOUBLE_EQ(masses.getNtermGroupMass(1), 1.00794);
  // The C-terminal group is one hydrogen plus one oxygen, 17.002735, while the N-terminal group is
  // a single hydrogen.
  EXPECT_DOUBLE_EQ(masses.getCtermGroupMass(0), 1.007825 + 15.99491);
  EXPECT_EQ(masses.getFileName(), "../config/masses");
}

TEST(MassesTest, LinesListLettersThenElementsWithShortenedNumbers) {
  const kx_masses masses;
  const std::vector<std::string> all = lines(masses);
  // 26 letters and 5 elements, so a letter's index is its distance from A and the elements start
  // at 26.
  ASSERT_EQ(all.size(), 31u);
  EXPECT_EQ(all[0], "A: 71.037114, 71.0779");
  // Trailing zeros are dropped, but one decimal always stays, so 111 is written as 111.0.
  EXPECT_EQ(all[23], "X: 111.0, 111.0");
  EXPECT_EQ(all[25], "Z: 128.55059, 128.6216");
  EXPECT_EQ(all[26], "HYDROGEN: 1.007825, 1.00794");
  EXPECT_EQ(all[27], "CARBON: 12.0, 12.011");
  EXPECT_EQ(all[30], "ELECTRON: 0.000549, 0.000549");
}

TEST(MassesTest, WithoutDefaultsResiduesAreZeroButElementsKeepTheirs) {
  kx_masses masses;
  // False clears only the letters. Elements keep their masses because the terminal groups are made
  // from them.
  masses.defaultValues(false);
  const std::vector<std::string> all = lines(masses);
  ASSERT_EQ(all.size(), 31u);
  for (int i = 0; i < 26; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i)],
              std::string(1, static_cast<char>('A' + i)) + ": 0.0, 0.0");
    EXPECT_EQ(masses.getResidueMass(0, static_cast<char>('A' + i)), 0.0);
  }
  const std::vector<std::string> elements(all.begin() + 26, all.end());
  EXPECT_EQ(elements,
            (std::vector<std::string>{"HYDROGEN: 1.007825, 1.00794", "CARBON: 12.0, 12.011",
                                      "NITROGEN: 14.00307, 14.0067", "OXYGEN: 15.99491, 15.9994",
                                      "ELECTRON: 0.000549, 0.000549"}));
}

TEST(MassesTest, SetResidueUpdatesItsLineInPlaceAndIgnoresNonLetters) {
  kx_masses masses;
  // The lower-case letter reaches the entry for C, whose line stays at index 2. The '#' on the
  // next line must not add a line, so the count remains 31.
  masses.setResidue('c', 160.030649, 160.1652);
  masses.setResidue('#', 1.0, 1.0);
  EXPECT_DOUBLE_EQ(masses.getResidueMass(0, 'C'), 160.030649);
  EXPECT_EQ(masses.properties().lineAt(2), "C: 160.030649, 160.1652");
  EXPECT_EQ(masses.properties().propertyCount(), 31);
}

TEST(MassesTest, UnimodOverridesOneLetterAminoAcidsAndPresentElements) {
  kx_umod_configfile unimod;
  testing_umod::readModFileUnimod(unimod);
  const kx_masses masses(unimod, true);
  // The Unimod value replaces the built-in one for both mass types, and the property line has to
  // follow it.
  EXPECT_DOUBLE_EQ(masses.getResidueMass(0, 'G'), 57.5);
  EXPECT_DOUBLE_EQ(masses.getResidueMass(1, 'G'), 57.6);
  EXPECT_DOUBLE_EQ(masses.getResidueMass(0, 'L'), 113.084064);
  EXPECT_DOUBLE_EQ(masses.getHydrogenMass(0), 1.007825035);
  EXPECT_DOUBLE_EQ(masses.getCarbonMass(0), 12.0);
  const std::vector<std::string> all = lines(masses);
  ASSERT_EQ(all.size(), 31u);
  EXPECT_EQ(all[6], "G: 57.5, 57.6");
  EXPECT_EQ(all[26], "HYDROGEN: 1.007825035, 1.00794");
  EXPECT_EQ(all[29], "OXYGEN: 15.99491463, 15.9994");

  // Without the defaults, residues found in the Unimod data still get their masses, while A, which
  // has none there, stays at 0.
  const kx_masses bare(unimod, false);
  EXPECT_DOUBLE_EQ(bare.getResidueMass(0, 'G'), 57.5);
  EXPECT_EQ(bare.getResidueMass(0, 'A'), 0.0);
}

TEST(MassesTest, CopyTakesEverythingAndSelfOrNullCopiesNothing) {
  kx_masses source;
  source.setFileName("elsewhere");
  source.setResidue('K', 1.5, 2.5);
  source.setElectron(0.5);
  kx_masses copy(source);
  EXPECT_EQ(copy.getFileName(), "elsewhere");
  EXPECT_DOUBLE_EQ(copy.getResidueMass(1, 'K'), 2.5);
  EXPECT_DOUBLE_EQ(copy.getElectronMass(), 0.5);
  EXPECT_EQ(lines(copy), lines(source));
  copy.copyFrom(nullptr);
  // Neither a null source nor the object itself may change anything, so the lines still equal
  // those of the source.
  copy.copyFrom(&copy);
  EXPECT_EQ(lines(copy), lines(source));
}

}  // namespace
}  // namespace tessolin
