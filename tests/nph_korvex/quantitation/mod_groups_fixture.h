// Shared set-up of the mass component, modification set and modification
// group tests: the small Unimod document of unimod_mod_groups.xml (see its
// header for what it holds), definitions by modification-file name, and the
// process-wide records those units read (search parameters, engine options,
// cluster record) put back to their defaults around each test. Messages are
// recorded instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "support/test_data.h"
#include "tessolin/cluster/cluster_config.h"

namespace korvex::test {

inline std::string modGroupsUnimodPath() {
  return testDataPath("nph_korvex/driver/unimod_mod_groups.xml").string();
}

inline void readUnimod(tessolin::kx_umod_configfile& config, const std::string& path) {
  config.setFileName(path.c_str());
  config.setSchemaFileName(
      testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string().c_str());
  config.read();
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
}

class ModGroupsTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    readUnimod(unimod, modGroupsUnimodPath());
    resetProcessRecords();
  }
  void TearDown() override { resetProcessRecords(); }

  static void resetProcessRecords() {
    CSearchParameters& p = getSearchParameters();
    p.massType = 0;
    p.automaticErrorTolerant = p.manualErrorTolerant = p.errorTolerant = false;
    p.crosslinkSearch = p.interLink = p.intraLink = false;
    p.ionScoringNeeded = false;
    p.accessions.clear();
    p.currentDatabaseType = -1;
    p.variableMods.clear();
    p.fixedMods.clear();
    p.crosslinkerNames.clear();
    p.crosslinkingMethod.clear();
    p.quantitationMethod.clear();
    p.icatRequested = false;
    p.hasPepNeutralLossMods = p.hasReqPepNeutralLossMods = false;
    getOptions().setDefaults();
    tessolin::clusterConfig().setDefaults();
  }

  // A definition of the modification-file name, owned by the fixture.
  const tessolin::kx_modification* def(const std::string& name) {
    auto& made = definitions.emplace_back(std::make_unique<tessolin::kx_modification>());
    EXPECT_TRUE(made->setFromUnimod(name, unimod)) << name;
    return made.get();
  }
  // A residue modification of its own (kind-1 use), not in Unimod.
  const tessolin::kx_modification* localResidueMod(const std::string& title, char residue,
                                                   double delta) {
    auto& made = definitions.emplace_back(std::make_unique<tessolin::kx_modification>());
    made->setTitle(title);
    made->setModificationType(tessolin::kx_modification::kResidues);
    made->setDelta(delta, delta);
    made->addResidue(residue, 100.0 + delta, 100.0 + delta);
    return made.get();
  }
  ModDefinitionList list(std::initializer_list<std::string> names) {
    ModDefinitionList result;
    for (const std::string& name : names) result.add(def(name), false);
    return result;
  }

  // One group beside the main component, both with these modifications,
  // prepared for a chunk. errorTolerant: of an error-tolerant search, the
  // modification file's other modifications the group's unsuspected ones.
  void buildSingleGroup(CModGroups& groups, const ModDefinitionList& fixed,
                        const ModDefinitionList& variable, bool errorTolerant = false) {
    if (errorTolerant) getSearchParameters().errorTolerant = true;
    groups.mainComponent = std::make_unique<CMassComponent>();
    groups.groups = std::make_unique<CMassComponent[]>(1);
    groups.groupCount = 1;
    tessolin::kx_umod_configfile scratch;
    for (CMassComponent* c : {groups.mainComponent.get(), &groups.groups[0]}) {
      bool substituted = false;
      c->fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
      ASSERT_TRUE(c->addFixedMods(unimod, fixed));
      ASSERT_TRUE(c->addVariableMods(unimod, variable, c == groups.mainComponent.get(), false));
      c->applyFixedMods();
      if (errorTolerant) c->buildErrorTolerantMods(unimod);
      if (c != groups.mainComponent.get()) {
        ASSERT_TRUE(c->setupModifications(errorTolerant));
      }
    }
    groups.setMassType();
    groups.prepareMassComponents(errorTolerant);
    groups.prepareForChunk(errorTolerant);
  }

  tessolin::kx_umod_configfile unimod;
  std::deque<std::unique_ptr<tessolin::kx_modification>> definitions;
  SearchMessageRecorder recorder;
};

}  // namespace korvex::test
