#include "nph_korvex/process/crosslink_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/quantitation/method_for_mod_groups.h"
#include "nph_korvex/quantitation/scratch_installation.h"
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

// The crosslink set-up with the program's own registry: the crosslinking
// method DSS of a scratch installation, whose crosslinker Xlink:DSS (K) has
// a zero-mass loss and a water uptake named as its monolink.
class CrosslinkSetUpTest : public ModGroupsTestBase {
 protected:
  void SetUp() override {
    ModGroupsTestBase::SetUp();
    const std::filesystem::path data = std::filesystem::absolute(testDataDir());
    const std::filesystem::path schema = m_scratch.root / "html/xmlns/schema/crosslinking_1";
    std::filesystem::create_directories(schema);
    std::filesystem::copy_file(data / "kxparser/configfiles/crosslinking_1.xsd",
                               schema / "crosslinking_1.xsd");
    std::filesystem::copy_file(data / "nph_korvex/quantitation/crosslinking_methods.xml",
                               m_scratch.root / "config/crosslinking.xml");
    std::filesystem::copy_file(data / "nph_korvex/quantitation/unimod_xl_linker.xml",
                               m_scratch.root / "config/unimod_xl.xml",
                               std::filesystem::copy_options::overwrite_existing);
    forgetCrossLinkingMethods();
    useMethodForModGroups();
    getSearchParameters().crosslinkingMethod = "DSS";
    groups.resetMethod();
    groups.method->setCrossLinkingMethod("DSS");
    groups.method->prepareCrossLinking();
    // The method's own settings messages (its limits and accessions) are
    // the registry's tests' concern.
    messages.clear();
  }
  void TearDown() override {
    groups.clear();
    setModGroupsMethodFactory(nullptr);
    forgetCrossLinkingMethods();
    CSearchParameters& parameters = getSearchParameters();
    parameters.crosslinkers.clear();
    parameters.crosslinkNonPairingSites.clear();
    parameters.crosslinkAccessions.clear();
    ModGroupsTestBase::TearDown();
  }
  static void forgetCrossLinkingMethods() {
    getCrosslinkingConfigFile()->defaultValues();
    getCrosslinkingConfigFile()->errs().clear();
  }

  ScratchInstallation m_scratch;
  SearchMessageRecorder messages;
  CModGroups groups;
  SearchContextSettings settings;
};

TEST_F(CrosslinkSetUpTest, EachCrosslinkerGetsItsSitesAndNumberedLines) {
  ASSERT_TRUE(getSearchParameters().interLink);
  ASSERT_EQ(getSearchParameters().crosslinkerNames, "Xlink:DSS (K)");
  CSeqIteratorArray array(&settings, 1);
  std::map<std::string, int> names;
  std::vector<std::pair<std::string, std::int32_t>> lines;
  ASSERT_TRUE(crosslinkSetUp(groups, &array, nullptr, 0, names, lines));
  EXPECT_TRUE(messages.numbers().empty()) << messages.numbers().size();

  // The crosslinker itself joins the two peptides, numbered from the
  // lowest linker modification number; the monolink its water uptake
  // gives is filed under it.
  ASSERT_EQ(lines.size(), 1u);
  const std::string& first = lines[0].first;
  const std::string n = first.substr(5, first.find('=') - 5);
  EXPECT_GT(std::stoi(n), 0);
  EXPECT_EQ(first.rfind("delta" + n + "=138.068", 0), 0u) << first;
  EXPECT_NE(first.find(",Xlink:DSS (K)\nNeutralLoss" + n + "=0.000000\n"), std::string::npos)
      << first;
  EXPECT_EQ(names, (std::map<std::string, int>{{"Xlink:DSS_kxnphxgml[156] (K)", std::stoi(n)}}));
  // The collection tests candidates against the linker's lysine.
  const LinkerSites& sites = array.collectionRules().sites;
  EXPECT_EQ(sites.kinds, std::vector<std::int32_t>{LinkerSites::kResidues});
  EXPECT_EQ(sites.residues[0], "K");
  EXPECT_EQ(array.crossLinkerIds(), std::vector<int>{0});
  // The groups are torn down and the method renewed for the standard pass.
  EXPECT_EQ(groups.groupCount, 0);
  EXPECT_NE(groups.method, nullptr);
  EXPECT_EQ(crossLinkerSitesOf(array).kinds, std::vector<int>{CrossLinkerSites::kResidueSite});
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
