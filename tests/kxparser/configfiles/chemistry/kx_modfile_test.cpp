/*
 * Checks how Unimod modifications become entries of the modification list.
 * convertUnimodModification produces one entry for each group of sites, and these entries share
 * one masses table. setFromUnimod on the file does this for the wanted kinds only, replaces the
 * earlier list and sorts it by title. The Unimod data is read afresh before each fixture test.
 */
#include "kxparser/configfiles/chemistry/kx_modfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/modfile_unimod_fixture.h"

namespace tessolin {
namespace {

// Keeps the list order, so the tests check sorting and grouping along with the titles.
std::vector<std::string> titles(const kx_modvector& entries) {
  std::vector<std::string> result;
  for (int i = 0; i < entries.getNumberOfModifications(); ++i) {
    result.push_back(entries.getModificationByNumber(i)->getTitle());
  }
  return result;
}

std::vector<std::string> titles(const kx_modfile& file) {
  std::vector<std::string> result;
  for (int i = 0; i < file.getNumberOfModifications(); ++i) {
    result.push_back(file.getModificationByNumber(i)->getTitle());
  }
  return result;
}

class ModFileTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_umod::readModFileUnimod(m_unimod); }
  kx_umod_configfile m_unimod;
};

struct ConvertCase {
  const char* title;
  std::vector<std::string> names;
  std::vector<int> kinds;
};

TEST_F(ModFileTest, ConvertsEveryGroupOfAModification) {
  // Sites of one group share an entry, as S and T do for Phospho, while Y forms a second one.
  // Kinds 1 and 3 are the peptide and protein N-terminus, 2 and 4 the C-terminus, and 5 is a
  // residue at the N-terminus. Odd has no site to list, which leaves empty brackets and kind 0.
  const ConvertCase cases[] = {
      {"Phospho", {"Phospho (ST)", "Phospho (Y)"}, {0, 0}},
      {"Acetyl", {"Acetyl (N-term)", "Acetyl (Protein N-term)"}, {1, 3}},
      {"Amidated", {"Amidated (C-term)", "Amidated (Protein C-term)"}, {2, 4}},
      {"Gln->pyro-Glu", {"Gln->pyro-Glu (N-term Q)"}, {5}},
      {"Deamidated", {"Deamidated (NQ)"}, {0}},
      {"Odd", {"Odd ()"}, {0}},
  };
  for (const ConvertCase& c : cases) {
    const kx_umod_modification* modification = m_unimod.getModificationByName(c.title);
    ASSERT_NE(modification, nullptr) << c.title;
    kx_modvector output;
    // A null entry put in beforehand must leave no trace in the converted list.
    output.appendModification(nullptr);
    convertUnimodModification(output, *modification, m_unimod);
    EXPECT_EQ(titles(output), c.names) << c.title;
    std::vector<int> kinds;
    for (int i = 0; i < output.getNumberOfModifications(); ++i) {
      kinds.push_back(output.getModificationByNumber(i)->getModificationType());
    }
    EXPECT_EQ(kinds, c.kinds) << c.title;
  }
}

TEST_F(ModFileTest, ConvertedEntriesShareOneMassesTableFromUnimod) {
  kx_modvector output;
  convertUnimodModification(output, *m_unimod.getModificationByName("Phospho"), m_unimod);
  ASSERT_EQ(output.getNumberOfModifications(), 2);
  const kx_modification* st = output.getModificationByNumber(0);
  const kx_modification* y = output.getModificationByNumber(1);
  // Compares the tables by identity, not by content: the entries refer to the same object.
  EXPECT_EQ(st->getSharedMasses(), y->getSharedMasses());
  EXPECT_DOUBLE_EQ(st->getMasses().getHydrogenMass(0), 1.007825035);
  EXPECT_EQ(y->getNeutralLossFlags(), std::vector<bool>{});
  EXPECT_EQ(y->getNumberOfIgnoreMasses(), 1);
  // Indexes on either side of the two entries give null.
  EXPECT_EQ(output.getModificationByNumber(2), nullptr);
  EXPECT_EQ(output.getModificationByNumber(-1), nullptr);
}

TEST_F(ModFileTest, GlnToPyroGluFlagsItsResidueWithTheTerminusMass) {
  kx_modvector output;
  convertUnimodModification(output, *m_unimod.getModificationByName("Gln->pyro-Glu"), m_unimod);
  const kx_modification* entry = output.getModificationByNumber(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->isResidueModified('Q'));
  EXPECT_EQ(entry->getNumberOfModifiedResidues(), 1);
  // The line shows the terminus mass and not the bare delta: -17.026549 plus the hydrogen of the
  // N-terminal group, 1.007825, gives -16.018724.
  EXPECT_EQ(entry->lineAt(entry->propertyCount() - 1), "ResiduesNterm:Q -16.018724 -16.0226");
}

struct KindsCase {
  int kinds;
  std::vector<std::string> names;
};

TEST_F(ModFileTest, SetFromUnimodKeepsTheWantedKindsSortedIgnoringCase) {
  // The number is a set of bits: 4 selects the substitution, 2 gives Deamidated, 1 the other eight
  // entries, and 3 joins the last two sets. With 0 nothing is selected.
  const KindsCase cases[] = {
      {4, {"Ala->Ser (A)"}},
      {2, {"Deamidated (NQ)"}},
      {1,
       {"Acetyl (N-term)", "Acetyl (Protein N-term)", "Amidated (C-term)",
        "Amidated (Protein C-term)", "Gln->pyro-Glu (N-term Q)", "Odd ()", "Phospho (ST)",
        "Phospho (Y)"}},
      {3,
       {"Acetyl (N-term)", "Acetyl (Protein N-term)", "Amidated (C-term)",
        "Amidated (Protein C-term)", "Deamidated (NQ)", "Gln->pyro-Glu (N-term Q)", "Odd ()",
        "Phospho (ST)", "Phospho (Y)"}},
      {0, {}},
  };
  // One object serves all rows, so leftovers from an earlier selection would show up in the next
  // comparison.
  kx_modfile file;
  for (const KindsCase& c : cases) {
    file.setFromUnimod(m_unimod, c.kinds);
    EXPECT_EQ(titles(file), c.names) << "kinds " << c.kinds;
    EXPECT_TRUE(file.isOk());
  }
  file.setFromUnimod(m_unimod, 7);
  // All three bits together give 8 + 1 + 1 entries. Sorting places "Ala->Ser (A)" after the two
  // Acetyl entries, at index 2.
  EXPECT_EQ(file.getNumberOfModifications(), 10);
  EXPECT_EQ(file.getModificationByNumber(10), nullptr);
  EXPECT_TRUE(file.getModificationByNumber(2)->isSubstitution());
}

TEST_F(ModFileTest, DefaultValuesEmptiesTheListAndRestoresAnEmptyFileName) {
  kx_modfile file;
  EXPECT_EQ(file.getFileName(), "../config/mod_file");
  file.setFromUnimod(m_unimod, 7);
  // The name has to be emptied first; otherwise the check below could not tell a restored default
  // from a name that was never changed.
  file.setFileName("");
  file.defaultValues();
  EXPECT_EQ(file.getNumberOfModifications(), 0);
  EXPECT_EQ(file.getFileName(), "../config/mod_file");
}

}  // namespace
}  // namespace tessolin
