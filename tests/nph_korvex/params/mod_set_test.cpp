/*
 * Builds CMassComponent objects from short lists of modifications and checks the numbers these
 * get, the sets they fall into and the tables derived from them. The usual path is fillMasses,
 * then the fixed or exclusive and the variable modifications, applyFixedMods, and
 * setupModifications, which makes set 0; addQuerySet then adds sets holding a query's own
 * modifications. Later tests carry finished sets on to chunk bounds, to a main component's
 * numbering and to flat arrays. Settings are changed through getOptions and getSearchParameters
 * before the calls that depend on them, and refusals are read from recorder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"

namespace korvex::test {
namespace {

// The two build helpers return void because gtest's ASSERT macros need it. A failed ASSERT inside
// them leaves only the helper; the calling test goes on.
class ModSetTest : public ModGroupsTestBase {
 protected:
  // A component with its masses, fixed and (unlimited) variable
  // modifications, fixed ones applied and set 0 built.
  void build(CMassComponent& c, std::initializer_list<std::string> fixed,
             std::initializer_list<std::string> variable, bool errorTolerant = false) {
    bool substituted = false;
    c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    ASSERT_TRUE(c.addFixedMods(unimod, list(fixed)));
    ASSERT_TRUE(c.addVariableMods(unimod, list(variable), true, false));
    // Has to come after the lists are filled and before setupModifications, because entry 0 of set
    // 0's terminal combinations carries the fixed residue data.
    c.applyFixedMods();
    ASSERT_TRUE(c.setupModifications(errorTolerant));
  }

  // A group with fixed labels, Phospho variable, and set 1 for queries 3
  // and 8, which name Methyl and Amidated in opposite orders.
  void buildGroupWithQuerySets(CMassComponent& group) {
    bool substituted = false;
    group.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    ASSERT_TRUE(group.addExclusiveMods(unimod, list({"Carbamidomethyl (C)", "Acetyl (N-term)"})));
    ASSERT_TRUE(group.addVariableMods(unimod, list({"Phospho (ST)"}), false, false));
    group.applyFixedMods();
    ASSERT_TRUE(group.setupModifications(false));
    // Both calls give 1: the second query's titles are the same apart from their order, so it
    // joins the first query's set instead of opening set 2.
    ASSERT_EQ(
        group.addQuerySet(unimod, 3, {def("Methyl (C-term)"), def("Amidated (C-term)")}, false), 1);
    ASSERT_EQ(
        group.addQuerySet(unimod, 8, {def("Amidated (C-term)"), def("Methyl (C-term)")}, false), 1);
  }

  // Title and number together, so that one vector comparison checks the order, the split copies
  // and the numbering of a list at once.
  struct Entry {
    std::string title;
    int code;
    bool operator==(const Entry&) const = default;
  };
  static std::vector<Entry> entries(const std::vector<CModification*>& list, std::size_t from = 0) {
    std::vector<Entry> result;
    for (std::size_t i = from; i < list.size(); ++i)
      result.push_back({list[i]->title, list[i]->code});
    return result;
  }

  // Handed to every fillMasses call beside unimod; no test reads it afterwards.
  tessolin::kx_umod_configfile scratch;
};

TEST_F(ModSetTest, SetZeroWithoutVariableModifications) {
  CMassComponent c;
  build(c, {"Carbamidomethyl (C)"}, {});
  ASSERT_EQ(c.setCount, 1);
  // The single entry is the base without terminal modifications. It is there even when nothing is
  // variable, so index 0 can be used in every set built here.
  ASSERT_EQ(c.terminalCombinations[0].size(), 1u);
  EXPECT_EQ(c.lastTerminalCombination[0], 0);
  EXPECT_EQ(c.singleTerminalCount[0], 0);
  EXPECT_TRUE(c.residueModifications[0].empty());
  EXPECT_FALSE(c.hasSetModifications);
  // The fixed base carries the fixed residue data.
  EXPECT_NE(c.terminalCombinations[0][0]->residueMassMono['C' - 'A'], 0.0);
  // The empty list of titles is the key of set 0, which belongs to no particular query.
  EXPECT_EQ(c.setIndexByTitles.at({}), 0);
}

TEST_F(ModSetTest, TerminalModificationsCombineOnlyAcrossTermini) {
  CMassComponent twoN;
  build(twoN, {}, {"Acetyl (N-term)", "Carbamyl (N-term)"});
  // The base and two singles make 3. Both modifications need the N-terminus, so no pair of them is
  // formed.
  EXPECT_EQ(twoN.terminalCombinations[0].size(), 3u);
  // True although no pair exists here: the singles are enough.
  EXPECT_TRUE(twoN.hasTerminalCombinations);

  CMassComponent nc;
  build(nc, {}, {"Acetyl (N-term)", "Amidated (C-term)"});
  const std::vector<CModification*>& t = nc.terminalCombinations[0];
  // The base, two singles and one pair across the termini. The pair takes the next free number, 3,
  // and keeps its parts' numbers 1 and 2 in nTermCode and cTermCode.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(nc.singleTerminalCount[0], 2);
  EXPECT_EQ(nc.lastTerminalCombination[0], 3);
  EXPECT_EQ(t[3]->code, 3);
  EXPECT_EQ(t[3]->nTermCode, 1);
  EXPECT_EQ(t[3]->cTermCode, 2);
  EXPECT_TRUE(t[3]->changesNTerm && t[3]->changesCTerm);
}

// Two N-terminal and two C-terminal modifications give 2 x 2 = 4 pairs, numbered from 5 on after
// the singles 1 to 4. Only two pairs are kept, so the list holds 1 + 4 + 2 = 7 entries. A dropped
// pair has used up 6, which is why the second kept pair is 7 and not 6: numbers in this list need
// not be consecutive, and an index is not a number.
TEST_F(ModSetTest, AnEqualCombinationIsDroppedWithItsNumberSpent) {
  CMassComponent c;
  build(c, {}, {"Acetyl (N-term)", "Acetyl2 (N-term)", "Amidated (C-term)", "Methyl (C-term)"});
  const std::vector<CModification*>& t = c.terminalCombinations[0];
  ASSERT_EQ(t.size(), 7u);
  std::vector<int> pairs;
  // Index 0 is the base and 1 to 4 are the singles, so the pairs start at index 5.
  for (std::size_t i = 5; i < t.size(); ++i) pairs.push_back(t[i]->code);
  EXPECT_EQ(pairs, (std::vector<int>{5, 7}));
}

// Acetyl wants S, one of Sulfo's three sites, so Sulfo becomes one entry for each of S, T and Y.
// The copies share number 1, since they are still one modification to the user, and Acetyl keeps
// 2.
TEST_F(ModSetTest, MultiSiteModificationIsSplitBesideAClash) {
  CMassComponent c;
  build(c, {}, {"Sulfo (STY)", "Acetyl (S)"});
  const std::vector<CModification*>& r = c.residueModifications[0];
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(entries(r),
            (std::vector<Entry>{
                {"Sulfo (STY)", 1}, {"Sulfo (STY)", 1}, {"Sulfo (STY)", 1}, {"Acetyl (S)", 2}}));
  EXPECT_EQ(r[0]->residues, "S");
  EXPECT_EQ(r[1]->residues, "T");
  EXPECT_EQ(r[2]->residues, "Y");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[static_cast<std::size_t>(i)]->residueCount, 1);
    EXPECT_FALSE(r[static_cast<std::size_t>(i)]->overlapsOther);
    // An entry that overlaps no earlier one is its own group, so its overlapGroup is its own index
    // in the list.
    EXPECT_EQ(r[static_cast<std::size_t>(i)]->overlapGroup, i);
  }
  EXPECT_TRUE(r[3]->overlapsOther);
  EXPECT_EQ(r[3]->overlapGroup, 0);  // stands with the S copy
  // Counts the entries that do not overlap another: the three Sulfo copies, but not Acetyl, which
  // competes for S. The full count on the next line includes it.
  EXPECT_EQ(c.distinctResidueModCount[0], 3);
  EXPECT_EQ(c.residueModificationCount[0], 4);
}

// STY and M have no letter in common, so Sulfo stays one entry for all three residues and both
// counts would be 2.
TEST_F(ModSetTest, NoSplitWithoutAClash) {
  CMassComponent c;
  build(c, {}, {"Sulfo (STY)", "Oxidation (M)"});
  EXPECT_EQ(entries(c.residueModifications[0]),
            (std::vector<Entry>{{"Sulfo (STY)", 1}, {"Oxidation (M)", 2}}));
  EXPECT_EQ(c.distinctResidueModCount[0], 2);
}

TEST_F(ModSetTest, ShadowedOriginalTakesTheNumberOfItsDerivedCopy) {
  // Sulfo relative to the fixed S modification keeps S and splits off its
  // T and Y copy, which meets Phospho's split-off T; the shadowed original
  // swaps numbers with an unshadowed derived entry of its title.
  CMassComponent c;
  build(c, {"Acetyl (S)"}, {"Phospho (ST)", "Sulfo (STY)"});
  std::vector<int> sulfo;
  std::vector<int> phospho;
  // Acetyl (S) is fixed and so not in this list; whatever is not Sulfo must be Phospho.
  for (const CModification* m : c.residueModifications[0]) {
    (m->title == "Sulfo (STY)" ? sulfo : phospho).push_back(m->code);
  }
  EXPECT_EQ(phospho, (std::vector<int>{1, 3}));
  std::sort(sulfo.begin(), sulfo.end());
  // Every Sulfo entry ends with the same number, whichever of them is the original and whichever a
  // derived copy.
  EXPECT_EQ(sulfo, (std::vector<int>{4, 4, 4}));
}

TEST_F(ModSetTest, NumbersThatWouldReach100Give138) {
  CMassComponent c;
  bool substituted = false;
  c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
  ModDefinitionList many;
  // Each modification has the single site K, so nothing can be split and the numbers run from 1 to
  // 99 without gaps.
  for (int i = 0; i < 99; ++i)
    many.add(localResidueMod("Mod" + std::to_string(i), 'K', 1.0 + i), true);
  ASSERT_TRUE(c.addVariableMods(unimod, many, true, false));
  c.applyFixedMods();
  EXPECT_TRUE(c.setupModifications(false));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(c.residueModifications[0].back()->code, 99);

  // Empties the sets but keeps the variable modifications already added. The one added next is
  // therefore the hundredth, and the rebuilt set would need number 100.
  c.clearTables();
  ModDefinitionList one;
  one.add(localResidueMod("Mod99", 'K', 100.0), true);
  ASSERT_TRUE(c.addVariableMods(unimod, one, true, false));
  EXPECT_FALSE(c.setupModifications(false));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{138});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"a standard search", "99"}));
  // A refused setup leaves no set behind, not even set 0.
  EXPECT_EQ(c.setCount, 0);
}

// Twenty single modifications would fit under the limit of 99, but they also form 10 x 10 = 100
// pairs across the termini, and 20 + 100 = 120 numbers do not. Pairs dropped as equal would not
// help, since they use up their numbers too.
TEST_F(ModSetTest, TerminalPairsCountTowardsTheNumberLimit) {
  CMassComponent c;
  bool substituted = false;
  c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
  ModDefinitionList termini;
  for (int i = 0; i < 10; ++i) {
    for (int kind : {tessolin::kx_modification::kNterm, tessolin::kx_modification::kCterm}) {
      // The fixture's definitions own the new object, because the list is given only a raw
      // pointer. The reference made is used only within this pass of the loop, before the next
      // emplace_back can move the elements.
      auto& made = definitions.emplace_back(std::make_unique<tessolin::kx_modification>());
      made->setTitle("T" + std::to_string(kind) + "-" + std::to_string(i));
      made->setModificationType(kind);
      if (kind == tessolin::kx_modification::kNterm) {
        made->setNTerminusMass(2.0 + i, 2.0 + i);
      } else {
        made->setCTerminusMass(20.0 + i, 20.0 + i);
      }
      termini.add(made.get(), true);
    }
  }
  ASSERT_TRUE(c.addVariableMods(unimod, termini, true, false));
  c.applyFixedMods();
  EXPECT_FALSE(c.setupModifications(false));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{138});
}

TEST_F(ModSetTest, ErrorTolerantCandidatesLeaveOutFixedAndSetTitles) {
  getSearchParameters().currentDatabaseType = kAminoAcidDatabase;
  getSearchParameters().manualErrorTolerant = true;
  // One accession is enough for a manual error tolerant search; with none, setupModifications
  // could refuse it, as the accession limit test shows.
  getSearchParameters().accessions = {"P02769"};
  CMassComponent c;
  bool substituted = false;
  c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
  ASSERT_TRUE(c.addFixedMods(unimod, list({"Carbamidomethyl (C)"})));
  ASSERT_TRUE(c.addVariableMods(unimod, list({"Oxidation (M)"}), true, false));
  // Called once the fixed and variable lists are complete, because the titles in them are to be
  // missing from the candidates.
  c.buildErrorTolerantMods(unimod);
  c.applyFixedMods();
  ASSERT_TRUE(c.setupModifications(false));
  std::vector<std::string> titles;
  for (const CModification* e : c.errorTolerantSetMods[0]) titles.push_back(e->title);
  // A substitution heads the candidates. Phospho is offered once because this search does not list
  // it, while the fixed and the variable title are already searched and do not appear.
  EXPECT_EQ(titles.front(), "Ala->Ser (A)");
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Carbamidomethyl (C)"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Oxidation (M)"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Phospho (ST)"), 1);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ModSetTest, ManualErrorTolerantAccessionsAreLimited) {
  struct Case {
    int option;
    std::vector<std::string> accessions;
    bool reported;
  };
  // With a limit of 2, no accession and three accessions are both refused and two are accepted. A
  // limit of 0 switches the check off, so even an empty list passes.
  const Case cases[] = {
      {2, {}, true}, {2, {"A", "B", "C"}, true}, {2, {"A", "B"}, false}, {0, {}, false}};
  for (const Case& k : cases) {
    // The recorder lives through all cases, so messages of the case before have to be dropped.
    recorder.clear();
    getOptions().errTolMaxAccessions = k.option;
    getSearchParameters().manualErrorTolerant = true;
    getSearchParameters().accessions = k.accessions;
    CMassComponent c;
    bool substituted = false;
    c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
    c.applyFixedMods();
    // The component has no modifications at all; the settings alone decide whether setup is
    // refused.
    EXPECT_EQ(c.setupModifications(false), !k.reported);
    if (k.reported) {
      ASSERT_EQ(recorder.numbers(), std::vector<int>{365});
      EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"2"});
    } else {
      EXPECT_TRUE(recorder.messages.empty());
    }
  }
}

TEST_F(ModSetTest, QueriesWithTheSameTitlesShareASet) {
  CMassComponent c;
  build(c, {}, {"Oxidation (M)"});
  const int first = c.addQuerySet(unimod, 4, {def("Phospho (ST)"), def("Acetyl (N-term)")}, false);
  EXPECT_EQ(first, 1);
  // The set keeps the titles in the order of the query that founded it.
  EXPECT_EQ(c.setTitles[1], (std::vector<std::string>{"Phospho (ST)", "Acetyl (N-term)"}));
  // The set: the search-wide modification, then the query's own ones with
  // their positions in the query's list.
  std::vector<int> positions;
  for (const CModification* m : c.setModifications[1]) positions.push_back(m->groupNumber);
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2}));

  const int second = c.addQuerySet(unimod, 9, {def("Acetyl (N-term)"), def("Phospho (ST)")}, false);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(c.setCount, 2);
  // Query 9 names the same two modifications the other way round, so positions 1 and 2 are
  // exchanged. Position 0, which stands for search-wide modifications, stays 0.
  EXPECT_EQ(c.queryPositionMap.at(9), (std::vector<int>{0, 2, 1}));
  // Query 4 founded the set, so its order is the set's order and no map is stored.
  EXPECT_EQ(c.queryPositionMap.count(4), 0u);
  EXPECT_EQ(c.setIndexForQuery(9), 1);
  // A query that never added a set falls back to set 0.
  EXPECT_EQ(c.setIndexForQuery(5), 0);
}

TEST_F(ModSetTest, AQueryModificationOverTheLimitIsLeftOutSilently) {
  // The limit covers search-wide and query modifications together. Oxidation is the first and the
  // query's first Phospho the second, so the other two names are left out, yet the set is still
  // made.
  getOptions().maxVarMods = 2;
  CMassComponent c;
  build(c, {}, {"Oxidation (M)"});
  EXPECT_EQ(
      c.addQuerySet(unimod, 1, {def("Phospho (ST)"), def("Phospho (ST)"), def("Acetyl (N-term)")},
                    false),
      1);
  ASSERT_EQ(c.setModifications[1].size(), 2u);
  EXPECT_EQ(c.setModifications[1][1]->title, "Phospho (ST)");
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ModSetTest, ChunkBoundsWithoutResidueModifications) {
  CMassComponent c;
  build(c, {}, {});
  c.prepareChunkBounds(false);
  EXPECT_EQ(c.xAboveMax, 0);
  EXPECT_EQ(c.bBelow3, 0);
  std::int32_t low = 0x7fffffff;
  std::int32_t high = 0;
  for (int code = 0; code < 256; ++code) {
    const std::int32_t v = c.setResidueMin[0][static_cast<std::size_t>(code)];
    // Zero marks a code without a residue mass; counting it would pull the minimum down to 0.
    if (v == 0) continue;
    low = std::min(low, v);
    high = std::max(high, c.setResidueMax[0][static_cast<std::size_t>(code)]);
  }
  EXPECT_EQ(c.setMinResidueMass[0], low);
  EXPECT_EQ(c.setMaxResidueMass[0], high);
  EXPECT_EQ(low, c.residueMassFixed[0]['G']);
  // Without terminal modifications both terminal bounds are the mass of the unmodified ends, H
  // plus OH.
  const std::int32_t plain =
      c.elementMassFixed[CMassComponent::kH][0] + c.elementMassFixed[CMassComponent::kOH][0];
  EXPECT_EQ(c.setMinTerminalMass[0], plain);
  EXPECT_EQ(c.setMaxTerminalMass[0], plain);

  CMassComponent empty;
  build(empty, {}, {});
  // With every residue mass zero there is nothing to narrow the bounds. They come out as 186 and
  // 56 in units of 1/65536, the minimum above the maximum.
  for (auto& row : empty.residueMassFixed) std::fill(std::begin(row), std::end(row), 0);
  empty.prepareChunkBounds(false);
  EXPECT_EQ(empty.setMinResidueMass[0], 186 * 65536);
  EXPECT_EQ(empty.setMaxResidueMass[0], 56 * 65536);
}

TEST_F(ModSetTest, ChunkBoundsWithModificationsAndAmbiguousLetters) {
  getSearchParameters().ionScoringNeeded = true;
  getSearchParameters().currentDatabaseType = kAminoAcidDatabase;
  CMassComponent c;
  bool substituted = false;
  c.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
  ASSERT_TRUE(c.addVariableMods(
      unimod, list({"Oxidation (M)", "Acetyl (N-term)", "Amidated (C-term)"}), true, false));
  c.buildErrorTolerantMods(unimod);
  c.applyFixedMods();
  ASSERT_TRUE(c.setupModifications(true));
  c.prepareChunkBounds(true);
  const std::int32_t* fixed = c.residueMassFixed[0];
  // X can stand for any residue, so its reach runs from the lightest, G, to the heaviest, W. B
  // stands for D or N and Z for E or Q; the B spans are taken three times.
  EXPECT_EQ(c.xAboveMax, fixed['W'] - fixed['X']);
  EXPECT_EQ(c.xBelowMin, fixed['X'] - fixed['G']);
  EXPECT_EQ(c.bAbove3, 3 * (fixed['D'] - fixed['B']));
  EXPECT_EQ(c.bBelow3, 3 * (fixed['B'] - fixed['N']));
  const auto& low = c.setResidueMin[0];
  const auto& high = c.setResidueMax[0];
  // Oxidation is variable, so the lower bound stays at plain M, while the upper one has to reach
  // at least 131.040485 + 15.994915 = 147.0354.
  EXPECT_EQ(low['M'], fixed['M']);
  EXPECT_GE(high['M'], integerMass(131.040485 + 15.994915));
  EXPECT_EQ(low['X'], low['G']);
  EXPECT_EQ(high['X'], high['W']);
  EXPECT_EQ(low['B'], low['N']);
  EXPECT_EQ(high['B'], high['D']);
  EXPECT_EQ(low['Z'], low['Q']);
  EXPECT_EQ(high['Z'], high['E']);
  EXPECT_EQ(c.setMinSubstitutionDelta[0], 0);
  EXPECT_EQ(c.setMaxSubstitutionDelta[0], integerMass(15.994915));
  const std::int32_t h = c.elementMassFixed[CMassComponent::kH][0];
  const std::int32_t oh = c.elementMassFixed[CMassComponent::kOH][0];
  // Each extreme uses one modification only. Amidation lightens the C-terminus by 0.984016, so the
  // minimum has a plain N-terminus; acetylation adds 42.010565, so the maximum has a plain
  // C-terminus. Using both at once would lie between the two.
  EXPECT_EQ(c.setMinTerminalMass[0], h + integerMass(1.007825035 + 15.99491463 - 0.984016));
  EXPECT_EQ(c.setMaxTerminalMass[0], integerMass(1.007825035 + 42.010565) + oh);
}

TEST_F(ModSetTest, SetsMapToTheMainNumbering) {
  CMassComponent main;
  build(main, {}, {"Oxidation (M)", "Phospho (ST)", "Carbamidomethyl (C)", "Acetyl (N-term)"});
  CMassComponent group;
  bool substituted = false;
  group.fillMasses(unimod, scratch, substituted, "", std::vector<IsotopeSubstitution>{});
  ModDefinitionList exclusive = list({"Carbamidomethyl (C)", "Acetyl (N-term)"});
  ASSERT_TRUE(group.addExclusiveMods(unimod, exclusive));
  ASSERT_TRUE(group.addVariableMods(unimod, list({"Phospho (ST)"}), false, false));
  group.applyFixedMods();
  ASSERT_TRUE(group.setupModifications(false));
  ASSERT_EQ(group.addQuerySet(unimod, 3, {def("Amidated (C-term)")}, false), 1);

  group.mapFixedToMain(main);
  // Main numbers its list 1 to 4 in order, so the group's fixed Carbamidomethyl becomes 3 and its
  // fixed Acetyl 4.
  EXPECT_EQ(group.residueFixed['C'], 3);
  EXPECT_EQ(group.ntermFixed, 4);
  EXPECT_EQ(group.ntermFixedOwn, 1);
  EXPECT_TRUE(group.fixedMapped);
  // residueFixed already holds main's numbers here; translating them again as if they were the
  // group's own would give wrong ones.
  group.mapFixedToMain(main);  // once per pass
  EXPECT_EQ(group.residueFixed['C'], 3);

  group.mapSetsToMain(main);
  ASSERT_EQ(group.outputNumbers.size(), 2u);
  // Phospho is 1 in the group but second in main's list. A query's own modification has no number
  // in main, so it maps to 0 and is found through queryModPositions and queryModFlags instead.
  EXPECT_EQ(group.outputNumbers[0][1], 2);  // Phospho
  EXPECT_EQ(group.outputNumbers[1][1], 2);
  EXPECT_EQ(group.outputNumbers[1][2], 0);  // the query's own Amidated
  EXPECT_EQ(group.queryModPositions[1][2], 1);
  EXPECT_TRUE(group.queryModFlags[1].test(2));
  EXPECT_FALSE(group.queryModFlags[1].test(1));
}

TEST_F(ModSetTest, ModStringTranslatesCodes) {
  CMassComponent main;
  build(main, {}, {"Oxidation (M)", "Phospho (ST)", "Carbamidomethyl (C)", "Acetyl (N-term)"});
  CMassComponent group;
  buildGroupWithQuerySets(group);
  group.mapFixedToMain(main);
  group.mapSetsToMain(main);
  // Set 1: Phospho 1, Methyl 2 (query position 1), Amidated 3 (position 2).
  const char* peptide = "SCK";
  struct Case {
    int query;
    bool withFixedCodes;
    std::vector<int> codes;
    std::vector<int> fixedCodes;
    std::vector<int> queryCodes;
    std::string search;
    std::string queryChars;
  };
  const Case cases[] = {
      {3, true, {0, 2, 0, 2, 0}, {4, 0, 0, 0, 0}, {0, 0, 0, 0, 2}, "ab000", "----e"},
      {8, true, {0, 2, 0, 2, 0}, {4, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, "ab000", "----e"},
      {3, false, {4, 2, 0, 2, 0}, {}, {0, 0, 0, 0, 2}, "ab000", "----e"},
  };
  for (const Case& k : cases) {
    // Index 0 is the N-terminus, 1 to 3 are S, C and K, and 4 is the C-terminus. Phospho on S goes
    // from 1 to 2. Amidated, 3 at the C-terminus, is cleared from codes and moves to queryCodes as
    // its position in the query's list: 2 for query 3, 1 for query 8.
    std::uint8_t codes[5] = {0, 1, 0, 127, 3};
    std::uint8_t fixedCodes[5] = {};
    std::uint8_t queryCodes[5] = {};
    char search[6] = "ab0de";
    char queryChars[6] = "-----";
    // Without a fixedCodes array the N-terminal fixed number 4 is written into codes itself, as
    // the third case expects.
    ModStringRecord record{codes, k.withFixedCodes ? fixedCodes : nullptr, queryCodes, search,
                           queryChars};
    group.mapModString(peptide, 1, k.query, record, 3);
    std::vector<int> got(codes, codes + 5);
    // Elements 2 and 3 are the same in all cases and are filled in here, so the table's values for
    // them do not count.
    std::vector<int> expected = k.codes;
    expected[2] = 3;    // C without a code takes its fixed exclusive number
    expected[3] = 127;  // stays
    EXPECT_EQ(got, expected) << k.query;
    if (k.withFixedCodes) {
      EXPECT_EQ(std::vector<int>(fixedCodes, fixedCodes + 5), k.fixedCodes);
    }
    EXPECT_EQ(std::vector<int>(queryCodes, queryCodes + 5), k.queryCodes) << k.query;
    // The C-terminal letter e moves to queryChars and leaves a 0 behind, in step with the code at
    // the same index.
    EXPECT_EQ(std::string(search), k.search.substr(0, 2) + "0d0");
    EXPECT_EQ(std::string(queryChars), k.queryChars);
  }
}

TEST_F(ModSetTest, OwnCodesFollowTheMainSearchWideModifications) {
  // Main lists four search-wide modifications; the group numbers a query's
  // own after its one variable modification, main's file after all four.
  CMassComponent main;
  build(main, {}, {"Oxidation (M)", "Phospho (ST)", "Carbamidomethyl (C)", "Acetyl (N-term)"});
  CMassComponent group;
  buildGroupWithQuerySets(group);
  // Set 1: Phospho 1, Methyl 2, Amidated 3; a query's k-th name is 4 + k.
  const struct Case {
    int set;
    int query;
    std::vector<int> codes;
    std::vector<int> expected;
  } cases[] = {
      {1, 3, {0, 1, 0, 0, 2}, {0, 1, 0, 0, 5}},
      {1, 3, {0, 0, 0, 0, 3}, {0, 0, 0, 0, 6}},
      {1, 8, {0, 1, 0, 0, 2}, {0, 1, 0, 0, 6}},  // named in the other order
      {1, 8, {0, 0, 0, 0, 3}, {0, 0, 0, 0, 5}},
      {0, 3, {0, 1, 0, 0, 2}, {0, 1, 0, 0, 2}},  // set 0 has no own codes
      {5, 3, {0, 1, 0, 0, 2}, {0, 1, 0, 0, 2}},  // no such set
  };
  for (const Case& k : cases) {
    std::string codes;
    // Built character by character because the codes contain zeros, at which a string made from a
    // plain char pointer would end.
    for (int c : k.codes) codes += static_cast<char>(c);
    group.renumberOwnCodes(main, k.set, k.query, codes);
    const std::vector<int> got(codes.begin(), codes.end());
    EXPECT_EQ(got, k.expected) << "set " << k.set << " query " << k.query;
  }
}

TEST_F(ModSetTest, FlatArraysShareThePerSetLists) {
  CMassComponent c;
  build(c, {}, {"Oxidation (M)", "Acetyl (N-term)"});
  c.collectVariableMods();
  c.flattenSets();
  // The flat arrays point into the per-set vectors instead of copying them, so a vector that grows
  // after flattenSets can leave its pointer dangling.
  EXPECT_EQ(c.flatResidueModifications[0], c.residueModifications[0].data());
  EXPECT_EQ(c.flatTerminalCombinations[0][1], c.terminalCombinations[0][1]);
  EXPECT_EQ(c.flatLastTerminalCombination[0], 1);
  EXPECT_EQ(c.allVariableModCount, 2);
  c.allocatePositionArrays();
  // In the position arrays -1 means that nothing is stored.
  EXPECT_EQ(c.positionTables[4][0][200], -1);
  EXPECT_EQ(c.positionValues[3][0], -1);
  // An index of -1 asks appendToGroup for a new list and is replaced by that list's index. So 7
  // opens list 0, 9 joins it, and the second variable opens list 1.
  int list = -1;
  c.appendToGroup(list, 7);
  c.appendToGroup(list, 9);
  int other = -1;
  c.appendToGroup(other, 1);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(c.lists[0], (std::vector<int>{7, 9}));
  EXPECT_EQ(c.listLengths, (std::vector<int>{2, 1}));
  c.clearTables();
  EXPECT_EQ(c.setCount, 0);
  EXPECT_EQ(c.allVariableModCount, 0);
  EXPECT_TRUE(c.setIndexByTitles.empty());
}

}  // namespace
}  // namespace korvex::test
