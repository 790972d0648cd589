// The main road on the public Unimod file (KORVEX_SHARED_DATA, skipped
// without it): Carbamidomethyl (C) fixed, Oxidation (M), Phospho (ST) and
// Phospho (Y) variable, through two mass components the way the
// modification groups build them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/params/search_parameters.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Each test parses the whole document afresh. Definitions reach the mass components as plain
// pointers from owned, so owned has to outlive every use of the lists. Members are destroyed in
// reverse order: the definitions go first, then the document, then the directory with its file.
class RealUnimodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* shared = std::getenv("KORVEX_SHARED_DATA");
    const fs::path file =
        fs::path(shared != nullptr ? shared : "../shared/data") / "unimod/unimod.xml.gz";
    // A skip in SetUp also keeps the test body from running, so the body can take a parsed
    // document for granted.
    if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
    // The reader is given a file name, so the unpacked text must be on disk before read().
    writeFile(dir / "unimod.xml", readGzipFile(file));
    unimod.setFileName((dir / "unimod.xml").string().c_str());
    unimod.setValidate(false);
    unimod.read();
    ASSERT_TRUE(unimod.errs().isOk()) << unimod.errs().lastText();
    ASSERT_GT(unimod.getNumberOfModifications(), 1000);
  }

  ModDefinitionList list(const std::vector<std::string>& names) {
    ModDefinitionList result;
    for (const std::string& name : names) {
      // Growing the vector moves the unique_ptrs but not the definitions, so pointers already in
      // result stay valid. The reference d itself holds only until the next emplace_back.
      auto& d = owned.emplace_back(std::make_unique<tessolin::kx_modification>());
      EXPECT_TRUE(d->setFromUnimod(name, unimod)) << name;
      result.add(d.get(), false);
    }
    return result;
  }

  TempDir dir;
  tessolin::kx_umod_configfile unimod;
  std::vector<std::unique_ptr<tessolin::kx_modification>> owned;
};

TEST_F(RealUnimodTest, FixedCarbamidomethylAndThreeVariableModifications) {
  getSearchParameters().massType = 0;
  const ModDefinitionList fixed = list({"Carbamidomethyl (C)"});
  const ModDefinitionList variable = list({"Oxidation (M)", "Phospho (ST)", "Phospho (Y)"});
  CMassComponent main;
  CMassComponent group;
  tessolin::kx_umod_configfile scratch;
  for (CMassComponent* c : {&main, &group}) {
    // Starts as true so that the check below proves fillMasses writes the flag; without isotope
    // substitutions it has to come back false.
    bool substituted = true;
    c->fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    EXPECT_FALSE(substituted);
    ASSERT_TRUE(c->addFixedMods(unimod, fixed));
    ASSERT_TRUE(c->addVariableMods(unimod, variable, c == &main, false));
    c->applyFixedMods();
    ASSERT_TRUE(c->setupModifications(false));
  }
  // The public file titles carbon-13 "13C".
  EXPECT_NEAR(group.elementMass[CMassComponent::kC13Spacing][0], 1.00335483, 1e-8);
  EXPECT_NEAR(group.residueMass[0]['C' - 'A'], 103.009185 + 57.021464, 1e-6);
  // The unmodified table keeps cysteine at 103.009185 although the fixed modification has raised
  // the working mass to 160.030649. This table is indexed by the letter itself, residueMass by
  // letter minus 'A'.
  EXPECT_EQ(group.unmodifiedResidueMassFixed['C'], integerMass(103.009185));
  EXPECT_EQ(group.residueMassFixed[0]['c'], 0);

  std::vector<std::pair<std::string, std::string>> residues;
  for (const CModification* r : group.residueModifications[0])
    residues.emplace_back(r->title, r->residues);
  EXPECT_EQ(residues, (std::vector<std::pair<std::string, std::string>>{
                          {"Oxidation (M)", "M"}, {"Phospho (ST)", "ST"}, {"Phospho (Y)", "Y"}}));
  EXPECT_EQ(group.distinctResidueModCount[0], 3);
  EXPECT_EQ(group.terminalCombinations[0].size(), 1u);

  // The main component has to be collected and flattened first, because the group's two mapping
  // calls translate into its numbering.
  main.collectVariableMods();
  main.flattenSets();
  group.collectVariableMods();
  group.mapFixedToMain(main);
  group.mapSetsToMain(main);
  // Numbers start at 1. Both components got the same list in the same order, so each number maps
  // to itself.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(group.outputNumbers[0][static_cast<std::size_t>(n)], n);

  group.prepareChunkBounds(false);
  // Phosphorylation is variable, so serine ranges from 87.032028 to 166.998359. The fixed
  // modification on cysteine raises even its minimum, to 160.030649.
  EXPECT_EQ(group.setResidueMax[0]['S'], integerMass(87.032028 + 79.966331));
  EXPECT_EQ(group.setResidueMin[0]['S'], integerMass(87.032028));
  EXPECT_EQ(group.setResidueMin[0]['C'], integerMass(103.009185 + 57.021464));
}

}  // namespace
}  // namespace korvex::test
