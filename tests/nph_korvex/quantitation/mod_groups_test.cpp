/*
 * Checks how CModGroups turns the search parameters and a method's modification lists into a main
 * component and one or more groups, and how it numbers, bounds and extends them. A fake method
 * supplies the lists, so a test shapes the outcome by setting its fields before buildGroups. The
 * path is buildGroups, setMassType, any addQueryModifications, then prepareMassComponents and
 * prepareForChunk, in that order. The main component gathers the modifications of all groups, and
 * the groups' own numbers are translated into its numbering. Search parameters and engine options
 * are process-wide, so the base fixture resets them around each test.
 */
#include "nph_korvex/quantitation/mod_groups.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mod_groups_fixture.h"
#include "nph_korvex/quantitation/method_groups.h"
#include "nph_korvex/quantitation/mod_entry.h"

namespace korvex::test {
namespace {

// Stands in for the modification registry: resolves names in the test's
// Unimod document, files form modifications without conflict rules, holds
// the quantitation components the test puts in, and keeps a query's own
// names unless the test refuses them.
class FakeMethod : public IModGroupsMethod {
 public:
  // Keeps a reference only, so the document has to outlive the fake; the base fixture owns it and
  // is destroyed after the derived members.
  explicit FakeMethod(const tessolin::kx_umod_configfile& unimod) : m_unimod(unimod) {}

  void loadUnimod(const std::vector<int>*) override { calls.push_back("loadUnimod"); }
  void setCrossLinkingMethod(const std::string&) override {
    calls.push_back("setCrossLinkingMethod");
  }
  void addCrossLinkMods(const std::string& list, bool crosslinking, bool, bool, bool crosslinkMode,
                        LinkerMap*) override {
    calls.push_back(crosslinkMode ? "addCrossLinkMods(linkers)" : "addCrossLinkMods");
    // The linker call adds nothing unless the search is a crosslinking one. It is still recorded
    // above, so the order of calls can be checked either way.
    if (crosslinkMode && !crosslinking) return;
    for (const std::string& name : split(list)) {
      if (auto* d = definition(name)) {
        variable.push_back(std::make_unique<CFormVariableModification>(nullptr, name, 0, d));
      }
    }
  }
  void addFormFixedMods(const std::string& list, const CrossLinkerSites*) override {
    calls.push_back("addFormFixedMods");
    for (const std::string& name : split(list)) {
      // A name the document does not resolve is passed over without an entry or a message.
      if (auto* d = definition(name)) {
        fixed.push_back(std::make_unique<CFormFixedModification>(nullptr, name, 0, d));
      }
    }
  }
  void setQuantitationMethod(const std::string&, bool) override {
    calls.push_back("setQuantitationMethod");
  }
  void addFormVariableMod(int query, const std::string& name) override {
    // A refused name returns before queries is touched, so a query whose names are all refused
    // leaves no entry behind. The refusal case in QueryModificationsGetTheirSets rests on this.
    if (refused.count(name) != 0) return;
    if (auto* d = definition(name)) {
      queries[query].push_back(std::make_unique<CFormVariableModification>(nullptr, name, 0, d));
    }
  }
  // The answer is fixed: the name given to setQuantitationMethod is not kept, only the call is
  // recorded.
  std::string getQuantitationMethodName() const override { return "SILAC"; }
  std::string getComp() const override { return comp; }
  const std::vector<std::unique_ptr<CModEntry>>& variableEntries() const override {
    return variable;
  }
  const std::vector<std::unique_ptr<CModEntry>>& fixedEntries() const override { return fixed; }
  const std::vector<std::unique_ptr<CComponent>>& components() const override {
    return componentList;
  }
  bool isQuantitationInUse() const override { return quantitation; }
  const tessolin::kx_quant_method* quantitationMethod() const override { return nullptr; }
  bool isConstrainSearch() const override { return constrain; }
  const tessolin::kx_crosslinking_method* crossLinkingMethod() const override { return nullptr; }
  std::vector<IsotopeSubstitution> componentIsotopes(const std::string& name) const override {
    const auto at = isotopes.find(name);
    // An empty list means the component has no isotope labels, which is what makes "light" the
    // unlabelled group in arrangement D.
    return at != isotopes.end() ? at->second : std::vector<IsotopeSubstitution>{};
  }
  std::vector<CFormVariableModification*> queryEntries(int query) const override {
    // The pointers stay owned by queries and die with removeQuery, so a caller has to finish with
    // them before it removes the query.
    std::vector<CFormVariableModification*> result;
    const auto at = queries.find(query);
    if (at == queries.end()) return result;
    for (const auto& entry : at->second) result.push_back(entry.get());
    return result;
  }
  void removeQuery(int query) override { queries.erase(query); }

  // A component with its variable and exclusive modifications.
  CComponent& addComponent(const std::string& name, const std::vector<std::string>& own,
                           const std::vector<std::string>& labels) {
    auto& component = componentList.emplace_back(std::make_unique<CComponent>(name));
    for (const std::string& n : own) {
      component->useVariableGroup().addModification(
          std::make_unique<CComponentVariableModification>(nullptr, n, 0, definition(n)));
    }
    for (const std::string& n : labels) {
      // The value of constrain is read here, once per modification, so a test has to set it before
      // it adds components; changing it later does not reach entries already made.
      component->useExclusiveGroup().addModification(
          std::make_unique<CComponentExclusiveModification>(nullptr, n, 0, constrain,
                                                            definition(n)));
    }
    return *component;
  }

  std::vector<std::string> calls;
  std::vector<std::unique_ptr<CModEntry>> variable;
  std::vector<std::unique_ptr<CModEntry>> fixed;
  std::vector<std::unique_ptr<CComponent>> componentList;
  std::map<std::string, std::vector<IsotopeSubstitution>> isotopes;
  // The map has no lock of its own. The four-thread test therefore depends on CModGroups letting
  // one thread at a time into the method's query calls.
  std::map<int, std::vector<std::unique_ptr<CFormVariableModification>>> queries;
  std::set<std::string> refused;
  bool quantitation = false;
  bool constrain = false;
  std::string comp;

 private:
  static std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> names;
    std::stringstream in(list);
    // Splits at bare commas and trims nothing: "Oxidation (M),Phospho (ST)" gives two names, an
    // empty list none, and a blank after a comma would become part of the name.
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
    return names;
  }
  tessolin::kx_modification* definition(const std::string& name) const {
    auto d = std::make_unique<tessolin::kx_modification>();
    // Gives up ownership on success and returns null for an unknown name, in which case the
    // unfinished definition is freed here.
    return d->setFromUnimod(name, m_unimod) ? d.release() : nullptr;
  }
  const tessolin::kx_umod_configfile& m_unimod;
};

// Puts a fresh FakeMethod behind groups for each test. The base SetUp has to come first, since the
// fake and the groups both work on the Unimod document it reads.
class ModGroupsTest : public ModGroupsTestBase {
 protected:
  void SetUp() override {
    ModGroupsTestBase::SetUp();
    // Each resetMethod makes a new fake and points the member at it. Settings made on the previous
    // one are gone, so a test that resets has to set them again.
    setModGroupsMethodFactory([this](CGlobalContext*) {
      auto made = std::make_unique<FakeMethod>(unimod);
      fake = made.get();
      return made;
    });
    groups.setUnimodFiles(&unimod, &unimod);
    groups.resetMethod();
  }
  void TearDown() override {
    // The groups are cleared while the document and the fake still exist. The factory captures
    // this fixture, so it must be removed before the fixture goes away.
    groups.clear();
    setModGroupsMethodFactory(nullptr);
    ModGroupsTestBase::TearDown();
  }

  // One pass and one chunk without queries of their own.
  void buildAndPrepare(bool errorTolerantPass = false) {
    // A failed build stops here, before the later steps use groups that may not be there. Tests
    // with query modifications spell the steps out instead, because the queries have to be added
    // before prepareMassComponents.
    ASSERT_TRUE(groups.buildGroups(errorTolerantPass, false));
    groups.setMassType();
    groups.prepareMassComponents(errorTolerantPass);
    groups.prepareForChunk(errorTolerantPass);
  }
  // Keeps the list's order, so comparisons with it also check the numbering, which follows that
  // order.
  static std::vector<std::string> titles(const std::vector<CModification*>& list) {
    std::vector<std::string> result;
    for (const CModification* m : list) result.push_back(m->title);
    return result;
  }
  std::vector<std::string> groupNames() const {
    std::vector<std::string> names;
    for (int g = 0; g < groups.groupCount; ++g)
      names.push_back(groups.groups[static_cast<std::size_t>(g)].name);
    return names;
  }

  CModGroups groups;
  // Not owned: the groups hold the method, and this pointer is good only until they replace or
  // drop it.
  FakeMethod* fake = nullptr;
};

TEST_F(ModGroupsTest, WithoutModificationsOneGroupAndTheMainComponent) {
  buildAndPrepare();
  // Comparing the whole vector checks the order as well as the calls. The cross-link lists are
  // asked for twice, the second time in linker mode.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"loadUnimod", "setCrossLinkingMethod",
                                                   "addCrossLinkMods", "addCrossLinkMods(linkers)",
                                                   "addFormFixedMods", "setQuantitationMethod"}));
  ASSERT_EQ(groups.groupCount, 1);
  // Set 0 exists even without any modification; sets for queries are numbered after it.
  EXPECT_EQ(groups.groups[0].setCount, 1);
  EXPECT_EQ(groups.mainComponent->setCount, 1);
  EXPECT_EQ(groups.groups[0].name, "");
  EXPECT_FALSE(groups.hasIsotopeComponents);
  EXPECT_TRUE(groups.groups[0].errorTolerantModifications.empty());
}

// With a limit of two, two variable modifications pass and a third makes the build fail, while the
// main component still takes all three.
TEST_F(ModGroupsTest, TheGroupIsLimitedAndTheMainComponentNot) {
  getOptions().maxVarMods = 2;
  getSearchParameters().fixedMods = "Carbamidomethyl (C)";
  getSearchParameters().variableMods = "Oxidation (M),Phospho (ST)";
  buildAndPrepare();
  EXPECT_EQ(titles(groups.groups[0].variableModifications),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (ST)"}));
  EXPECT_EQ(groups.mainComponent->fixedCount, 1);
  EXPECT_EQ(groups.groups[0].residueMassFixed[0]['C'], integerMass(103.009185 + 57.021464));

  // The fake appends to its lists on every build, so a new one is needed; otherwise the first
  // build's names would be counted again.
  groups.clear();
  groups.resetMethod();
  getSearchParameters().variableMods = "Oxidation (M),Phospho (ST),Phospho (Y)";
  EXPECT_FALSE(groups.buildGroups(false, false));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{138});
  // The main component is already filled when the group's limit ends the build, so a false result
  // does not mean empty components.
  EXPECT_EQ(groups.mainComponent->variableModifications.size(), 3u);
}

TEST_F(ModGroupsTest, ErrorTolerantCandidatesOnlyWhenAsked) {
  getSearchParameters().currentDatabaseType = kAminoAcidDatabase;
  struct Case {
    bool pass;
    bool manual;
    bool candidates;
  };
  // The first case has accessions but neither kind of error tolerance and gets no candidates. The
  // other two show that the pass flag or the manual setting alone is enough.
  for (const Case& k :
       {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    groups.clear();
    groups.resetMethod();
    getSearchParameters().manualErrorTolerant = k.manual;
    getSearchParameters().accessions = {"P1"};
    ASSERT_TRUE(groups.buildGroups(k.pass, false));
    EXPECT_EQ(!groups.groups[0].errorTolerantModifications.empty(), k.candidates);
    // The candidates belong to the groups; the main component stays without them in all three
    // cases.
    EXPECT_TRUE(groups.mainComponent->errorTolerantModifications.empty());
  }
}

// With constrain set and two components having exclusive modifications, each of those becomes a
// group with its label fixed. "plain" has no label and so gets no group, but its Phospho (Y) goes
// to both.
TEST_F(ModGroupsTest, ArrangementAOneGroupPerExclusiveComponent) {
  fake->quantitation = true;
  fake->constrain = true;
  fake->comp = "C(2)";
  fake->addComponent("light", {"Oxidation (M)"}, {"Acetyl (N-term)"});
  fake->addComponent("plain", {"Phospho (Y)"}, {});
  fake->addComponent("heavy", {}, {"Carbamyl (N-term)"});
  buildAndPrepare();
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"light", "heavy"}));
  EXPECT_EQ(groups.quantComposition, "C(2)");
  const CMassComponent& light = groups.groups[0];
  const CMassComponent& heavy = groups.groups[1];
  // Shared modifications come first and the component's own after them; this order sets their
  // numbers within the group.
  EXPECT_EQ(titles(light.variableModifications),
            (std::vector<std::string>{"Phospho (Y)", "Oxidation (M)"}));
  EXPECT_EQ(titles(heavy.variableModifications), std::vector<std::string>{"Phospho (Y)"});
  EXPECT_EQ(light.fixedModifications[0]->title, "Acetyl (N-term)");
  // Here -1 stands for no fixed N-terminal modification.
  EXPECT_NE(light.ntermFixedOwn, -1);
  EXPECT_EQ(heavy.fixedModifications[0]->title, "Carbamyl (N-term)");
  // The labels are fixed in their groups but stand as variable in the main component, which has to
  // cover all groups at once: Phospho 1, Oxidation 2, Acetyl 3, Carbamyl 4.
  EXPECT_EQ(titles(groups.mainComponent->variableModifications),
            (std::vector<std::string>{"Phospho (Y)", "Oxidation (M)", "Acetyl (N-term)",
                                      "Carbamyl (N-term)"}));
  // In the main numbering: Carbamyl is the main component's fourth.
  EXPECT_EQ(heavy.ntermFixed, 4);
}

// The same kind of components without constrain: the labels are no longer tied to a group, so one
// group, named after the first component, takes all of them as variable and has nothing fixed.
TEST_F(ModGroupsTest, ArrangementBOneGroupWithAllVariable) {
  fake->quantitation = true;
  fake->addComponent("light", {"Oxidation (M)"}, {"Acetyl (N-term)"});
  fake->addComponent("heavy", {}, {"Carbamyl (N-term)"});
  buildAndPrepare();
  EXPECT_EQ(groupNames(), std::vector<std::string>{"light"});
  const std::vector<std::string> all{"Oxidation (M)", "Acetyl (N-term)", "Carbamyl (N-term)"};
  EXPECT_EQ(titles(groups.groups[0].variableModifications), all);
  EXPECT_EQ(titles(groups.mainComponent->variableModifications), all);
  EXPECT_EQ(groups.groups[0].fixedCount, 0);
}

// Constrain is set but only one component has a label, so a single group is enough and the label
// is fixed in it. The main component again lists that label as variable.
TEST_F(ModGroupsTest, ArrangementCTheOneExclusiveGroupIsFixed) {
  fake->quantitation = true;
  fake->constrain = true;
  fake->addComponent("light", {"Oxidation (M)"}, {"Acetyl (N-term)"});
  fake->addComponent("other", {}, {});
  buildAndPrepare();
  ASSERT_EQ(groups.groupCount, 1);
  const CMassComponent& group = groups.groups[0];
  EXPECT_EQ(group.fixedCount, 1);
  EXPECT_EQ(group.fixedModifications[0]->title, "Acetyl (N-term)");
  EXPECT_EQ(titles(group.variableModifications), std::vector<std::string>{"Oxidation (M)"});
  EXPECT_EQ(titles(groups.mainComponent->variableModifications),
            (std::vector<std::string>{"Oxidation (M)", "Acetyl (N-term)"}));
}

TEST_F(ModGroupsTest, ArrangementDOneGroupPerIsotopeComponent) {
  fake->quantitation = true;
  fake->addComponent("light", {"Oxidation (M)"}, {});
  fake->addComponent("heavy", {"Phospho (Y)"}, {});
  fake->addComponent("medium", {}, {});
  // Labels are looked up by component name, so each key must match the name given to addComponent.
  fake->isotopes["heavy"] = {{"N", "N15"}};
  fake->isotopes["medium"] = {{"C", "C13"}};
  buildAndPrepare();
  EXPECT_TRUE(groups.hasIsotopeComponents);
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"light", "heavy", "medium"}));
  const double lysine = 128.094963;
  EXPECT_DOUBLE_EQ(groups.groups[0].residueMass[0]['K' - 'A'], lysine);
  // Lysine has two nitrogens and six carbons. 15N adds 2 * 0.99703497, giving 130.089033, and 13C
  // adds 6 * 1.00335483, giving 134.115092.
  EXPECT_NEAR(groups.groups[1].residueMass[0]['K' - 'A'], lysine + 2 * (15.00010897 - 14.003074),
              1e-6);
  EXPECT_NEAR(groups.groups[2].residueMass[0]['K' - 'A'], lysine + 6 * 1.00335483, 1e-6);
  // The heavy group also gets the light component's Oxidation (M): variable modifications are
  // pooled over the components here, not kept apart as in arrangement A.
  EXPECT_EQ(titles(groups.groups[1].variableModifications),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (Y)"}));
  EXPECT_EQ(titles(groups.mainComponent->variableModifications),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (Y)"}));

  // Without a component free of isotopes there is no group 0.
  groups.clear();
  groups.resetMethod();
  // The reset has made a new fake, so the switch, the component and its isotopes all have to be
  // given again.
  fake->quantitation = true;
  fake->addComponent("heavy", {}, {});
  fake->isotopes["heavy"] = {{"N", "N15"}};
  buildAndPrepare();
  EXPECT_EQ(groupNames(), std::vector<std::string>{"heavy"});
}

TEST_F(ModGroupsTest, IonOffsetsAreSumsOfIntegerElementMasses) {
  buildAndPrepare();
  for (const CMassComponent* c : {&groups.groups[0], groups.mainComponent.get()}) {
    // The sums are taken over masses already converted to integers and compared exactly. Adding
    // the doubles first and converting once could differ in the last unit.
    const auto v = [&](int e) { return c->elementMassFixed[e][0]; };
    EXPECT_EQ(c->ionOffsetMass[0], v(CMassComponent::kCO));
    EXPECT_EQ(c->ionOffsetMass[9], v(CMassComponent::kH) - v(CMassComponent::kCO));
    EXPECT_EQ(c->ionOffsetMass[22], v(CMassComponent::kN) + 5 * v(CMassComponent::kH) +
                                        v(CMassComponent::kO) + 3 * v(CMassComponent::kC));
    EXPECT_EQ(c->ionOffsetMass[30],
              3 * v(CMassComponent::kC) + 2 * v(CMassComponent::kO) + 2 * v(CMassComponent::kH));
  }
}

TEST_F(ModGroupsTest, GlobalBoundsCoverEverySetOfEveryComponent) {
  getSearchParameters().variableMods = "Oxidation (M)";
  ASSERT_TRUE(groups.buildGroups(false, false));
  groups.setMassType();
  std::vector<std::string> names{"Acetyl (N-term)"};
  int mainSet = -1;
  std::vector<int> groupSets;
  // Has to come before prepareMassComponents, so that the bounds below also take in the set made
  // for this query.
  ASSERT_TRUE(groups.addQueryModifications(2, names, mainSet, groupSets, false));
  groups.prepareMassComponents(false);
  groups.prepareForChunk(false);
  const CMassComponent& group = groups.groups[0];
  ASSERT_EQ(group.setCount, 2);
  EXPECT_EQ(groups.maxTerminalMass,
            std::max(group.setMaxTerminalMass[0], group.setMaxTerminalMass[1]));
  // Acetylation adds mass at the N-terminus, so set 1 gives the larger terminal bound; a maximum
  // taken from set 0 alone would be too small.
  EXPECT_GT(group.setMaxTerminalMass[1], group.setMaxTerminalMass[0]);
  // The query's modification sits on a terminus and leaves the residues alone, so set 0 already
  // gives both residue bounds.
  EXPECT_EQ(groups.maxResidueMass, group.setMaxResidueMass[0]);
  EXPECT_EQ(groups.minResidueMass, group.setMinResidueMass[0]);
}

TEST_F(ModGroupsTest, QueryModificationsGetTheirSets) {
  getSearchParameters().variableMods = "Oxidation (M)";
  ASSERT_TRUE(groups.buildGroups(false, false));
  std::vector<std::string> empty;
  int mainSet = -1;
  std::vector<int> groupSets;
  // An empty list succeeds without making a set, and mainSet keeps the -1 it came in with.
  EXPECT_TRUE(groups.addQueryModifications(0, empty, mainSet, groupSets, false));
  EXPECT_EQ(mainSet, -1);

  fake->refused = {"Phospho (ST)"};
  std::vector<std::string> refused{"Phospho (ST)"};
  // A refusal must leave nothing half done: no new set in the group and no query modification in
  // the main component.
  EXPECT_FALSE(groups.addQueryModifications(1, refused, mainSet, groupSets, false));
  EXPECT_EQ(groups.groups[0].setCount, 1);
  EXPECT_TRUE(groups.mainComponent->queryModifications.empty());

  std::vector<std::string> names{"Acetyl (N-term)", "Phospho (Y)"};
  ASSERT_TRUE(groups.addQueryModifications(2, names, mainSet, groupSets, false));
  EXPECT_EQ(names, (std::vector<std::string>{"Acetyl (N-term)", "Phospho (Y)"}));
  // The two components number sets differently: the main component puts query modifications into
  // its set 0, while the group opens set 1 for them.
  EXPECT_EQ(mainSet, 0);
  EXPECT_EQ(groupSets, std::vector<int>{1});
  EXPECT_EQ(groups.mainComponent->queryModifications.size(), 2u);
  // Once taken over, the query's entries are removed from the method.
  EXPECT_TRUE(fake->queryEntries(2).empty());

  // The main component's set 0 takes them; the group numbers them there.
  groups.prepareMassComponents(false);
  const CMassComponent& group = groups.groups[0];
  EXPECT_EQ(groups.mainComponent->setCount, 1);
  EXPECT_TRUE(group.fixedMapped);
  EXPECT_EQ(group.outputNumbers[1][1], 1);      // Oxidation
  // In set 1 the group counts Oxidation 1, Acetyl 2 and Phospho (Y) 3. Number 2 is therefore
  // position 1 of the query's own list, and number 3 is flagged on the next line as coming from
  // the query.
  EXPECT_EQ(group.queryModPositions[1][2], 1);  // Acetyl, first of the query's list
  EXPECT_TRUE(group.queryModFlags[1].test(3));
}

// The flag is set to true beforehand and expected to be false after preparation, which shows that
// it is worked out anew from the sets in use and not just left standing.
TEST_F(ModGroupsTest, NeutralLossFlagsFollowTheChunksSets) {
  getSearchParameters().variableMods = "Oxidation (M)";
  getSearchParameters().hasPepNeutralLossMods = true;
  buildAndPrepare();
  EXPECT_TRUE(groups.hasNeutralLossMasses);
  EXPECT_EQ(groups.mainComponent->neutralLossMasses[0], std::vector<double>{63.998285});
  EXPECT_FALSE(getSearchParameters().hasPepNeutralLossMods);

  // Starts a second chunk on the same groups. Clearing drops the sets, so each group needs
  // setupModifications again before a query can be added; the main component is only cleared.
  for (int g = 0; g < groups.groupCount; ++g) groups.groups[g].clearTables();
  groups.mainComponent->clearTables();
  for (int g = 0; g < groups.groupCount; ++g)
    ASSERT_TRUE(groups.groups[g].setupModifications(false));
  std::vector<std::string> names{"Amidated (C-term)"};
  int mainSet = 0;
  std::vector<int> groupSets;
  ASSERT_TRUE(groups.addQueryModifications(0, names, mainSet, groupSets, false));
  groups.prepareMassComponents(false);
  EXPECT_TRUE(getSearchParameters().hasPepNeutralLossMods);
  EXPECT_TRUE(getSearchParameters().hasReqPepNeutralLossMods);
}

// The second and third lists hold the same titles in a different order and must share one set. Set
// 0 and three distinct lists make the expected count of four.
TEST_F(ModGroupsTest, QueriesAddedFromFourThreadsGiveTheSetsOfOne) {
  getSearchParameters().variableMods = "Oxidation (M)";
  const std::vector<std::vector<std::string>> lists{{"Phospho (ST)"},
                                                    {"Acetyl (N-term)", "Phospho (Y)"},
                                                    {"Phospho (Y)", "Acetyl (N-term)"},
                                                    {"Amidated (C-term)"}};
  const auto run = [&](int threads) {
    groups.clear();
    groups.resetMethod();
    EXPECT_TRUE(groups.buildGroups(false, false));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Threads step through the queries with a stride. With four threads, thread t always gets
        // list t, so threads 1 and 2 compete to create the same shared set.
        for (int q = t; q < 40; q += threads) {
          // A copy for each query, because addQueryModifications takes the names by non-const
          // reference and lists is shared between the threads.
          std::vector<std::string> names = lists[static_cast<std::size_t>(q) % lists.size()];
          int mainSet = 0;
          std::vector<int> groupSets;
          EXPECT_TRUE(groups.addQueryModifications(q, names, mainSet, groupSets, false));
        }
      });
    }
    // All workers must have finished before the set table is read without a lock.
    for (std::thread& worker : workers) worker.join();
    std::set<std::set<std::string>> sets;
    // The index numbers are left out on purpose: they depend on which thread arrives first, while
    // the title sets do not.
    for (const auto& [titleSet, index] : groups.groups[0].setIndexByTitles) sets.insert(titleSet);
    return std::make_pair(groups.groups[0].setCount, sets);
  };
  const auto one = run(1);
  const auto four = run(4);
  EXPECT_EQ(one.first, 4);
  EXPECT_EQ(four, one);
}

}  // namespace
}  // namespace korvex::test
