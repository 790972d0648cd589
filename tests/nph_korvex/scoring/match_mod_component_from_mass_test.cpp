// A real mass component (fixed Carbamidomethyl (C) and Acetyl (N-term),
// variable Oxidation (M) and Amidated (C-term)) as the match scorer reads it.
#include "nph_korvex/scoring/match_mod_component_from_mass.h"

#include <gtest/gtest.h>

#include <vector>

#include "../quantitation/mod_groups_fixture.h"

namespace korvex::test {
namespace {

class MatchModComponentFromMassTest : public ModGroupsTestBase {
 protected:
  void SetUp() override {
    ModGroupsTestBase::SetUp();
    tessolin::kx_umod_configfile scratch;
    bool substituted = false;
    component.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    ASSERT_TRUE(component.addFixedMods(unimod, list({"Carbamidomethyl (C)", "Acetyl (N-term)"})));
    ASSERT_TRUE(component.addVariableMods(unimod, list({"Oxidation (M)", "Amidated (C-term)"}),
                                          true, false));
    component.applyFixedMods();
    ASSERT_TRUE(component.setupModifications(false));
    component.prepareChunkBounds(false);
  }

  CMassComponent component;
};

TEST_F(MatchModComponentFromMassTest, FixedIndexesTerminalGroupsLossesAndLimits) {
  MatchModComponentLimits limits;
  limits.maxPepModArrangements = 7;
  limits.maxPepNumVarMods = 2;
  limits.maxPepNumModifiedSites = 4;
  limits.loopLink = true;
  limits.tableDimension = 300;
  MatchModComponentFromMass adapter;
  adapter.build(component, 0, limits);
  const MatchModComponent& view = adapter.view();

  // The component's own numbering of its fixed modifications.
  ASSERT_EQ(component.fixedCount, 2);
  ASSERT_NE(view.fixedResidueMod, nullptr);
  const int carbamidomethyl = view.fixedResidueMod['C'];
  ASSERT_GE(carbamidomethyl, 0);
  EXPECT_EQ(component.fixedModifications[static_cast<std::size_t>(carbamidomethyl)]->title,
            "Carbamidomethyl (C)");
  EXPECT_EQ(view.fixedResidueMod['M'], -1);
  ASSERT_GE(view.fixedNTermMod, 0);
  EXPECT_EQ(component.fixedModifications[static_cast<std::size_t>(view.fixedNTermMod)]->title,
            "Acetyl (N-term)");
  EXPECT_EQ(view.fixedCTermMod, -1);

  // One group per terminal combination of the set; the first is the fixed
  // one, whose masses a linked terminus gives up.
  const auto& combinations = component.terminalCombinations[0];
  ASSERT_EQ(view.terminalGroupCount, static_cast<int>(combinations.size()));
  ASSERT_GE(view.terminalGroupCount, 2);
  for (int g = 0; g < view.terminalGroupCount; ++g) {
    EXPECT_EQ(view.terminalGroups[g].nTermMass, combinations[static_cast<std::size_t>(g)]->nTermMass);
    EXPECT_EQ(view.terminalGroups[g].cTermMass, combinations[static_cast<std::size_t>(g)]->cTermMass);
  }
  EXPECT_EQ(view.fixedNTermMass, combinations[0]->nTermMass);
  EXPECT_EQ(view.fixedCTermMass, combinations[0]->cTermMass);

  // Amidated's required peptide neutral loss.
  EXPECT_TRUE(view.hasPeptideLosses);
  EXPECT_TRUE(view.hasRequiredPeptideLosses);
  EXPECT_EQ(view.maxPepModArrangements, 7);
  EXPECT_EQ(view.maxPepNumVarMods, 2);
  EXPECT_EQ(view.maxPepNumModifiedSites, 4);
  EXPECT_TRUE(view.loopLink);
  EXPECT_EQ(view.tableDimension, 300);

  // A set the component does not have: no terminal groups.
  adapter.build(component, 9, limits);
  EXPECT_EQ(adapter.view().terminalGroups, nullptr);
  EXPECT_EQ(adapter.view().terminalGroupCount, 0);
}

}  // namespace
}  // namespace korvex::test
