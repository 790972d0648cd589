// The registry the modification groups get in the program: a real CMethod
// behind IModGroupsMethod, filling real groups from a small Unimod document
// in a scratch installation.
#include "nph_korvex/quantitation/method_for_mod_groups.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_parameters.h"
#include "registry_harness.h"
#include "scratch_installation.h"

namespace korvex {
namespace {

class MethodForModGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSearchParameters& parameters = getSearchParameters();
    m_saved = {parameters.fixedMods, parameters.variableMods};
    m_savedMassType = parameters.massType;
    getOptions().setDefaults();
    useMethodForModGroups();
  }
  void TearDown() override {
    m_groups.clear();
    setModGroupsMethodFactory(nullptr);
    CSearchParameters& parameters = getSearchParameters();
    parameters.fixedMods = m_saved[0];
    parameters.variableMods = m_saved[1];
    parameters.massType = m_savedMassType;
    getOptions().setDefaults();
  }
  // Fixed Carbamidomethyl (C) and variable Oxidation (M), built and set up
  // for a chunk as far as the queries' own modifications.
  void buildGroups() {
    CSearchParameters& parameters = getSearchParameters();
    parameters.massType = 0;
    parameters.fixedMods = "Carbamidomethyl (C)";
    parameters.variableMods = "Oxidation (M)";
    m_groups.resetMethod();
    ASSERT_NE(m_groups.method, nullptr);
    ASSERT_TRUE(m_groups.buildGroups(false, false));
    m_groups.setMassType();
    m_groups.prepareMassComponents(false);
  }
  static std::vector<std::string> titles(const std::vector<CModification*>& list) {
    std::vector<std::string> result;
    for (const CModification* m : list) result.push_back(m->title);
    return result;
  }

  test::ScratchInstallation m_installation;
  std::array<std::string, 2> m_saved;
  int m_savedMassType = 0;
  test::RegistryMessages m_messages;
  CModGroups m_groups;
};

TEST_F(MethodForModGroupsTest, FixedAndVariableModificationsReachTheGroupTables) {
  buildGroups();
  m_groups.prepareForChunk(false);
  EXPECT_TRUE(m_messages.numbers().empty());

  // The registry read the installation's Unimod file and filed the form's
  // modifications; no quantitation method means one unnamed group.
  EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
  EXPECT_FALSE(m_groups.method->isQuantitationInUse());
  ASSERT_EQ(m_groups.groupCount, 1);
  const CMassComponent& group = m_groups.groups[0];
  EXPECT_EQ(group.name, "");
  EXPECT_FALSE(m_groups.hasIsotopeComponents);

  ASSERT_EQ(group.fixedCount, 1);
  EXPECT_EQ(group.fixedModifications[0]->title, "Carbamidomethyl (C)");
  EXPECT_EQ(group.residueMassFixed[0]['C'],
            integerMass(group.unmodifiedResidueMass[0]['C' - 'A'] + 57.021464));
  EXPECT_EQ(group.residueMassFixed[0]['M'], integerMass(group.unmodifiedResidueMass[0]['M' - 'A']));
  EXPECT_EQ(titles(group.variableModifications), std::vector<std::string>{"Oxidation (M)"});
  EXPECT_EQ(titles(m_groups.mainComponent->variableModifications),
            std::vector<std::string>{"Oxidation (M)"});
  EXPECT_EQ(m_groups.mainComponent->fixedCount, 1);
  // Unmodified and oxidised methionine: two sets' worth of residue bounds.
  EXPECT_GE(group.setCount, 1);
  EXPECT_GT(m_groups.maxResidueMass, m_groups.minResidueMass);
}

TEST_F(MethodForModGroupsTest, AQueryModificationIsFiledByTheRegistryAndGetsASet) {
  buildGroups();

  std::vector<std::string> names{"Phospho (ST)"};
  int mainSet = -1;
  std::vector<int> groupSets;
  ASSERT_TRUE(m_groups.addQueryModifications(3, names, mainSet, groupSets, false));
  EXPECT_EQ(names, std::vector<std::string>{"Phospho (ST)"});
  EXPECT_GE(mainSet, 0);
  ASSERT_EQ(groupSets.size(), 1u);
  EXPECT_GE(groupSets[0], 0);
  // The registry forgot the query once the groups took its entries.
  EXPECT_TRUE(m_groups.method->queryEntries(3).empty());

  std::vector<std::string> unknown{"No such mod (X)"};
  EXPECT_FALSE(m_groups.addQueryModifications(4, unknown, mainSet, groupSets, false));
}

}  // namespace
}  // namespace korvex
