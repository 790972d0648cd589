/*
 * Checks that a match's modification record keeps its data straight in two kinds of holder: one
 * that owns its record, and a view over a work record owned elsewhere. Options choose which
 * optional strings the record has, strings() gives the comparison its inputs, and copyFrom takes a
 * candidate's data from a view into the owner. The last test puts real records behind a match, so
 * the ranking rules run on them instead of on fakes.
 */
#include "nph_korvex/results/modded_peptide_part.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

ModStringOptions allStrings() {
  ModStringOptions o;
  o.neutralLossStrings = o.alternativeStrings = o.localStrings = o.terminalPairs = true;
  return o;
}

TEST(ModdedPeptidePart, OptionsMapOntoTheRecord) {
  struct Case {
    const char* name;
    ModStringOptions options;
    CModdedPeptideOptions expected;
  };
  const auto expect = [](bool loss, bool base, bool second, bool pairs) {
    CModdedPeptideOptions o;
    o.hasLossStrings = loss;
    o.hasBaseSet = base;
    o.hasSecondSet = second;
    o.hasPeptideLosses = pairs;
    return o;
  };
  ModStringOptions loss, alternative, local, pairs;
  loss.neutralLossStrings = true;
  alternative.alternativeStrings = true;
  local.localStrings = true;
  pairs.terminalPairs = true;
  // Options are switched on one at a time, so a crossed mapping shows as one flag missing and
  // another set: alternativeStrings, for example, must raise hasBaseSet and leave hasSecondSet
  // false.
  for (const Case& c : {Case{"none", {}, expect(false, false, false, false)},
                        Case{"loss", loss, expect(true, false, false, false)},
                        Case{"alternative", alternative, expect(false, true, false, false)},
                        Case{"local", local, expect(false, false, true, false)},
                        Case{"pairs", pairs, expect(false, false, false, true)}}) {
    SCOPED_TRACE(c.name);
    StoredModdedPeptide stored(10, c.options);
    const CModdedPeptide& r = stored.record();
    EXPECT_EQ(r.hasLossStrings, c.expected.hasLossStrings);
    EXPECT_EQ(r.hasBaseSet, c.expected.hasBaseSet);
    EXPECT_EQ(r.hasSecondSet, c.expected.hasSecondSet);
    EXPECT_EQ(r.hasPeptideLosses, c.expected.hasPeptideLosses);
    const ModificationStrings s = stored.strings();
    // A fresh record starts at marker -2, the value of a plain match, and has its summed string
    // whatever the options; the pointers checked below are null unless their option asked for
    // them.
    EXPECT_EQ(s.marker, -2);
    EXPECT_EQ(s.summed, r.positions);
    EXPECT_EQ(s.alternative != nullptr, c.expected.hasBaseSet);
    EXPECT_EQ(s.local != nullptr, c.expected.hasSecondSet);
    EXPECT_EQ(s.summedPair != nullptr, c.expected.hasPeptideLosses);
  }
}

TEST(ModdedPeptidePart, StringsPointIntoTheRecord) {
  StoredModdedPeptide stored(10, allStrings());
  const CModdedPeptide& r = stored.record();
  const ModificationStrings s = stored.strings();
  // The numbering crosses over: the local pair is pepLossCode2, the alternative pair pepLossCode3.
  EXPECT_EQ(s.alternative, r.basePositions);
  EXPECT_EQ(s.local, r.positions2);
  EXPECT_EQ(s.summedPair, r.pepLossCode);
  EXPECT_EQ(s.alternativePair, r.pepLossCode3);
  EXPECT_EQ(s.localPair, r.pepLossCode2);
}

TEST(ModdedPeptidePart, StoredCopiesAWorkRecordThroughItsView) {
  CModdedPeptide work;
  ASSERT_TRUE(work.init(10, moddedPeptideOptions(allStrings())));
  work.length = 4;
  work.modIndex = 2;
  work.positions[2] = 5;
  work.basePositions[0] = 9;
  work.pepLossCode[0] = 'a';
  const ModdedPeptideView view(work);

  StoredModdedPeptide stored(10, allStrings());
  stored.copyFrom(view);
  EXPECT_EQ(stored.record().modIndex, 2);
  EXPECT_EQ(stored.record().positions[2], 5);
  EXPECT_EQ(stored.record().basePositions[0], 9);
  EXPECT_EQ(CPeptideMatch::compareModifications(view.strings(), stored.strings(), 4, true), 0);

  // The view reads the work record live, so this change shows through it at once while the stored
  // side keeps its copied 'a'. The candidate now has the greater code, which gives -1.
  work.pepLossCode[0] = 'b';
  EXPECT_EQ(CPeptideMatch::compareModifications(view.strings(), stored.strings(), 4, true), -1);
  // A view is a source for copies, not a target.
  EXPECT_THROW(ModdedPeptideView(work).copyFrom(stored), std::logic_error);
}

// A match built on real records decides as with the doubles.
class RealPartsContext : public test::FakeContext {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    return makeStoredModdedPeptide(maxLength, options);
  }
};

TEST(ModdedPeptidePart, MatchesCompareRealRecords) {
  RealPartsContext context;
  CPeptideMatch stored(context, 10, {}, false);
  stored.setPeptide("PEPTIDE");
  stored.score = 20.0;

  CModdedPeptide work;
  ASSERT_TRUE(work.init(10, {}));
  work.length = 7;
  const ModdedPeptideView view(work);
  MatchCandidate c;
  c.peptide = "PEPTIDE";
  c.modded = &view;
  c.score = 30.0;
  CompareFlags flags;
  flags.fullModifications = true;
  // Same peptide and equal modifications mean the same match, so score 30 against 20 does not
  // matter.
  EXPECT_EQ(stored.compareCandidate(c, flags), 0);

  work.modIndex = -1;  // a marked translation variant
  EXPECT_EQ(stored.compareCandidate(c, flags), -2);
  // The copy gives the stored side marker -1. Once the candidate is back at -2 the roles are
  // reversed, and the plain candidate replaces the marked stored match.
  stored.modded().copyFrom(view);
  work.modIndex = -2;
  EXPECT_EQ(stored.compareCandidate(c, flags), 2);
}

}  // namespace
}  // namespace korvex
