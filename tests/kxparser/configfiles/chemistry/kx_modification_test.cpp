/*
 * Checks a single modification entry and the property lines it keeps in step with its values. The
 * kind, a residue or a terminus, decides which setters take effect and whether the mass is written
 * per residue or once for the terminus. A delta is therefore turned into a full mass by adding the
 * residue or the terminal group from the masses table. setFromUnimod clears the entry and fills it
 * from the group whose full name matches.
 */
#include "kxparser/configfiles/chemistry/kx_modification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/modfile_unimod_fixture.h"

namespace tessolin {
namespace {

std::vector<std::string> lines(const kx_modification& entry) {
  std::vector<std::string> result;
  for (int i = 0; i < entry.propertyCount(); ++i) result.push_back(entry.lineAt(i));
  return result;
}

struct KindCase {
  const char* position;
  const char* site;
  int kind;
};

TEST(ModFileEntryKindTest, PositionAndSiteGiveTheKind) {
  // "Anywhere" with a terminal site gives the terminal kind. The other positions give one kind for
  // the terminus itself and another for a residue at it: "Any N-term" gives 1 with "N-term" and 5
  // with Q. The protein positions also take "-" as the terminus. Matching is case-sensitive, and
  // an unknown position falls back to 0 even when the site is terminal.
  const KindCase cases[] = {
      {"Anywhere", "N-term", 1},   {"Anywhere", "C-term", 2},  {"Anywhere", "S", 0},
      {"Any N-term", "N-term", 1}, {"Any N-term", "Q", 5},     {"Any C-term", "C-term", 2},
      {"Any C-term", "K", 6},      {"Protein N-term", "-", 3}, {"Protein N-term", "N-term", 3},
      {"Protein N-term", "M", 7},  {"Protein C-term", "-", 4}, {"Protein C-term", "C-term", 4},
      {"Protein C-term", "K", 8},  {"anywhere", "N-term", 0},  {"Elsewhere", "C-term", 0},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(kx_modification::kindOfSpecificity(c.position, c.site), c.kind)
        << c.position << " / " << c.site;
  }
}

TEST(ModFileEntryTest, ResidueQueriesIgnoreCaseAndRejectNonLetters) {
  kx_modification entry;
  // The masses of 0 are placeholders here. setDelta works out the real ones from the table, so the
  // residue has to be flagged before it is called.
  entry.addResidue('s', 0, 0);
  entry.setDelta(79.966331, 79.9663);
  EXPECT_TRUE(entry.isResidueModified('S'));
  EXPECT_TRUE(entry.isResidueModified('s'));
  EXPECT_FALSE(entry.isResidueModified('T'));
  EXPECT_FALSE(entry.isResidueModified('*'));
  EXPECT_DOUBLE_EQ(entry.getModifiedResidueMass(0, 's'), 87.032028 + 79.966331);
  EXPECT_DOUBLE_EQ(entry.getModifiedResidueMass(1, 'S'), 87.0773 + 79.9663);
  EXPECT_EQ(entry.getModifiedResidueMass(0, '1'), 0.0);
  // The first mass has six decimals and the second four: 87.032028 + 79.966331 is written as
  // 166.998359.
  EXPECT_EQ(lines(entry), std::vector<std::string>{"Residues:S 166.998359 167.0436"});
}

TEST(ModFileEntryTest, RepeatedResidueKeepsTheCountAndSetDeltaRewritesOneLineEach) {
  kx_modification entry;
  entry.addResidue('T', 200.0, 200.5);
  // Adding T again appends another line but does not raise the number of modified residues, hence
  // 3 lines for 2 residues.
  entry.addResidue('T', 201.0, 201.5);
  entry.addResidue('S', 0, 0);
  EXPECT_EQ(entry.getNumberOfModifiedResidues(), 2);
  EXPECT_EQ(lines(entry).size(), 3u);
  // The delta is taken from S, the first flagged letter in the alphabet, although it was added
  // last. Its stored mass of 0 less the normal 87.032028 gives a negative delta.
  EXPECT_DOUBLE_EQ(entry.getDelta(0), 0 - 87.032028);
  // Drops the old residue lines, the doubled T included, and writes one per letter in alphabetical
  // order. For T, 101.047679 + 1 gives 102.047679.
  entry.setDelta(1.0, 2.0);
  EXPECT_EQ(lines(entry), (std::vector<std::string>{"Residues:S 88.032028 89.0773",
                                                    "Residues:T 102.047679 103.1039"}));
}

TEST(ModFileEntryTest, TerminusSettersApplyOnlyToTheirKinds) {
  kx_modification entry;
  // A new entry is of the plain residue kind, so both terminus setters do nothing: no mass, no
  // delta and no line.
  entry.setNTerminusMass(43.0, 43.5);
  entry.setCTerminusMass(17.0, 17.5);
  EXPECT_EQ(entry.getNTerminusMass(0), 0.0);
  EXPECT_EQ(entry.getCTerminusMass(0), 0.0);
  EXPECT_EQ(entry.getDelta(0), 0.0);
  EXPECT_TRUE(lines(entry).empty());

  entry.setModificationType(kx_modification::kResiduesNterm);
  entry.addResidue('Q', 0, 0);
  entry.addResidue('E', 0, 0);
  // For a residue at a terminus the mass belongs to the terminus, so flagging residues alone
  // writes no line yet.
  EXPECT_TRUE(lines(entry).empty());
  entry.setNTerminusMass(-16.0, -16.5);
  // The delta is the terminus mass without the hydrogen of the N-terminal group: -16 - 1.007825
  // gives -17.007825.
  EXPECT_DOUBLE_EQ(entry.getDelta(0), -16.0 - 1.007825);
  // Both residues carry the same terminus mass, and the lines are in letter order although Q was
  // added first.
  EXPECT_EQ(lines(entry), (std::vector<std::string>{"ResiduesNterm:E -16.000000 -16.5000",
                                                    "ResiduesNterm:Q -16.000000 -16.5000"}));
  entry.setCTerminusMass(5.0, 5.0);
  EXPECT_EQ(entry.getCTerminusMass(1), 0.0);
}

TEST(ModFileEntryTest, SetDeltaOnTerminalKindsAddsTheGroupMass) {
  kx_modification entry;
  entry.setModificationType(kx_modification::kProteinCterm);
  // The C-terminal group, hydrogen plus oxygen, weighs 17.002735, so this delta gives a terminus
  // mass of 16.018719. No residue is involved.
  entry.setDelta(-0.984016, -0.9848);
  EXPECT_DOUBLE_EQ(entry.getCTerminusMass(0), 1.007825 + 15.99491 - 0.984016);
  EXPECT_EQ(entry.getNumberOfModifiedResidues(), 0);
  EXPECT_EQ(lines(entry), std::vector<std::string>{"ProteinCterm:16.018719 16.0225"});
  // Changing the kind removes the terminus line, because a mass for one end means nothing at the
  // other. The new mass has to be set after the kind.
  entry.setModificationType(kx_modification::kNterm);
  EXPECT_TRUE(lines(entry).empty());
}

TEST(ModFileEntryTest, TitleGoesFirstAndHiddenLineFollowsTheFlag) {
  kx_modification entry;
  entry.addIgnoreMass(1.5, 1.6);
  entry.setHidden(true);
  // Although set after two other lines, the title goes to the front, and a second title replaces
  // the first instead of adding a line.
  entry.setTitle("Old (K)");
  entry.setTitle("New (K)");
  EXPECT_EQ(lines(entry),
            (std::vector<std::string>{"Title:New (K)", "Ignore: 1.500000 1.6000", "Hidden "}));
  EXPECT_TRUE(entry.isHidden());
  // This flag is the opposite of hidden, so setting it also removes the "Hidden " line.
  entry.setShowInShortList(true);
  EXPECT_FALSE(entry.isHidden());
  EXPECT_EQ(lines(entry).size(), 2u);
  EXPECT_EQ(entry.getNumberOfIgnoreMasses(), 1);
  EXPECT_DOUBLE_EQ(entry.getIgnoreMass(1, 0), 1.6);
  // The second argument is the index. One past the end or below 0 gives a mass of 0.
  EXPECT_EQ(entry.getIgnoreMass(0, 1), 0.0);
  EXPECT_EQ(entry.getIgnoreMass(0, -1), 0.0);
}

TEST(ModFileEntryTest, NeutralLossLinesCarryTheUnimodFlagOnlyWhenFlagsAreGiven) {
  kx_modification entry;
  // There are three losses but only two flags, and the missing flag is filled up with true. The
  // last number on a line is the flag inverted: true is written as 0 and false as 1.
  entry.setNeutralLoss({97.976896, 0.0, 1.0}, {97.9952, 0.0, 1.0}, {true, false});
  EXPECT_EQ(entry.getNeutralLossFlags(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(lines(entry), (std::vector<std::string>{"NeutralLoss:97.976896 97.9952 0",
                                                    "NeutralLoss:0.000000 0.0000 1",
                                                    "NeutralLoss:1.000000 1.0000 0"}));
  // Replaces the earlier losses along with their three lines. Without flags the line ends after
  // the masses, yet the flag itself still reads as true.
  entry.setNeutralLoss({2.0}, {2.5}, {});
  EXPECT_EQ(entry.getNeutralLossFlags(), std::vector<bool>{true});
  EXPECT_EQ(lines(entry), std::vector<std::string>{"NeutralLoss:2.000000 2.5000"});
  entry.setPepNeutralLoss({3.0}, {3.5});
  entry.setReqPepNeutralLoss({4.0}, {4.5});
  // The old PepNeutralLoss line is removed and the new one appended, so it now stands after the
  // ReqPepNeutralLoss line.
  entry.setPepNeutralLoss({5.0}, {5.5});
  EXPECT_EQ(lines(entry), (std::vector<std::string>{"NeutralLoss:2.000000 2.5000",
                                                    "ReqPepNeutralLoss:4.000000 4.5000",
                                                    "PepNeutralLoss:5.000000 5.5000"}));
}

TEST(ModFileEntryTest, LinkingRoleEmptiesTheNeutralLossesButNotTheLines) {
  kx_modification entry;
  entry.setNeutralLoss({1.0}, {1.5}, {false});
  entry.setPepNeutralLoss({2.0}, {2.5});
  entry.setReqPepNeutralLoss({3.0}, {3.5});
  // With a linking role the getters return empty lists, while the lines written earlier stay. Code
  // that needs the losses of such an entry will not get them from the getters.
  entry.setMonolink(true);
  EXPECT_TRUE(entry.getNeutralLoss(0).empty());
  EXPECT_TRUE(entry.getPepNeutralLoss(1).empty());
  EXPECT_TRUE(entry.getReqPepNeutralLoss(0).empty());
  EXPECT_TRUE(entry.getNeutralLossFlags().empty());
  EXPECT_EQ(lines(entry).size(), 3u);
  EXPECT_TRUE(entry.isMonolink());
}

TEST(ModFileEntryTest, CopySharesTheMassesTable) {
  kx_masses masses;
  masses.setResidue('K', 100.0, 100.5);
  kx_modification entry(&masses);
  EXPECT_DOUBLE_EQ(entry.getMasses().getResidueMass(0, 'K'), 100.0);
  entry.setTitle("Label (K)");
  entry.setLinkerIndex(3);
  const kx_modification copy(entry);
  // The copy refers to the same masses table instead of holding its own, while the title, linker
  // index and lines carry over.
  EXPECT_EQ(copy.getSharedMasses(), entry.getSharedMasses());
  EXPECT_EQ(copy.getTitle(), "Label (K)");
  EXPECT_EQ(copy.getLinkerIndex(), 3);
  EXPECT_EQ(lines(copy), lines(entry));
  EXPECT_EQ(kx_modification().getLinkerIndex(), -1);
}

class ModFileEntryFromUnimodTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_umod::readModFileUnimod(m_unimod); }
  kx_umod_configfile m_unimod;
};

TEST_F(ModFileEntryFromUnimodTest, BuildsTheNamedGroup) {
  kx_modification entry;
  // The name is the full entry title with its sites in brackets, which picks the S and T group and
  // leaves out Y.
  ASSERT_TRUE(entry.setFromUnimod("Phospho (ST)", m_unimod));
  EXPECT_EQ(entry.getModificationType(), kx_modification::kResidues);
  EXPECT_EQ(entry.getNumberOfModifiedResidues(), 2);
  EXPECT_DOUBLE_EQ(entry.getMasses().getHydrogenMass(0), 1.007825035);
  // Lines appear in the order title, ignored masses, losses, residues. For T, 101.047679 +
  // 79.966331 gives 181.014010.
  EXPECT_EQ(lines(entry), (std::vector<std::string>{
                              "Title:Phospho (ST)", "Ignore: 1.500000 1.6000",
                              "NeutralLoss:97.976896 97.9952 0", "NeutralLoss:0.000000 0.0000 1",
                              "Residues:S 166.998359 167.0436", "Residues:T 181.014010 181.0702"}));
}

TEST_F(ModFileEntryFromUnimodTest, NameMustMatchExactly) {
  kx_modification entry;
  entry.setTitle("Left over");
  // Fails on the case of one letter, and the next call fails because "S" is only part of the group
  // "ST". A failed call has still cleared the entry, so the old title is gone afterwards.
  EXPECT_FALSE(entry.setFromUnimod("phospho (ST)", m_unimod));
  EXPECT_FALSE(entry.setFromUnimod("Phospho (S)", m_unimod));
  EXPECT_TRUE(entry.getTitle().empty());
  EXPECT_TRUE(lines(entry).empty());
}

TEST_F(ModFileEntryFromUnimodTest, TerminalEntriesHaveNoResidues) {
  kx_modification entry;
  ASSERT_TRUE(entry.setFromUnimod("Amidated (C-term)", m_unimod));
  EXPECT_EQ(entry.getModificationType(), kx_modification::kCterm);
  EXPECT_EQ(entry.getNumberOfModifiedResidues(), 0);
  // The delta comes back without the terminal group. The line shows the whole: 1.007825035 +
  // 15.99491463 - 0.984016 is 16.018724, slightly above the value from the built-in masses because
  // the Unimod elements have more digits.
  EXPECT_DOUBLE_EQ(entry.getDelta(0), -0.984016);
  EXPECT_EQ(lines(entry), (std::vector<std::string>{
                              "Title:Amidated (C-term)", "PepNeutralLoss:18.010565 18.0153",
                              "ReqPepNeutralLoss:17.026549 17.0305", "Cterm:16.018724 16.0225"}));
  // The same entry is filled again, so the kind and the terminus line of the first modification
  // have to be replaced.
  ASSERT_TRUE(entry.setFromUnimod("Acetyl (Protein N-term)", m_unimod));
  EXPECT_EQ(entry.getModificationType(), kx_modification::kProteinNterm);
  EXPECT_EQ(entry.getNumberOfModifiedResidues(), 0);
  EXPECT_EQ(lines(entry).back(), "ProteinNterm:43.018390 43.0446");
}

}  // namespace
}  // namespace tessolin
