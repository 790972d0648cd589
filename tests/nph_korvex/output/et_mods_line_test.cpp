/*
 * Compares the exact lines written for the modification, sequence change or tags behind a match.
 * The fixture supplies a list with a terminal modification at 0 and a residue modification at 1,
 * and the tests pick from it by index together with the number of the chosen neutral loss. Text is
 * gathered in a SectionText, so no configuration file is involved.
 */
#include "nph_korvex/output/et_mods_line.h"

#include <gtest/gtest.h>

#include "nph_korvex/mods/modification.h"
#include "section_text.h"

namespace korvex {
namespace {

using test::SectionText;

class EtModsLineTest : public ::testing::Test {
 protected:
  EtModsLineTest() : residue(nullptr), nterm(nullptr) {
    residue.title = "Phospho (ST)";
    residue.kind = CModification::kResidueKind;
    residue.deltaMasses = {79.966331, 79.7999, 97.976896, 98.0};
    residue.residueLossMonoD = {97.976896, 0.0, 80.0, 18.0};
    // Parallel to residueLossMonoD: 97.976896, 0 and 18 are masters, and 80 is the slave.
    residue.residueLossMaster = {1, 1, 0, 1};
    residue.pepLossMono = {63.998285};
    residue.reqPepLossMono = {17.0, 18.0};
    nterm.title = "Acetyl (N-term)";
    nterm.kind = 2;
    nterm.nTermMass = 43 * 65536;
    context.enabled = true;
    // Subtracted from the fixed-point 43 of nterm, which gives the 42.000000 expected for the
    // terminal modification.
    context.plainNTerm[0] = 1.0;
    list = {&nterm, &residue};
  }
  CModification residue;
  CModification nterm;
  EtModsContext context;
  std::vector<const CModification*> list;
  SectionText out;
};

TEST_F(EtModsLineTest, ResidueModificationWithMastersSlavesAndPeptideLosses) {
  // Loss 0 goes into the main line, so the master line holds only the other two.
  writeEtModsLine(out.file, context, list, "q1_p1_et_mods", 1, 0);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "q1_p1_et_mods=79.966331,97.976896,Phospho (ST)",
                             "q1_p1_et_mods_master=0.000000,18.000000",
                             "q1_p1_et_mods_slave=80.000000",
                             "q1_p1_et_mods_pep=63.998285",
                             "q1_p1_et_mods_reqpep=17.000000,18.000000",
                         }));
  EXPECT_EQ(out.file.lines(), 5);
}

// With loss 1 chosen, 0 moves to the main line and 97.976896 returns to the master line.
TEST_F(EtModsLineTest, ChosenLossReplacesTheFirstMasterAndLeavesTheMasterList) {
  writeEtModsLine(out.file, context, list, "h2_q3_et_mods", 1, 1);
  const auto lines = out.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "h2_q3_et_mods=79.966331,0.000000,Phospho (ST)");
  EXPECT_EQ(lines[1], "h2_q3_et_mods_master=97.976896,18.000000");
}

TEST_F(EtModsLineTest, TerminalModificationIsMeasuredFromThePlainGroup) {
  writeEtModsLine(out.file, context, list, "k", 0, 0);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"k=42.000000,0.000000,Acetyl (N-term)"});
}

TEST_F(EtModsLineTest, NothingOutsideTheListOrOutsideAnErrorTolerantPass) {
  // The list has two entries, so 2 is just past its end. The last call uses a valid index, leaving
  // the disabled context as the only reason for silence.
  writeEtModsLine(out.file, context, list, "k", 2, 0);
  writeEtModsLine(out.file, context, list, "k", -1, 0);
  context.enabled = false;
  writeEtModsLine(out.file, context, list, "k", 1, 0);
  EXPECT_TRUE(out.lines().empty());
}

TEST(VariantEtModsLine, NamesTheKindOfChange) {
  SectionText out;
  // 3 lies beyond the named kinds and falls back to NA_UNKNOWN.
  for (int kind : {0, 1, 2, 3}) writeVariantEtModsLine(out.file, "q1_p1_et_mods", kind);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "q1_p1_et_mods=0.000000,0.000000,NA_SUBSTITUTION",
                             "q1_p1_et_mods=0.000000,0.000000,NA_DELETION",
                             "q1_p1_et_mods=0.000000,0.000000,NA_INSERTION",
                             "q1_p1_et_mods=0.000000,0.000000,NA_UNKNOWN",
                         }));
}

// Tag {2, 5, 1} becomes 1:3:6:13: its number, both positions plus one, and table[1]. The unmatched
// tag is skipped but keeps its number, so the next is 3. The range 3 to 8 is written as 4,9, and
// only for 0x300.
TEST(TagLines, MatchedTagsOnlyAndTheRangeForErrorTolerantTags) {
  OutfileTagMatch tags;
  tags.tags = {{2, 5, 1}, {-1, -1, 0}, {7, 9, 2}};
  tags.siteFrom = 3;
  tags.siteTo = 8;
  const std::vector<int> table = {0, 13, 14};
  EXPECT_EQ(tagItems(tags, 3, table), "1:3:6:13,3:8:10:14");
  SectionText out;
  writeTagLines(out.file, "q4_p1", tags, 0x300, 3, table);
  writeTagLines(out.file, "q5_p1", tags, 0x100, 3, table);
  writeTagLines(out.file, "q6_p1", tags, 0x80, 3, table);  // not a tag query
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "q4_p1_tag=1:3:6:13,3:8:10:14",
                             "q4_p1_drange=4,9",
                             "q5_p1_tag=1:3:6:13,3:8:10:14",
                         }));
}

}  // namespace
}  // namespace korvex
