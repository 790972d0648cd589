// Real modification groups (one group and the main component, built from a
// small Unimod document) seen through query preparation's source.
#include "nph_korvex/input/mod_groups_query_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "../quantitation/mod_groups_fixture.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/input/pep_neutral_loss_peaks.h"

namespace korvex::test {
namespace {

// Groups are built after the base class has set up and cleared before it tears down, so they exist
// only while the base fixture's data does.
class ModGroupsQuerySourceTest : public ModGroupsTestBase {
 protected:
  void SetUp() override {
    ModGroupsTestBase::SetUp();
    // Each modification has a part to play: Oxidation brings the fragment neutral loss behind the
    // exclusion masses, and Amidated the required ammonia loss that the entry list test looks for.
    buildSingleGroup(groups, list({"Carbamidomethyl (C)"}),
                     list({"Oxidation (M)", "Amidated (C-term)"}));
  }
  void TearDown() override {
    groups.clear();
    ModGroupsTestBase::TearDown();
  }

  CModGroups groups;
};

TEST_F(ModGroupsQuerySourceTest, BoundsRowsAndExclusionsAreTheGroups) {
  // Set before the source is made; the allowance expected below is two isotope steps because of
  // this value.
  getSearchParameters().isotopeErrors = 2;
  const ModGroupsQuerySource source(groups);
  const CMassComponent& group = groups.groups[0];
  EXPECT_EQ(source.groupCount(), 1);
  EXPECT_EQ(source.isotopeStep(0), integerMass(CMassComponent::kC13SpacingMono));
  EXPECT_EQ(source.massStepAllowance(), 2 * source.isotopeStep(0));
  // The parameters are shared rather than owned by this test, so the value is put back to 0 once
  // the allowance has been checked.
  getSearchParameters().isotopeErrors = 0;

  const ResidueMassBounds all = source.residueBounds(0);
  EXPECT_EQ(all.minResidue, groups.minResidueMass);
  EXPECT_EQ(all.maxTerminal, groups.maxTerminalMass);
  EXPECT_GT(all.maxResidue, all.minResidue);

  // ASSERT because row 0 is read next, from the source and from the group's own arrays.
  ASSERT_EQ(source.componentRowCount(0), group.setCount);
  const ResidueMassBounds row = source.componentRowBounds(0, 0);
  EXPECT_EQ(row.minResidue, group.setMinResidueMass[0]);
  EXPECT_EQ(row.maxResidue, group.setMaxResidueMass[0]);
  EXPECT_EQ(row.minTerminal, group.setMinTerminalMass[0]);
  EXPECT_EQ(row.maxTerminal, group.setMaxTerminalMass[0]);
  // There is only one group, so index 5 is out of range and must give zero rows instead of a read
  // past the end.
  EXPECT_EQ(source.componentRowCount(5), 0);

  // Oxidation's fragment neutral loss: sorted exclusion masses in set 0 of
  // both the group and the main component; none for a set that is not there.
  EXPECT_TRUE(source.excludesPeaks());
  // -1 selects the main component and 0 the first group.
  for (int g : {-1, 0}) {
    const std::vector<double>* masses = source.exclusionMasses(g, 0);
    ASSERT_NE(masses, nullptr) << g;
    EXPECT_TRUE(std::is_sorted(masses->begin(), masses->end()));
  }
  // Null is the answer both for a set that is missing in a known group and for a group that does
  // not exist.
  EXPECT_EQ(source.exclusionMasses(0, 7), nullptr);
  EXPECT_EQ(source.exclusionMasses(3, 0), nullptr);
}

TEST_F(ModGroupsQuerySourceTest, FragmentEntryListsHoldTheRequiredLossPeaks) {
  const ModGroupsQuerySource source(groups);
  ASSERT_TRUE(source.needsFragmentEntryLists());
  QUERY query(nullptr, false);
  query.charge = 1;
  const double precursor = 800.0;
  // One window at the precursor less Amidated's required ammonia loss.
  const std::int32_t target = integerMass(precursor - 17.026549);
  // The second window lies at 900, above the precursor, where no loss from 800 can lead, so only
  // the first, at index 0, may match.
  query.selectedPeaks = {SelectedPeak{target - 100, target + 100, 50.0, 0, 3, 0},
                         SelectedPeak{integerMass(900.0), integerMass(900.1), 10.0, 0, 1, 1}};
  query.selectedPeakCount = 2;
  // Every list needs its slot 0 before the call, as the results are read from there afterwards.
  for (auto& list : query.fragmentEntryLists) list.assign(1, {});
  source.fillFragmentEntryLists(query, 0, precursor, 0, 0);

  const CMassComponent& group = groups.groups[0];
  const std::vector<std::int32_t>& terminals =
      query.fragmentEntryLists[ModGroupsQuerySource::kTerminalCombinations][0];
  // Decoded per combination: the one carrying Amidated has the window.
  std::vector<CPepNeutralLossPeaks> expected;
  const std::vector<const CModification*> mods(group.terminalCombinations[0].begin(),
                                               group.terminalCombinations[0].end());
  findPeptideLossPeaks(mods, query.selectedPeaks, 1, precursor, 0, expected);
  // The flat form is built here by hand: rank, number of peaks, then the peak indices. The record
  // looked for becomes 3, 1, 0. Comparing it with both the source's list and
  // packPeptideLossPeaks() checks each without relying on the other.
  std::vector<std::int32_t> encoded;
  bool found = false;
  for (const CPepNeutralLossPeaks& r : expected) {
    encoded.push_back(r.requiredRank);
    encoded.push_back(r.count);
    encoded.insert(encoded.end(), r.peaks.begin(), r.peaks.end());
    if (r.count == 1 && r.peaks[0] == 0 && r.requiredRank == 3) found = true;
  }
  // Without this the comparisons would also pass if neither side had found any loss peak.
  EXPECT_TRUE(found);
  EXPECT_EQ(terminals, encoded);
  EXPECT_EQ(packPeptideLossPeaks(expected), encoded);
  EXPECT_EQ(unpackPeptideLossPeaks(encoded).size(), expected.size());

  // The variable modifications as the scorer numbers them (the set's
  // residue modifications), and the fixed ones by index.
  std::vector<const CModification*> variable;
  // Empty entries are skipped, so the records are numbered without gaps.
  for (const CModification* m : group.residueModifications[0]) {
    if (m != nullptr) variable.push_back(m);
  }
  findPeptideLossPeaks(variable, query.selectedPeaks, 1, precursor, 0, expected);
  EXPECT_EQ(query.fragmentEntryLists[ModGroupsQuerySource::kVariableMods][0],
            packPeptideLossPeaks(expected));
  // Only the first fixedCount entries are taken; the container may be longer than that.
  const std::vector<const CModification*> fixed(
      group.fixedModifications.begin(), group.fixedModifications.begin() + group.fixedCount);
  findPeptideLossPeaks(fixed, query.selectedPeaks, 1, precursor, 0, expected);
  EXPECT_EQ(query.fragmentEntryLists[ModGroupsQuerySource::kFixedMods][0],
            packPeptideLossPeaks(expected));
  // There is one record for every fixed modification, even one without a matching peak, so a
  // record's place in the list is the modification's index.
  EXPECT_EQ(unpackPeptideLossPeaks(query.fragmentEntryLists[ModGroupsQuerySource::kFixedMods][0])
                .size(),
            static_cast<std::size_t>(group.fixedCount));
}

}  // namespace
}  // namespace korvex::test
