#include "nph_korvex/process/crosslink_setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/quantitation/method.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

// Stands in for the registry of a crosslinking method: the search's
// crosslinkers are made here (XL1 on K with two losses, only the second a
// master loss; XL2 on the protein N-terminus), and XL1 alone has derived
// names.
class LinkerMethod : public IModGroupsMethod {
 public:
  explicit LinkerMethod(int& made) { ++made; }

  void loadUnimod(const std::vector<int>*) override {}
  void setCrossLinkingMethod(const std::string&) override {}
  void addCrossLinkMods(const std::string&, bool crosslinking, bool, bool, bool crosslinkMode,
                        LinkerMap* linkerMap) override {
    if (!crosslinkMode || !crosslinking) return;
    add(linker("XL1", tessolin::kx_modification::kResidues, 'K', 138.0681));
    add(linker("XL2", tessolin::kx_modification::kProteinNterm, 0, 96.0211));
    if (linkerMap != nullptr) (*linkerMap)["XL1"] = {"XL1 monolink", "XL1 looplink"};
  }
  void addFormFixedMods(const std::string&, const CrossLinkerSites*) override {}
  void setQuantitationMethod(const std::string&, bool) override {}
  void addFormVariableMod(int, const std::string&) override {}
  std::string getQuantitationMethodName() const override { return ""; }
  std::string getComp() const override { return ""; }
  const std::vector<std::unique_ptr<CModEntry>>& variableEntries() const override {
    return m_variable;
  }
  const std::vector<std::unique_ptr<CModEntry>>& fixedEntries() const override { return m_fixed; }
  const std::vector<std::unique_ptr<CComponent>>& components() const override {
    return m_components;
  }
  bool isQuantitationInUse() const override { return false; }
  const tessolin::kx_quant_method* quantitationMethod() const override { return nullptr; }
  bool isConstrainSearch() const override { return false; }
  const tessolin::kx_crosslinking_method* crossLinkingMethod() const override {
    return &m_crosslinking;
  }
  std::vector<IsotopeSubstitution> componentIsotopes(const std::string&) const override {
    return {};
  }
  std::vector<CFormVariableModification*> queryEntries(int) const override { return {}; }
  void removeQuery(int) override {}

 private:
  static tessolin::kx_modification* linker(const std::string& title, int kind, char residue,
                                           double delta) {
    auto* made = new tessolin::kx_modification();
    made->setTitle(title);
    made->setModificationType(kind);
    made->setDelta(delta, delta + 0.1);
    if (residue != 0) made->addResidue(residue, 128.09496 + delta, 128.17 + delta);
    made->setCrosslinker(true);
    return made;
  }
  void add(tessolin::kx_modification* definition) {
    m_variable.push_back(
        std::make_unique<CFormVariableModification>(nullptr, definition->getTitle(), 0, definition));
  }
  std::vector<std::unique_ptr<CModEntry>> m_variable;
  std::vector<std::unique_ptr<CModEntry>> m_fixed;
  std::vector<std::unique_ptr<CComponent>> m_components;
  tessolin::kx_crosslinking_method m_crosslinking;
};

class CrosslinkSetUpTest : public ModGroupsTestBase {
 protected:
  void SetUp() override {
    ModGroupsTestBase::SetUp();
    getSearchParameters().crosslinkSearch = true;
    getSearchParameters().interLink = true;
    getSearchParameters().crosslinkerNames = "XL1,XL2";
    setModGroupsMethodFactory(
        [this](CGlobalContext*) { return std::make_unique<LinkerMethod>(methodsMade); });
    groups.setUnimodFiles(&unimod, &unimod);
    groups.resetMethod();
  }
  void TearDown() override {
    groups.clear();
    setModGroupsMethodFactory(nullptr);
    getSearchParameters().crosslinkerNames.clear();
    ModGroupsTestBase::TearDown();
  }

  CModGroups groups;
  int methodsMade = 0;
  SearchContextSettings settings;
};

TEST_F(CrosslinkSetUpTest, EachCrosslinkerGetsItsSitesNamesAndNumberedLines) {
  CSeqIteratorArray array(&settings, 1);
  std::set<std::string> names;
  std::vector<std::pair<std::string, std::int32_t>> lines;
  ASSERT_TRUE(crosslinkSetUp(groups, &array, nullptr, 0, names, lines));

  ASSERT_EQ(lines.size(), 2u);
  // Consecutive numbers from the lowest linker modification number.
  const std::string first = lines[0].first;
  const std::string n = first.substr(5, first.find('=') - 5);
  const std::string next = std::to_string(std::stoi(n) + 1);
  EXPECT_GT(std::stoi(n), 0);
  // (the residue masses round the delta in its last digits)
  EXPECT_EQ(first.rfind("delta" + n + "=138.068", 0), 0u);
  EXPECT_NE(first.find(",XL1\nNeutralLoss" + n + "=0.000000\n"), std::string::npos);
  EXPECT_EQ(lines[0].second, 2);
  EXPECT_EQ(lines[1].first.rfind("delta" + next + "=96.021", 0), 0u);
  EXPECT_NE(lines[1].first.find(",XL2\nNeutralLoss" + next + "=0.000000\n"), std::string::npos);
  // Only XL1 has derived names.
  EXPECT_EQ(names, (std::set<std::string>{"XL1 looplink", "XL1 monolink"}));
  // The collection tests candidates against both linkers' sites.
  const LinkerSites& sites = array.collectionRules().sites;
  EXPECT_EQ(sites.kinds, (std::vector<std::int32_t>{LinkerSites::kResidues, LinkerSites::kProteinN}));
  EXPECT_EQ(sites.residues[0], "K");
  EXPECT_EQ(array.crossLinkerIds(), (std::vector<int>{0, 1}));
  // The groups are torn down and the method renewed for the standard pass.
  EXPECT_EQ(groups.groupCount, 0);
  EXPECT_EQ(methodsMade, 2);
  EXPECT_NE(groups.method, nullptr);

  const CrossLinkerSites forFixed = crossLinkerSitesOf(array);
  EXPECT_EQ(forFixed.kinds, (std::vector<int>{CrossLinkerSites::kResidueSite,
                                              CrossLinkerSites::kProteinNTerminalSite}));
}

TEST(CrosslinkerMassesTest, MassTypeChoosesTheMassesAndLossesKeepTheirMasterMarks) {
  CModification linker(nullptr);
  linker.title = "DSS";
  linker.deltaMasses = {138.0681, 138.1443, 0.0, 0.0};
  linker.residueLossMonoD = {0.0, 18.0106, 17.0265};
  linker.residueLossAvgD = {0.0, 18.0153, 17.0305};
  linker.residueLossMaster = {1, 1, 0};
  linker.pepLossMono = {97.9769};
  linker.pepLossAvg = {97.9952};
  const CrosslinkerMasses mono = crosslinkerMassesOf(linker, 0);
  EXPECT_EQ(mono.delta, 138.0681);
  EXPECT_EQ(mono.losses, (std::vector<double>{0.0, 18.0106, 17.0265}));
  EXPECT_EQ(mono.masterLoss, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(mono.peptideLosses, (std::vector<double>{97.9769}));
  const CrosslinkerMasses average = crosslinkerMassesOf(linker, 1);
  EXPECT_EQ(average.delta, 138.1443);
  EXPECT_EQ(average.losses[1], 18.0153);
  // Loss 2 master, loss 3 not: lines 1 to 4, and the peptide loss line.
  const auto [text, count] = crosslinkerLines(4, mono);
  EXPECT_EQ(count, 5);
  EXPECT_NE(text.find("NeutralLoss4_master=18.010600\nNeutralLoss4_slave=17.026500\n"),
            std::string::npos);
  EXPECT_NE(text.find("PepNeutralLoss4=97.976900\n"), std::string::npos);
}

// The search-combination check through the process: each refusal is its
// own fatal message, in a fixed order, and the link flags decide the pass
// count. Run in a child, since the reporter ends a process at a fatal
// message unless told to go on.
struct CombinationCase {
  const char* name;
  bool decoy, nucleicAcid, noEnzyme, automatic, manual, interLink, intraLink, loopLink;
  const char* messages;
  int passes;
};

class SearchCombinationTest : public ::testing::TestWithParam<CombinationCase> {};

TEST_P(SearchCombinationTest, RefusalsComeInOrderAndLinkFlagsChooseThePasses) {
  const CombinationCase& c = GetParam();
  TempDir dir;
  const auto outcome = runInChild(dir.path(), [&c] {
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    CSearchParameters& p = getSearchParameters(nullptr);
    p.crosslinkSearch = true;
    p.decoySearch = c.decoy;
    p.hasNucleicAcidDatabase = c.nucleicAcid ? 1 : 0;
    p.enzymeKind = c.noEnzyme ? 1 : 3;
    p.automaticErrorTolerant = c.automatic;
    p.manualErrorTolerant = c.manual;
    p.interLink = c.interLink;
    p.intraLink = c.intraLink;
    p.loopLink = c.loopLink;
    FakeJobControl control;
    TestProcess process(control);
    const bool accepted = process._checkSearchCombinations();
    std::printf("\n%s; passes %d\n", accepted ? "accepted" : "refused", process.passesTotal());
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // The reported messages, in order, from their numbers in the output.
  std::string seen;
  for (std::size_t at = outcome.output.find("[M00"); at != std::string::npos;
       at = outcome.output.find("[M00", at + 1)) {
    seen += " " + outcome.output.substr(at + 4, 3);
  }
  const std::string result = seen.empty() ? "accepted" : "refused";
  EXPECT_EQ(result + seen, c.messages);
  const std::string passes = "\n" + result + "; passes " + std::to_string(c.passes) + "\n";
  EXPECT_NE(outcome.output.find(passes), std::string::npos) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
    Crosslinking, SearchCombinationTest,
    ::testing::Values(
        CombinationCase{"AllRefused", true, true, true, true, true, true, false, false,
                        "refused 598 600 601 596 597", 2},
        CombinationCase{"DecoyBeforeAutomatic", true, false, false, true, false, false, false,
                        false, "refused 598 596", 1},
        CombinationCase{"InterLinkTwoPasses", false, false, false, false, false, true, false,
                        false, "accepted", 2},
        CombinationCase{"IntraLinkTwoPasses", false, false, false, false, false, false, true,
                        false, "accepted", 2},
        CombinationCase{"LoopLinkAloneOnePass", false, false, false, false, false, false, false,
                        true, "accepted", 1}),
    [](const ::testing::TestParamInfo<CombinationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvex::test
