// The crosslink peptide lines of the peptide writer.
#include <gtest/gtest.h>

#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/peptide_writer.h"
#include "section_text.h"

namespace korvex {
namespace {

using test::SectionText;

// The range is half-open and counts from 0: start 2 and end 6 appear as 3 and 6 in the written
// lines. The residues before and after appear as "R,G".
OutfileOccurrence protein(const std::string& accession, int database) {
  OutfileOccurrence o;
  o.accession = accession;
  o.database = database;
  o.start = 2;
  o.end = 6;
  o.residueBefore = 'R';
  o.residueAfter = 'G';
  return o;
}

// PEPK linked to LINKR through code 5 on both lysines; code 3 on the I.
OutfilePeptideMatch crosslinked(double calcMass) {
  // Positions in the match refer to the joined sequence PEPKLINKR, not to one peptide.
  OutfilePeptideMatch m;
  m.sequence = "PEPKLINKR";
  m.score = 40.0;
  // Masses here are fixed-point numbers with 16 fraction bits, so one unit of mass is 65536.
  m.calcMass = static_cast<std::uint32_t>(calcMass * 65536);
  m.matchCount = 9;
  m.ionListCounts = {1, 2, 3};
  m.positions.assign(11, '\0');
  m.positions[4] = 5;
  m.positions[8] = 5;
  m.positions[6] = 3;
  OutfileCrosslink link;
  link.peptides[0].sequence = "PEPK";
  link.peptides[0].leading = 1;
  link.peptides[0].residueMass = 400 * 65536;
  link.peptides[0].occurrences = {protein("P\"1", 0)};
  link.peptides[1].sequence = "LINKR";
  link.peptides[1].leading = 2;
  link.peptides[1].residueMass = 600 * 65536;
  link.peptides[1].occurrences = {protein("Q1", 1)};
  // Same numbering as positions. The second site becomes 8 - 4 = 4 when written for LINKR, as PEPK
  // takes up the first four residues.
  link.sites = {4, 8};
  m.crosslink = link;
  return m;
}

class CrosslinkLinesTest : public ::testing::Test {
 protected:
  // Code 5 is a crosslinker with number 12 and monolink digit 2, and it is no loop link. Code 3
  // has only a mass, so it counts as an ordinary modification. The 19 zero series codes give the
  // run of zeros in the main line.
  CrosslinkLinesTest() {
    settings.tempFile = kTempCrosslinkPeptides;
    settings.databaseTypes = {0, 0};
    settings.crosslinkers[5] = {false, 12, 2};
    settings.crosslinkDeltas = {{"3", 16.0}, {"5", 100.0}};
    settings.terminalGroupMass = 18.0;
    query.experimentalMr = 1200.0;
    query.seriesCodes = std::vector<int>(19, 0);
  }
  // Builds the writer afresh at each call, so a test can change settings and query up to this
  // point. Query number 1 gives the "q1" in the keys.
  void write() { PeptideSectionWriter(outfile, settings).writeQueryMatches(out.file, 1, query); }
  COutfile outfile;
  PeptideWriterSettings settings;
  OutfileQueryMatches query;
  SectionText out;
};

TEST_F(CrosslinkLinesTest, LinesOfACrosslinkedMatch) {
  settings.componentName = [](int) { return "main"; };
  query.matches = {crosslinked(1199.5)};
  write();
  EXPECT_TRUE(outfile.sectionPresent(kSectionCrosslinkPeptides));
  // The first value is the experimental mass less the calculated one: 1200 - 1199.5 = 0.5.
  EXPECT_EQ(out.value("q1_p1"), "0.500000,9,1,40.00,0000000000000000000,2,3");
  // Accessions as stored; the linked site's crosslinker mass is left out,
  // the other modification's added; crosslinker 12 shows as 'C'.
  EXPECT_EQ(out.value("q1_p1_sequence_1"), "1,418.000000,PEPK,0000C0;\"P\"1\":0:3:6:1");
  // 634 is 600 for the residues, 18 for the terminal groups and 16 for code 3; the 100 of code 5
  // is left out. The first peptide has just 400 + 18 = 418.
  EXPECT_EQ(out.value("q1_p1_sequence_2"), "2,634.000000,LINKR,0030C00;\"Q1\":0:3:6:1");
  // Each item gives the peptide, the site within it and the code. The code is the match's own 5,
  // not the 12 that shows as 'C' in the sequence lines.
  EXPECT_EQ(out.value("q1_p1_linked_sites"), "1:4:5,2:4:5");
  EXPECT_EQ(out.value("q1_p1_monolink_1"), "000020");
  EXPECT_EQ(out.value("q1_p1_monolink_2"), "0000200");
  // Databases count from 0 in the occurrences and from 01 in the lines.
  EXPECT_EQ(out.value("q1_p1_db_1"), "01");
  EXPECT_EQ(out.value("q1_p1_db_2"), "02");
  EXPECT_EQ(out.value("q1_p1_terms_1"), "R,G");
  EXPECT_EQ(out.value("q1_p1_terms_2"), "R,G");
  EXPECT_EQ(out.value("q1_p1_comp"), "main");
  // The plain keys stay out, since both peptides have numbered ones.
  EXPECT_EQ(out.value("q1_p1_db"), "<absent>");
  EXPECT_EQ(out.value("q1_p1_terms"), "<absent>");
  EXPECT_EQ(out.value("q1_p1_subst_1"), "<absent>");
}

// With an experimental mass of 1200 the differences are 1, 2, 3 and 2. P"1 and Q1 occur in a, b
// and d, which gives two distinct values. OTHER occurs twice in c but with one difference, so it
// counts once.
TEST_F(CrosslinkLinesTest, ProteinCountIsTheNumberOfDistinctMassDifferences) {
  OutfilePeptideMatch a = crosslinked(1199.0);
  OutfilePeptideMatch b = crosslinked(1198.0);
  OutfilePeptideMatch c = crosslinked(1197.0);
  OutfilePeptideMatch d = crosslinked(1198.0);  // a difference already counted
  c.crosslink->peptides[0].occurrences = {protein("OTHER", 0)};
  c.crosslink->peptides[1].occurrences = {protein("OTHER", 0)};
  query.matches = {a, b, c, d};
  // Stores the counts in the query's own occurrences, so no lines need to be written to check
  // them.
  PeptideSectionWriter::countCrosslinkProteins(query);
  EXPECT_EQ(query.matches[0].crosslink->peptides[0].occurrences[0].count, 2u);  // P"1
  EXPECT_EQ(query.matches[1].crosslink->peptides[1].occurrences[0].count, 2u);  // Q1
  EXPECT_EQ(query.matches[2].crosslink->peptides[0].occurrences[0].count, 1u);
}

TEST_F(CrosslinkLinesTest, LinkedSitesAtTerminiOrUndetermined) {
  OutfilePeptideMatch terminal = crosslinked(1199.5);
  // The first code puts the link at the start of peptide 1, written as site 0. The last puts it at
  // the end of peptide 2, written as 6, one past the five residues of LINKR.
  terminal.summaryCodes = {true, false, false, true};
  OutfilePeptideMatch unknown = crosslinked(1199.5);
  // Without sites the linked line says so and gives code 0, but the other lines of the match are
  // still written.
  unknown.crosslink->sites.clear();
  query.matches = {terminal, unknown};
  write();
  EXPECT_EQ(out.value("q1_p1_linked_sites"), "1:0:5,2:6:5");
  EXPECT_EQ(out.value("q1_p2_linked_sites"), "1:uninitialised:0,2:uninitialised:0");
  EXPECT_NE(out.value("q1_p2_sequence_2"), "<absent>");
  EXPECT_NE(out.value("q1_p2_terms_2"), "<absent>");
}

TEST_F(CrosslinkLinesTest, SubstitutionsSplitBetweenThePeptidesAndSplitModsArePadded) {
  OutfilePeptideMatch m = crosslinked(1199.5);
  m.substitutionCount = 2;
  // Counted from 0 in the joined sequence. Position 0 is written as 1 for the first peptide, and
  // position 4, the L of LINKR, as 0 for the second.
  m.substitutionPositions = {0, 4};  // first residue of each peptide
  m.substitutionResidues = {'A', 'M'};
  m.substitutionOthers = {'P', 'L'};
  // Having basePositions is what brings the summed_mods lines; match "one" has none and gets none.
  // Index 9 is the fifth residue of LINKR, so its 4 lands in "0000040", with a zero for each end.
  m.basePositions = m.positions;
  m.positions.assign(11, '\0');
  m.positions[1] = 2;
  m.positions[9] = 4;
  OutfilePeptideMatch one = crosslinked(1199.5);
  one.substitutionCount = 1;
  one.substitutionPositions = {1};
  one.substitutionResidues = {'D'};
  one.substitutionOthers = {'E'};
  query.matches = {m, one};
  write();
  EXPECT_EQ(out.value("q1_p1_subst_1"), "1,A,P");
  EXPECT_EQ(out.value("q1_p1_subst_2"), "0,M,L");
  EXPECT_EQ(out.value("q1_p2_subst_1"), "2,D,E");
  // Present but empty: a match with a substitution in one peptide still gets a line for the other.
  EXPECT_EQ(out.value("q1_p2_subst_2"), "");
  EXPECT_EQ(out.value("q1_p1_summed_mods_1"), "020000");
  EXPECT_EQ(out.value("q1_p1_summed_mods_2"), "0000040");
  EXPECT_EQ(out.value("q1_p2_summed_mods_1"), "<absent>");
}

// The sequence and positions are still filled in, so the absent record alone must keep the match
// from being written.
TEST_F(CrosslinkLinesTest, MatchWithoutCrosslinkRecordGivesNoLines) {
  OutfilePeptideMatch m = crosslinked(1199.5);
  m.crosslink.reset();
  query.matches = {m};
  write();
  EXPECT_TRUE(out.lines().empty());
}

// 10 to 32 map to 'A' to 'W'. Numbers outside the range, -1 included, fall back to '0', the same
// character as no crosslinker.
TEST(CrosslinkerMapping, NumbersAbove32HaveNoCharacter) {
  const struct {
    int number;
    char c;
  } cases[] = {{-1, '0'}, {0, '0'}, {7, '7'}, {10, 'A'}, {23, 'N'}, {32, 'W'}, {33, '0'}};
  for (const auto& c : cases) EXPECT_EQ(crosslinkerChar(c.number), c.c) << c.number;
}

// mapAll rewrites codes in place. Letters stand for codes from 10 up, so 'A' and 'B' must be
// looked up as 10 and 11, each giving its own monolink digit.
TEST(CrosslinkerMapping, TwoCrosslinkersAbove9StayApart) {
  CrosslinkerMap map;
  map[10] = {false, 10, 1};
  map[11] = {false, 11, 2};
  std::string codes = "0AB0";
  CrosslinkMapping mapping;
  mapping.mapAll(codes, map);
  EXPECT_EQ(codes, "0AB0");
  EXPECT_EQ(mapping.monolink, "0120");
}

// Code 4 sits at 1 and 4. The first site takes crosslinker number 1 and monolink digit 3, the
// second becomes '0' in both strings, and the pair survives only in sitePairs.
TEST(CrosslinkerMapping, LoopLinkBlanksTheSecondSite) {
  CrosslinkerMap map;
  map[4] = {true, 1, 3};
  std::string codes = "04004";
  CrosslinkMapping mapping;
  mapping.mapAll(codes, map);
  EXPECT_EQ(codes, "01000");
  EXPECT_EQ(mapping.monolink, "03000");
  EXPECT_EQ(mapping.sitePairs(), "1:4");
  EXPECT_TRUE(mapping.sawCrosslinker);
}

// The map is keyed by modification code and takes its numbers by title. DSS gets 14, BS3 is not in
// the list and gets -1, and plain is no crosslinker, which leaves two entries. Only fixed has
// looplinkAllowed set.
TEST(CrosslinkerMapping, BuiltFromFlaggedModificationsWithTheirNumbers) {
  CModification fixed(nullptr), variable(nullptr), plain(nullptr);
  fixed.title = "DSS";
  fixed.code = 2;
  fixed.isCrosslinker = true;
  fixed.looplinkAllowed = true;
  fixed.linkerIndex = 1;
  variable.title = "BS3";
  variable.code = 6;
  variable.isCrosslinker = true;
  plain.code = 7;
  const CModification* fixedMods[] = {&fixed};
  const CModification* variableMods[] = {&plain, &variable};
  const CrosslinkerMap map =
      buildCrosslinkerMap(fixedMods, variableMods, {{"DSS", 14}}, /*loopLinkSearch=*/true);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.at(2).loopLink);
  EXPECT_EQ(map.at(2).number, 14);
  EXPECT_EQ(map.at(6).number, -1);
  EXPECT_FALSE(map.at(6).loopLink);
}

}  // namespace
}  // namespace korvex
