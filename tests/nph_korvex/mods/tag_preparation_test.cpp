#include "nph_korvex/mods/tag_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"

namespace korvex {
namespace {

std::int32_t tagUnits(double da) { return static_cast<std::int32_t>(da * 65536.0 + 0.5); }

// prepareTagQuery on hand-computed masses (monoisotopic, 0.5 Da).
class TagPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    residues.assign(256, 0);
    residues['P'] = tagUnits(97.05276);
    residues['E'] = tagUnits(129.04259);
    residues['T'] = tagUnits(101.04768);
    residues['I'] = tagUnits(113.08406);
    residues['D'] = tagUnits(115.02694);
    in.hydrogen = tagUnits(1.007825);
    in.electron = tagUnits(0.000549);
    in.nitrogen = tagUnits(14.003074);
    in.carbonMonoxide = tagUnits(27.994915);
    in.ammonia = tagUnits(17.026549);
    in.water = tagUnits(18.010565);
    in.residueMasses = residues.data();
    in.fragmentResidueMasses = residues.data();
    in.fragmentTolerance = 0.5;
    in.fragmentUnit = 3;
    in.peptideTolerance = 0.5;
    in.peptideUnit = 3;
    in.lowerLimit = [](double m, double t, int) { return m - t < 0 ? 0 : m - t; };
    in.upperLimit = [](double m, double t, int) { return m + t; };
    rules.fill(0);
    for (int r : {2, 8, 13}) rules[r] = 1;
    in.rules = rules.data();
  }
  CSeqTag tagOf(double low, const char* pattern, double high) {
    CSeqTag tag;
    tag.lowMass = low;
    tag.highMass = high;
    tag.parse(pattern, 2);
    return tag;
  }

  std::vector<std::int32_t> residues;
  std::array<std::uint8_t, 26> rules{};
  TagPreparationInputs in;
  CTagPreparation work;
};

TEST_F(TagPreparation, GapChecksFollowTheCharge) {
  // IT between two y ions; PEPTIDE is 799.36.
  struct Case {
    int charge;
    bool doubled;
  };
  for (const Case c : {Case{1, false}, Case{-1, false}, Case{2, true}, Case{-2, true}}) {
    CSeqTag tag = tagOf(263.088, "IT", 477.219);
    prepareTagQuery(work, 799.36, c.charge, tag, in);
    EXPECT_TRUE(work.gapCheck);
    EXPECT_EQ(work.doubleGapCheck, c.doubled);
    EXPECT_EQ(tag.gapFits, 1);
    EXPECT_EQ(tag.valid, 1);
    EXPECT_FALSE(work.wholeCheck);
  }
}

TEST_F(TagPreparation, ALowMassOfZeroComparesTheWholePeptide) {
  // A row without terminal groups: PEPTIDE weighs its residues, 781.349.
  CSeqTag tag = tagOf(0.0, "PEPTIDE", 781.35);
  prepareTagQuery(work, 781.35, 2, tag, in);
  EXPECT_FALSE(work.gapCheck);
  EXPECT_TRUE(work.wholeCheck);
  EXPECT_EQ(tag.wholeFits, 1);
  // From the N-terminus, as b (X + H, with X the m/z less the proton).
  CSeqTag b = tagOf(0.0, "PE", 226.095);
  prepareTagQuery(work, 799.36, 2, b, in);
  EXPECT_FALSE(work.wholeCheck);
  EXPECT_EQ(b.fromTerminusN.seriesFits[tag_series::kB], 1);
  EXPECT_EQ(b.valid, 1);
}

// A row without terminal bases keeps the plain terminal groups (H and OH)
// that a search's peptides have: from mass 0, PE as b2 (the N-terminal H)
// and as y2 (OH and the ion's H), and PEPTIDE as the whole peptide, 799.36.
TEST_F(TagPreparation, ARowWithoutTerminalBasesKeepsThePlainTerminalGroups) {
  in.plainNTerm = tagUnits(1.007825);
  in.plainCTerm = tagUnits(17.002740);
  const double proton = 1.007825 - 0.000549;
  CSeqTag b = tagOf(0.0, "PE", 226.09535 + 1.007825 + proton - 1.007825);
  prepareTagQuery(work, 799.36, 1, b, in);
  EXPECT_EQ(b.fromTerminusN.seriesFits[tag_series::kB], 1);
  CSeqTag y = tagOf(0.0, "EP", 226.09535 + 17.002740 + 1.007825 + proton);
  prepareTagQuery(work, 799.36, 1, y, in);
  EXPECT_EQ(y.fromTerminusC.seriesFits[tag_series::kY], 1);
  EXPECT_EQ(y.fromTerminusN.seriesFits[tag_series::kB], 0);
  CSeqTag whole = tagOf(0.0, "PEPTIDE", 799.36);
  prepareTagQuery(work, 799.36, 1, whole, in);
  EXPECT_EQ(whole.wholeFits, 1);
  CSeqTag residuesOnly = tagOf(0.0, "PEPTIDE", 781.35);
  prepareTagQuery(work, 781.35, 1, residuesOnly, in);
  EXPECT_EQ(residuesOnly.wholeFits, 0);
}

TEST_F(TagPreparation, ATagThatFitsNothingStaysInvalid) {
  CSeqTag tag = tagOf(263.088, "PP", 477.219);
  EXPECT_TRUE(prepareTagQuery(work, 799.36, 1, tag, in));
  EXPECT_EQ(tag.valid, 0);
}

TEST_F(TagPreparation, WideClassesAreBoundedNotHung) {
  std::string pattern;
  for (int i = 0; i < 15; ++i) pattern += "[PETID]";
  CSeqTag tag = tagOf(100.0, pattern.c_str(), 101.0);
  prepareTagQuery(work, 799.36, 1, tag, in);
  EXPECT_EQ(tag.valid, 0);
  EXPECT_EQ(work.combinationsTried, kMaxTagCombinations);
}


// A row modification with neutral losses: a tag from a nonzero low mass to
// the precursor is valid at once, with exactly the listed series.
TEST_F(TagPreparation, ARowModificationWithLossesMarksTheToPrecursorSeriesAtOnce) {
  for (int r : {5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 21, 25}) rules[r] = 1;
  auto phospho = test::lossMod("S", 80, {0, 98}, {1, 1});
  CModification* counted[] = {phospho.get()};
  in.row.counted = counted;
  in.row.countedCount = 1;
  const std::set<int> nSeries = {tag_series::kA,    tag_series::kANh3, tag_series::kAH2o,
                                 tag_series::kB,    tag_series::kBNh3, tag_series::kBH2o,
                                 tag_series::kC};
  const std::set<int> cSeries = {tag_series::kY, tag_series::kYNh3, tag_series::kYH2o,
                                 tag_series::kX, tag_series::kZ,    tag_series::kZ1,
                                 tag_series::kZ2p};
  const auto marked = [](const TagSeriesBlock& block) {
    std::set<int> ids;
    for (int id = 0; id < tag_series::kCount; ++id) {
      if (block.seriesFits[static_cast<std::size_t>(id)] != 0) ids.insert(id);
    }
    return ids;
  };
  // The high mass as the precursor's Mr: singly charged series only.
  CSeqTag tag = tagOf(263.088, "PP", 799.36);
  prepareTagQuery(work, 799.36, 1, tag, in);
  EXPECT_EQ(tag.valid, 1);
  EXPECT_EQ(marked(tag.toPrecursorN), nSeries);
  EXPECT_EQ(marked(tag.toPrecursorC), cSeries);
  EXPECT_EQ(tag.toPrecursorN.singlyFits, 1);
  EXPECT_EQ(tag.toPrecursorC.doublyFits, 0);
  EXPECT_FALSE(work.blocks[CTagPreparation::kToPrecursorN].active);
  EXPECT_TRUE(marked(tag.fromTerminusN).empty());
  EXPECT_TRUE(marked(tag.fromTerminusC).empty());
  // As its m/z at 2+, the 2+ partners too.
  CSeqTag twice = tagOf(263.088, "PP", (799.36 + 2 * 1.007276) / 2);
  prepareTagQuery(work, 799.36, 2, twice, in);
  std::set<int> nBoth = nSeries;
  for (int id : {tag_series::kA2, tag_series::kANh32, tag_series::kAH2o2, tag_series::kB2,
                 tag_series::kBNh32, tag_series::kBH2o2, tag_series::kC2}) {
    nBoth.insert(id);
  }
  EXPECT_EQ(marked(twice.toPrecursorN), nBoth);
  EXPECT_EQ(twice.toPrecursorC.doublyFits, 1);
  // A high mass short of the precursor builds no shortcut.
  CSeqTag gap = tagOf(263.088, "PP", 477.219);
  prepareTagQuery(work, 799.36, 1, gap, in);
  EXPECT_TRUE(marked(gap.toPrecursorN).empty());
}

// c needs N + 2H < X and x needs CO - H < X, tested with X1 for the
// singly charged series and X2 = 2 X1 for the 2+ partner.
TEST_F(TagPreparation, CAndXWindowsNeedRoomForTheirOffsets) {
  rules[11] = rules[12] = 1;
  const double proton = 1.007825 - 0.000549;
  struct Case {
    double x1;
    bool c, c2, x, x2;
  };
  for (const Case k : {Case{10.0, false, true, false, false}, Case{15.0, false, true, false, true},
                       Case{20.0, true, true, false, true}, Case{30.0, true, true, true, true}}) {
    SCOPED_TRACE(k.x1);
    CSeqTag tag = tagOf(0.0, "PE", k.x1 + proton);
    prepareTagQuery(work, 799.36, 2, tag, in);
    const auto& n = work.blocks[CTagPreparation::kFromTerminusN].enabled;
    const auto& c = work.blocks[CTagPreparation::kFromTerminusC].enabled;
    EXPECT_EQ(n[tag_series::kC] != 0, k.c);
    EXPECT_EQ(n[tag_series::kC2] != 0, k.c2);
    EXPECT_EQ(c[tag_series::kX] != 0, k.x);
    EXPECT_EQ(c[tag_series::kX2] != 0, k.x2);
  }
}

// The tag masses are m/z values: a negative ion carries the proton's mass
// more where a positive one carries it less.
TEST_F(TagPreparation, ANegativeChargeAddsTheProton) {
  const std::int64_t proton = in.hydrogen - in.electron;
  CSeqTag positive = tagOf(0.0, "PE", 300.0);
  prepareTagQuery(work, 799.36, 1, positive, in);
  const auto plus = work.blocks[CTagPreparation::kFromTerminusN].windows[tag_series::kB];
  CSeqTag negative = tagOf(0.0, "PE", 300.0);
  prepareTagQuery(work, 799.36, -1, negative, in);
  const auto minus = work.blocks[CTagPreparation::kFromTerminusN].windows[tag_series::kB];
  EXPECT_EQ(minus.low - plus.low, 2 * proton);
  EXPECT_EQ(minus.high - plus.high, 2 * proton);
}

// A terminal base of kind 32 sits on the N-terminal residue: a string
// whose first residue it modifies is read forward only (the N-terminal
// blocks), one whose last residue it modifies in reverse only.
TEST_F(TagPreparation, AResidueAtNTerminusBaseNarrowsTheReadings) {
  auto acetylE = std::make_unique<CModification>(&test::testMasses());
  acetylE->kind = CModification::kResidueAtPeptideNKind;
  acetylE->residueFlags['E'] = 1;
  acetylE->changesNTerm = true;
  acetylE->nTermMass = acetylE->nTermMassLessLoss = tagUnits(42.010565);
  CModification* bases[] = {nullptr, acetylE.get()};
  in.row.terminalBases = bases;
  in.row.terminalBaseCount = 2;
  // EP and PE weigh 226.095; with the acetyl 268.106.
  CSeqTag forward = tagOf(0.0, "EP", 268.106);
  prepareTagQuery(work, 799.36, 2, forward, in);
  EXPECT_EQ(forward.fromTerminusN.seriesFits[tag_series::kB], 1);
  CSeqTag reverse = tagOf(0.0, "PE", 268.106);
  prepareTagQuery(work, 799.36, 2, reverse, in);
  EXPECT_EQ(reverse.fromTerminusN.seriesFits[tag_series::kB], 0);
  // Without the base both fit as plain peptides.
  CSeqTag plain = tagOf(0.0, "PE", 226.095);
  prepareTagQuery(work, 799.36, 2, plain, in);
  EXPECT_EQ(plain.fromTerminusN.seriesFits[tag_series::kB], 1);
}

// The marks do not depend on the order in which the concrete strings of a
// pattern are tried: replaying them shuffled gives the same flags.
TEST_F(TagPreparation, TheMarksDoNotDependOnTheWalksOrder) {
  for (int r : {5, 9, 10, 14, 15}) rules[r] = 1;
  auto oxidation = test::lossMod("E", 16, {0, 64}, {1, 0});
  CModification* counted[] = {oxidation.get()};
  in.row.counted = counted;
  in.row.countedCount = 1;
  const auto flags = [](const CSeqTag& t) {
    std::vector<int> all = {t.valid, t.gapFits, t.doubleGapFits, t.wholeFits};
    for (const TagSeriesBlock* b :
         {&t.fromTerminusN, &t.toPrecursorC, &t.toPrecursorN, &t.fromTerminusC}) {
      all.insert(all.end(), b->seriesFits.begin(), b->seriesFits.end());
    }
    return all;
  };
  const char* strings[] = {"PT", "PI", "ET", "EI", "DT", "DI"};
  for (const double low : {0.0, 98.0}) {
    SCOPED_TRACE(low);
    CSeqTag tag = tagOf(low, "[PED][TI]", low + 214.12);
    prepareTagQuery(work, 799.36, 2, tag, in);
    const std::vector<int> walked = flags(tag);
    std::vector<int> order = {5, 3, 1, 4, 0, 2};
    do {
      tag.valid = tag.gapFits = tag.doubleGapFits = tag.wholeFits = 0;
      tag.fromTerminusN.clear();
      tag.toPrecursorC.clear();
      tag.toPrecursorN.clear();
      tag.fromTerminusC.clear();
      for (int i : order) {
        if (!work.tryCombinations(strings[i])) break;
      }
      EXPECT_EQ(flags(tag), walked);
    } while (std::prev_permutation(order.begin(), order.end()) && order[0] > 3);
  }
}

// A counted modification with two losses: a gap that only its second loss
// explains fits through the mass alternative.
TEST_F(TagPreparation, AGapMayBeExplainedByAMassAlternative) {
  residues['S'] = tagUnits(87.03203);
  auto phospho = test::lossMod("S", 80, {0, 98}, {1, 1});
  CModification* counted[] = {phospho.get()};
  in.row.counted = counted;
  in.row.countedCount = 1;
  // ST with the phosphate kept: 268.08; with 98 lost: 170.08.
  CSeqTag kept = tagOf(300.0, "ST", 300.0 + 268.08);
  prepareTagQuery(work, 1500.0, 1, kept, in);
  EXPECT_EQ(kept.gapFits, 1);
  CSeqTag lost = tagOf(300.0, "ST", 300.0 + 170.08);
  prepareTagQuery(work, 1500.0, 1, lost, in);
  EXPECT_EQ(lost.gapFits, 1);
  // A single loss leaves no alternative: the lost form does not fit.
  auto single = test::lossMod("S", 80, {0}, {1});
  counted[0] = single.get();
  CSeqTag none = tagOf(300.0, "ST", 300.0 + 170.08);
  prepareTagQuery(work, 1500.0, 1, none, in);
  EXPECT_EQ(none.gapFits, 0);
}

}  // namespace
}  // namespace korvex
