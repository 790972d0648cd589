/*
 * Checks how CMassComponent builds its mass tables from a Unimod configuration and how it takes in
 * fixed, variable, exclusive and error tolerant modifications. Most tests fill the masses first,
 * then add modifications and look at the lists, counts and index tables that result. Masses come
 * in pairs, monoisotopic at index 0 and average at 1, with integer copies made by integerMass
 * beside them. Some limits and choices depend on getSearchParameters and the cluster settings, so
 * the tests set those before the call that reads them.
 */
#include "nph_korvex/params/mass_component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_element.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"
#include "support/temp_dir.h"

namespace korvex::test {
namespace {

using E = CMassComponent;

// Adds to the base fixture a way to read an altered Unimod file and a short call for filling the
// masses.
class MassComponentTest : public ModGroupsTestBase {
 protected:
  // The fixture with its carbon-13 line replaced (empty: removed).
  void readVariant(tessolin::kx_umod_configfile& config, const std::string& c13Line) {
    // Replaces one element line in the text of the fixture's file and reads the result from the
    // temporary directory, leaving the original file alone. The line must match the file character
    // for character, since std::string::replace throws std::out_of_range when find has returned
    // npos.
    std::string text = korvex::test::readFile(modGroupsUnimodPath());
    const std::string line =
        "<umod:elem title=\"C13\" full_name=\"Carbon13\" avge_mass=\"13.00335483\" "
        "mono_mass=\"13.00335483\"/>";
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, line.size(), c13Line);
    writeFile(dir / "unimod.xml", text);
    readUnimod(config, (dir / "unimod.xml").string());
  }

  // Drops the flag that tells whether isotopes were substituted; tests that need it call
  // fillMasses themselves.
  void fill(CMassComponent& component, const std::vector<IsotopeSubstitution>& isotopes = {}) {
    bool substituted = false;
    component.fillMasses(unimod, scratch, substituted, "SILAC", isotopes);
  }

  TempDir dir;
  // Receives the configuration with substituted isotopes, so that unimod itself stays as it was
  // read.
  tessolin::kx_umod_configfile scratch;
};

// Covers a component on which fillMasses has not run. The rows must stand in the order of the
// element constants, which index them.
TEST_F(MassComponentTest, StartsWithTheDefaultElementPairs) {
  const CMassComponent c;
  const double expected[][2] = {{1.007825035, 1.00794},
                                {15.99491, 15.9994},
                                {14.00307, 14.0067},
                                {12.0, 12.011},
                                {0.0, 0.0},
                                {0.0, 0.0},
                                {0.0, 0.0},
                                {0.0, 0.0},
                                {0.000549, 0.000549},
                                {1.0033548, 0.9926548}};
  for (int e : {E::kH, E::kO, E::kN, E::kC, E::kElectron, E::kC13Spacing}) {
    EXPECT_DOUBLE_EQ(c.elementMass[e][0], expected[e][0]) << e;
    EXPECT_DOUBLE_EQ(c.elementMass[e][1], expected[e][1]) << e;
  }
  // The four zero rows above belong to these groups, which are checked as sums of their atoms
  // instead: monoisotopic H2O is 2 * 1.007825035 + 15.99491 = 18.01056007.
  for (int t = 0; t < 2; ++t) {
    EXPECT_DOUBLE_EQ(c.elementMass[E::kOH][t], expected[E::kH][t] + expected[E::kO][t]);
    EXPECT_DOUBLE_EQ(c.elementMass[E::kCO][t], expected[E::kC][t] + expected[E::kO][t]);
    EXPECT_DOUBLE_EQ(c.elementMass[E::kNH3][t], 3 * expected[E::kH][t] + expected[E::kN][t]);
    EXPECT_DOUBLE_EQ(c.elementMass[E::kH2O][t], 2 * expected[E::kH][t] + expected[E::kO][t]);
    for (int e = 0; e < E::kElements; ++e) {
      EXPECT_EQ(c.elementMassFixed[e][t], integerMass(c.elementMass[e][t]));
    }
  }
  // Means no fixed modification; 0 cannot serve for that because it is the index of the first one.
  EXPECT_EQ(c.ntermFixed, -1);
  EXPECT_EQ(c.residueFixed['C'], -1);
}

TEST_F(MassComponentTest, CarbonSpacingFromEitherTitleElseTheDefault) {
  struct Case {
    const char* line;
    double mono;
    double avg;
  };
  const Case cases[] = {
      {"<umod:elem title=\"C13\" full_name=\"c\" avge_mass=\"13.00335483\" "
       "mono_mass=\"13.00335483\"/>",
       13.00335483 - 12.0, 13.00335483 - 12.0107},
      {"<umod:elem title=\"13C\" full_name=\"c\" avge_mass=\"13.00335483\" "
       "mono_mass=\"13.00335483\"/>",
       13.00335483 - 12.0, 13.00335483 - 12.0107},
      {"", 1.0033548, 0.9926548},
  };
  for (const Case& c : cases) {
    tessolin::kx_umod_configfile config;
    readVariant(config, c.line);
    CMassComponent component;
    // Starts as true to show that fillMasses clears the flag when nothing is substituted.
    bool substituted = true;
    component.fillMasses(config, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    EXPECT_FALSE(substituted);
    EXPECT_NEAR(component.elementMass[E::kC13Spacing][0], c.mono, 1e-9) << c.line;
    EXPECT_NEAR(component.elementMass[E::kC13Spacing][1], c.avg, 1e-9) << c.line;
    EXPECT_DOUBLE_EQ(component.elementMass[E::kC][1], 12.0107);
  }
}

// The two kinds of table are indexed differently: the double masses by the letter less 'A', the
// integer ones by the character itself. That is why the integer table can be asked for 'k' and
// '1', which must hold 0.
TEST_F(MassComponentTest, ResidueTablesHoldUpperCaseLettersOnly) {
  CMassComponent c;
  fill(c);
  EXPECT_DOUBLE_EQ(c.residueMass[0]['K' - 'A'], 128.094963);
  EXPECT_EQ(c.residueMassFixed[0]['K'], integerMass(128.094963));
  EXPECT_EQ(c.residueMassFixed[1]['K'], integerMass(128.1723));
  EXPECT_EQ(c.residueMassFixed[0]['k'], 0);
  EXPECT_EQ(c.residueMassFixed[0]['1'], 0);
  EXPECT_EQ(c.unmodifiedResidueMassFixed['K'], integerMass(128.094963));
  // The file's nitrogen mass has replaced the default of 14.00307.
  EXPECT_DOUBLE_EQ(c.elementMass[E::kN][0], 14.003074);
}

TEST_F(MassComponentTest, IsotopeSubstitutionUsesASubstitutedCopy) {
  CMassComponent c;
  bool substituted = false;
  c.fillMasses(unimod, scratch, substituted, "SILAC", {{"N", "N15"}});
  EXPECT_TRUE(substituted);
  // Lysine holds two nitrogens, so it gains 2 * 0.99703497 = 1.99406994 and comes to 130.08903294.
  EXPECT_NEAR(c.residueMass[0]['K' - 'A'], 128.094963 + 2 * (15.00010897 - 14.003074), 1e-6);
  EXPECT_NEAR(c.elementMass[E::kN][0], 15.00010897, 1e-9);
  EXPECT_NEAR(scratch.getElementByName("N")->getMonoMass(), 15.00010897, 1e-9);
  // The substitution went into the scratch copy. If unimod were changed too, later components
  // filled from it would inherit the heavy nitrogen.
  EXPECT_DOUBLE_EQ(unimod.getElementByName("N")->getMonoMass(), 14.003074);
  EXPECT_NEAR(c.elementMass[E::kC13Spacing][0], 1.00335483, 1e-9);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MassComponentTest, IsotopeSubstitutionEdgeCases) {
  {
    CMassComponent c;
    bool substituted = true;
    // An empty element name means no substitution: the flag goes back to false and the masses stay
    // normal, with no need for a known element.
    c.fillMasses(unimod, scratch, substituted, "SILAC", {{"", "C13"}});
    EXPECT_FALSE(substituted);
    EXPECT_DOUBLE_EQ(c.residueMass[0]['K' - 'A'], 128.094963);
  }
  // An unknown name on either side of the pair gives message 498 with that name and the name of
  // the quantitation method.
  for (const IsotopeSubstitution& bad :
       {IsotopeSubstitution{"Zz", "C13"}, IsotopeSubstitution{"C", "Zz"}}) {
    recorder.clear();
    CMassComponent c;
    bool substituted = false;
    c.fillMasses(unimod, scratch, substituted, "SILAC", {bad});
    ASSERT_EQ(recorder.numbers(), std::vector<int>{498});
    EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"Zz", "SILAC"}));
  }
}

// The second mention of a definition is not counted. Added once, cysteine becomes 103.009185 +
// 57.021464 = 160.030649; added twice it would be 217.052113. The unmodified tables keep the plain
// mass for comparison.
TEST_F(MassComponentTest, FixedModificationNamedTwiceAppliesOnce) {
  CMassComponent c;
  fill(c);
  EXPECT_TRUE(c.addFixedMods(unimod, list({"Carbamidomethyl (C)", "Carbamidomethyl (C)"})));
  EXPECT_EQ(c.fixedCount, 1);
  c.applyFixedMods();
  const double cys = 103.009185;
  EXPECT_NEAR(c.residueMass[0]['C' - 'A'], cys + 57.021464, 1e-9);
  EXPECT_EQ(c.residueMassFixed[0]['C'], integerMass(c.residueMass[0]['C' - 'A']));
  EXPECT_NEAR(c.unmodifiedResidueMass[0]['C' - 'A'], cys, 1e-9);
  EXPECT_EQ(c.unmodifiedResidueMassFixed['C'], integerMass(cys));
  EXPECT_DOUBLE_EQ(c.residueMass[0]['M' - 'A'], 131.040485);
}

TEST_F(MassComponentTest, The1025thFixedModificationGives136) {
  CMassComponent c;
  fill(c);
  ModDefinitionList many;
  // Runs one past the limit, giving 1025 definitions. Each needs its own title, because a repeated
  // modification would not count. The first 1024 stay in the component although the call fails.
  for (int i = 0; i <= E::kMaxFixedMods; ++i) {
    many.add(localResidueMod("Mod" + std::to_string(i), 'C', 1.0 + i), true);
  }
  EXPECT_FALSE(c.addFixedMods(unimod, many));
  EXPECT_EQ(c.fixedCount, E::kMaxFixedMods);
  ASSERT_EQ(recorder.numbers(), std::vector<int>{136});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"1024"});
}

// Ten definitions, one more than the highest limit tested below.
std::vector<std::string> tenVariableNames() {
  return {"Oxidation (M)",     "Phospho (ST)",   "Phospho (Y)",      "Sulfo (STY)",
          "Acetyl (N-term)",   "Acetyl (S)",     "Acetyl2 (N-term)", "Carbamyl (N-term)",
          "Amidated (C-term)", "Methyl (C-term)"};
}

// On reaching the limit the call returns false and reports 138, but the modifications up to the
// limit remain in the list.
TEST_F(MassComponentTest, TheVariableLimitByKindOfSearch) {
  struct Case {
    bool automatic;
    bool crosslink;
    const char* text;
    int limit;
  };
  const Case cases[] = {{false, false, "a standard search", 9},
                        {true, false, "an error tolerant search", 2},
                        {false, true, "a crosslink search", 9}};
  for (const Case& k : cases) {
    recorder.clear();
    getSearchParameters().automaticErrorTolerant = k.automatic;
    getSearchParameters().crosslinkSearch = k.crosslink;
    ModDefinitionList ten;
    for (const std::string& name : tenVariableNames()) ten.add(def(name), false);
    CMassComponent group;
    CMassComponent main;
    fill(group);
    fill(main);
    EXPECT_FALSE(group.addVariableMods(unimod, ten, false, false));
    EXPECT_EQ(static_cast<int>(group.variableModifications.size()), k.limit);
    ASSERT_EQ(recorder.numbers(), std::vector<int>{138});
    EXPECT_EQ(recorder.messages[0].args,
              (std::vector<std::string>{k.text, std::to_string(k.limit)}));
    // With the third argument true the same ten are all accepted, whichever kind of search is set.
    EXPECT_TRUE(main.addVariableMods(unimod, ten, true, false));
    EXPECT_EQ(main.variableModifications.size(), 10u);
  }
}

// With these cluster settings all ten are accepted although the third argument is false, which in
// a standard search would stop at 9.
TEST_F(MassComponentTest, ClusterNodesAreNotLimited) {
  tessolin::clusterConfig().enabled = 1;
  tessolin::clusterConfig().role = 0;
  ModDefinitionList ten;
  for (const std::string& name : tenVariableNames()) ten.add(def(name), false);
  CMassComponent group;
  fill(group);
  EXPECT_TRUE(group.addVariableMods(unimod, ten, false, false));
  EXPECT_EQ(group.variableModifications.size(), 10u);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MassComponentTest, LinkersOnlyWhenAllowedAndMonolinksAddedAgain) {
  // The lists hold pointers to the fixture's own definitions, so the flag set here is seen
  // wherever this definition is used, including the plain list added first.
  auto* monolink = const_cast<tessolin::kx_modification*>(def("Acetyl (N-term)"));
  monolink->setMonolink(true);
  auto* crosslinker = const_cast<tessolin::kx_modification*>(def("Carbamyl (N-term)"));
  crosslinker->setCrosslinker(true);
  ModDefinitionList linkers;
  linkers.add(monolink, false);
  linkers.add(crosslinker, false);

  CMassComponent c;
  fill(c);
  EXPECT_TRUE(c.addVariableMods(unimod, list({"Acetyl (N-term)", "Oxidation (M)"}), false, false));
  // With the last argument false the two linkers add nothing, so the list keeps the two entries
  // from the call above.
  EXPECT_TRUE(c.addVariableMods(unimod, linkers, false, false));
  EXPECT_EQ(c.variableModifications.size(), 2u);
  EXPECT_TRUE(c.monolinks.empty());

  // Now both linkers are accepted. The acetyl definition gets a second entry of its own, marked as
  // a monolink, even though the first list already named it.
  EXPECT_TRUE(c.addVariableMods(unimod, linkers, false, true));
  ASSERT_EQ(c.variableModifications.size(), 4u);
  EXPECT_EQ(c.variableModifications[2]->title, "Acetyl (N-term)");
  EXPECT_TRUE(c.variableModifications[2]->isMonolink);
  EXPECT_TRUE(c.variableModifications[3]->isCrosslinker);
  ASSERT_EQ(c.monolinks.size(), 1u);
  EXPECT_EQ(c.getFirstMonolink(), c.variableModifications[2]);
  // N-terminal: the group mass less the plain H.
  EXPECT_EQ(c.getMonolinkDelta(), integerMass(1.007825035 + 42.010565) - integerMass(1.007825035));
}

// For a modification of a residue the delta is its mass alone; no hydrogen is taken off as at the
// N-terminus.
TEST_F(MassComponentTest, MonolinkDeltaOfAResidueModification) {
  auto* monolink = const_cast<tessolin::kx_modification*>(def("Oxidation (M)"));
  monolink->setMonolink(true);
  ModDefinitionList linkers;
  linkers.add(monolink, false);
  CMassComponent c;
  fill(c);
  EXPECT_TRUE(c.addVariableMods(unimod, linkers, false, true));
  EXPECT_EQ(c.getMonolinkDelta(), integerMass(15.994915));
}

TEST_F(MassComponentTest, ExclusiveModificationsSetTheirIndexes) {
  // The fixture's definitions own this object, while the list below stores only its pointer, so it
  // must outlive the component's use of it.
  auto& unmodified = definitions.emplace_back(std::make_unique<tessolin::kx_modification>());
  unmodified->setTitle("unmodified K");
  unmodified->setModificationType(tessolin::kx_modification::kResidues);
  unmodified->addResidue('K', 128.094963, 128.1723);
  ModDefinitionList exclusive = list({"Carbamyl (N-term)", "Amidated (C-term)", "Phospho (ST)"});
  exclusive.add(unmodified.get(), false);

  CMassComponent c;
  fill(c);
  // Takes index 0, so the exclusive modifications follow at 1 to 4 in the order of their list,
  // which gives the numbers expected below.
  EXPECT_TRUE(c.addFixedMods(unimod, list({"Carbamidomethyl (C)"})));
  EXPECT_TRUE(c.addExclusiveMods(unimod, exclusive));
  EXPECT_EQ(c.fixedCount, 5);
  EXPECT_EQ(c.ntermFixed, 1);
  EXPECT_EQ(c.ntermFixedOwn, 1);
  EXPECT_EQ(c.ctermFixed, 2);
  // One modification for S and T sets the same index for both residues, and Y, which it does not
  // name, keeps -1.
  EXPECT_EQ(c.residueFixed['S'], 3);
  EXPECT_EQ(c.residueFixed['T'], 3);
  EXPECT_EQ(c.residueFixedOwn['T'], 3);
  EXPECT_EQ(c.residueFixed['Y'], -1);
  EXPECT_TRUE(c.hasResidueFixed);
  // The unmodified placeholder is kept as given and never coded.
  EXPECT_EQ(c.fixedModifications[4]->title, "unmodified K");
  EXPECT_EQ(c.fixedModifications[4]->use, CModification::kGroupFixed);
  EXPECT_EQ(c.residueFixed['K'], -1);
}

// For a protein database the amino acid substitutions come before the other candidates; for a
// nucleic acid database the list starts with the ordinary modifications.
TEST_F(MassComponentTest, ErrorTolerantCandidatesSubstitutionsFirst) {
  struct Case {
    int databaseType;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {kAminoAcidDatabase, {"Ala->Ser (A)", "Acetyl (N-term)", "Acetyl (S)", "Acetyl2 (N-term)"}},
      {kNucleicAcidDatabase, {"Acetyl (N-term)", "Acetyl (S)", "Acetyl2 (N-term)"}},
  };
  for (const Case& k : cases) {
    // Has to be set before buildErrorTolerantMods, which chooses its candidates by the database
    // type.
    getSearchParameters().currentDatabaseType = k.databaseType;
    CMassComponent c;
    fill(c);
    c.buildErrorTolerantMods(unimod);
    // Compares just the start of the list, which may be longer, and stops here if it is shorter so
    // that the loop cannot read past its end.
    ASSERT_GE(c.errorTolerantModifications.size(), k.titles.size());
    for (std::size_t i = 0; i < k.titles.size(); ++i) {
      EXPECT_EQ(c.errorTolerantModifications[i]->title, k.titles[i]);
      EXPECT_EQ(c.errorTolerantModifications[i]->use, CModification::kErrorTolerant);
    }
    EXPECT_EQ(c.errorTolerantModifications.front()->isSubstitution,
              k.databaseType == kAminoAcidDatabase);
    // Hidden modifications are candidates too.
    bool hidden = false;
    for (const CModification* m : c.errorTolerantModifications)
      hidden = hidden || m->title == "Deamidated (NQ)";
    EXPECT_TRUE(hidden);
  }
}

}  // namespace
}  // namespace korvex::test
