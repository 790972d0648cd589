// Bringing a crosslinking method into a search: its settings checked into
// the search parameters, and each crosslinker's own, monolink and loop-link
// modifications. The methods are those of a small crosslinking.xml in a
// scratch installation whose crosslinking Unimod file holds one crosslinker
// with a zero-mass loss and a water uptake.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/crosslink_names.h"
#include "nph_korvex/quantitation/method.h"
#include "registry_harness.h"
#include "scratch_installation.h"
#include "support/test_data.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Gives each test its own installation on disk. The search parameters and the crosslinking
// configuration are shared by the process, so SetUp and TearDown reset them on both sides of a
// test.
class MethodCrossLinkingTest : public ::testing::Test {
 protected:
  // The order matters: the files must be in place before the configuration is forgotten and the
  // Unimod file loaded, and the messages are cleared last so that a test counts its own alone.
  void SetUp() override {
    const fs::path data = fs::absolute(test::testDataDir());
    const fs::path schema = m_scratch.root / "html/xmlns/schema/crosslinking_1";
    fs::create_directories(schema);
    fs::copy_file(data / "kxparser/configfiles/crosslinking_1.xsd", schema / "crosslinking_1.xsd");
    fs::copy_file(data / "nph_korvex/quantitation/crosslinking_methods.xml",
                  m_scratch.root / "config/crosslinking.xml");
    // The scratch installation already has a file of this name, and copy_file fails on an existing
    // target unless told to overwrite.
    fs::copy_file(data / "nph_korvex/quantitation/unimod_xl_linker.xml",
                  m_scratch.root / "config/unimod_xl.xml", fs::copy_options::overwrite_existing);
    forgetCrossLinkingMethods();
    m_saved = std::make_unique<Saved>(getSearchParameters());
    m_method.loadUnimod();
    m_messages.clear();
  }
  void TearDown() override {
    m_saved->restore(getSearchParameters());
    // Otherwise the next test could meet methods read from an installation that no longer exists.
    forgetCrossLinkingMethods();
  }
  // Puts the shared configuration object back to its defaults. Its error list is cleared
  // separately, so that an earlier schema failure is not carried along.
  static void forgetCrossLinkingMethods() {
    tessolin::kx_crosslinking_configfile& config = *getCrosslinkingConfigFile();
    config.defaultValues();
    config.errs().clear();
  }

  // The method's settings in the search parameters, as a fresh search
  // would have them, with databases the form names.
  CSearchParameters& prepared(const std::string& method,
                              const std::vector<std::string>& databases = {}) {
    CSearchParameters& parameters = getSearchParameters();
    // The names must be set before prepareCrossLinking, which compares the method's accessions
    // with them.
    parameters.databaseNames = databases;
    m_method.setCrossLinkingMethod(method);
    m_method.prepareCrossLinking();
    return parameters;
  }

  // Names in the order the entries were added, which several tests compare.
  std::vector<std::string> variableNames() const {
    std::vector<std::string> names;
    for (const auto& entry : m_method.variableEntries()) names.push_back(entry->name());
    return names;
  }

  // What the tests change in the process's search parameters.
  struct Saved {
    explicit Saved(const CSearchParameters& p)
        : crosslinkSearch(p.crosslinkSearch), interLink(p.interLink), intraLink(p.intraLink),
          loopLink(p.loopLink), databaseNames(p.databaseNames) {}
    // The five saved values are put back, but the crosslinker, site and accession lists are
    // emptied whatever they held before. Numeric limits such as crosslinkMaxProteins are left as
    // they are.
    void restore(CSearchParameters& p) const {
      p.crosslinkSearch = crosslinkSearch;
      p.interLink = interLink;
      p.intraLink = intraLink;
      p.loopLink = loopLink;
      p.databaseNames = databaseNames;
      p.crosslinkers.clear();
      p.crosslinkerNames.clear();
      p.crosslinkNonPairingSites.clear();
      p.crosslinkAccessions.clear();
    }
    bool crosslinkSearch, interLink, intraLink, loopLink;
    std::vector<std::string> databaseNames;
  };

  test::ScratchInstallation m_scratch;
  test::RegistryMessages m_messages;
  // Constructed before SetUp writes the files, which is why the Unimod file is loaded there and
  // not here.
  CMethod m_method{nullptr};
  std::unique_ptr<Saved> m_saved;
};

// A method of the scratch file, the messages its set-up must give in order, and a check of the
// outcome. The numbers are asserted first, so a check may index the messages up to their count.
struct SetUpCase {
  const char* method;
  std::vector<int> numbers;
  std::function<void(const CSearchParameters&, const std::vector<test::RecordedMessage>&)> check;
};

TEST_F(MethodCrossLinkingTest, MethodSettingsReachTheSearchParameters) {
  const std::string invalidFlags =
      "You must provide a valid value for IntraLink, InterLink and LoopLink for this crosslink "
      "search to be valid. (i.e.:true, false, yes, no, 1, 0)";
  using Messages = std::vector<test::RecordedMessage>;
  const std::vector<SetUpCase> cases{
      {"Off", {}, [](const CSearchParameters& p, const Messages&) { EXPECT_FALSE(p.crosslinkSearch); }},
      {"NoStrategy", {621},
       [](const CSearchParameters& p, const Messages& m) {
         EXPECT_TRUE(p.crosslinkSearch);
         EXPECT_EQ(m[0].args, std::vector<std::string>{""});
       }},
      {"Maybe", {609},
       [&](const CSearchParameters& p, const Messages& m) {
         // IntraLink is taken over although another flag of the same method is invalid.
         EXPECT_TRUE(p.intraLink);
         EXPECT_TRUE(p.loopLink);  // unchanged by the invalid word
         EXPECT_EQ(p.crosslinkMaxProteins, 100);  // never read
         EXPECT_EQ(m[0].args, std::vector<std::string>{invalidFlags});
       }},
      {"NoScope", {}, [](const CSearchParameters& p, const Messages&) {
         EXPECT_EQ(p.crosslinkMaxProteins, 100);
       }},
      {"LoopOnly", {}, [](const CSearchParameters& p, const Messages&) {
         EXPECT_TRUE(p.loopLink);
         // The method's own settings clear both flags, leaving loop links alone.
         EXPECT_FALSE(p.intraLink || p.interLink);
       }},
      {"NoLinker", {609},
       [](const CSearchParameters&, const Messages& m) {
         EXPECT_EQ(m[0].args, std::vector<std::string>{
                                  "You must provide at least one crosslinker for this crosslink "
                                  "search to be valid."});
       }},
      {"Sites", {}, [](const CSearchParameters& p, const Messages&) {
         const std::set<std::string> k{"K"};
         // The four sites are separate keys, each with its own set holding K.
         EXPECT_EQ(p.crosslinkNonPairingSites,
                   (std::map<std::string, std::set<std::string>>{
                       {"K", k}, {"S", k}, {"T", k}, {"Y", k}}));
       }},
      {"DSS", {618, 618, 613, 612},
       [](const CSearchParameters& p, const Messages& m) {
         EXPECT_TRUE(p.interLink);
         EXPECT_EQ(p.crosslinkMinCharge, 0);
         // MinLen was rejected with the second 618, so the length falls back to the search option.
         EXPECT_EQ(p.crosslinkMinLength, getOptions().minPepLenInSearch);
         EXPECT_EQ(p.crosslinkMinPrecursorMr, 512);
         // MaxProteins was rejected with the first 618, which leaves the limit at 100.
         EXPECT_EQ(p.crosslinkMaxProteins, 100);
         EXPECT_EQ(m[0].args, (std::vector<std::string>{
                                  "MaxProteins", "expected a non-zero positive integer"}));
         EXPECT_EQ(m[1].args.front(), "MinLen");
         // The form says "tiny" and the method "TINY". The difference in case is reported, yet the
         // accession is kept below under the method's spelling.
         EXPECT_EQ(m[2].args, (std::vector<std::string>{"tiny", "TINY"}));
         // No database called "other" was given to this search. That too is reported without
         // dropping the accession.
         EXPECT_EQ(m[3].args, (std::vector<std::string>{"other", "P1"}));
         EXPECT_EQ(p.crosslinkers, std::vector<std::string>{"Xlink:DSS (K)"});
         EXPECT_EQ(p.crosslinkerNames, "Xlink:DSS (K)");
         EXPECT_EQ(p.crosslinkNonPairingSites,
                   (std::map<std::string, std::set<std::string>>{{"K", {"N-term"}}}));
         EXPECT_EQ(p.crosslinkAccessions,
                   (std::vector<std::pair<std::string, std::string>>{
                       {"TINY", "PMF01"}, {"other", "P1"}, {"", ""}}));
       }},
      // The lookup is exact.
      {"dss", {607}, [](const CSearchParameters&, const Messages& m) {
         EXPECT_EQ(m[0].args, std::vector<std::string>{"dss"});
       }},
  };
  for (const SetUpCase& c : cases) {
    m_saved->restore(getSearchParameters());
    // Set after the restore, which would overwrite it. The "Maybe" case relies on it to show that
    // an invalid word leaves the flag alone.
    getSearchParameters().loopLink = true;
    m_messages.clear();
    const CSearchParameters& parameters = prepared(c.method, {"tiny"});
    // Stops at a mismatch, because the check below reads messages by index.
    ASSERT_EQ(m_messages.numbers(), c.numbers) << c.method;
    c.check(parameters, m_messages.messages());
  }
}

TEST_F(MethodCrossLinkingTest, FileFailingItsSchemaNamesBothFiles) {
  // Replacing the file this late works because SetUp left the methods unread: they are read when
  // prepared() asks for one.
  test::writeFile(m_scratch.root / "config/crosslinking.xml", "<kxm:crosslinking/>");
  prepared("DSS");
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{606});
  EXPECT_EQ(m_messages.messages()[0].args,
            (std::vector<std::string>{"../config/crosslinking.xml",
                                      "../html/xmlns/schema/crosslinking_1/crosslinking_1.xsd"}));
  // The failure leaves no method selected, so callers must allow for null.
  EXPECT_EQ(m_method.crossLinkingMethod(), nullptr);
}

// The crosslinker records as the two calls of a pass make them.
class CrossLinkerModsTest : public MethodCrossLinkingTest {
 protected:
  // Sets up the method and then adds its modifications. An empty names takes the crosslinkers the
  // method itself listed, and map, when given, receives the derived names for each crosslinker.
  void add(const std::string& method, bool crosslinkPass, bool loopLink,
           LinkerMap* map = nullptr, const std::string& names = "") {
    CSearchParameters& parameters = prepared(method);
    // Must follow prepared(), which writes the method's own loop-link setting.
    parameters.loopLink = loopLink;
    // Drops the set-up messages, four of them for DSS, so that the tests see those of
    // addCrossLinkMods.
    m_messages.clear();
    m_method.addCrossLinkMods(names.empty() ? parameters.crosslinkerNames : names, true, true,
                              crosslinkPass, true, map);
  }
};

TEST_F(CrossLinkerModsTest, StandardPassAddsOnlyTheMonolink) {
  add("DSS", false, false);
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_EQ(variableNames(), std::vector<std::string>{"Xlink:DSS_kxnphxgml[156] (K)"});
  const tessolin::kx_modification& monolink = *m_method.variableEntries()[0]->modification();
  EXPECT_TRUE(monolink.isCrosslinker());
  EXPECT_EQ(monolink.getLinkerIndex(), 1);
  // The linker's 138.06808 plus one water, 18.010565, is 156.078645, which appears in the name as
  // [156].
  EXPECT_NEAR(monolink.getDelta(0), 138.06808 + 18.010565, 1e-6);
}

TEST_F(CrossLinkerModsTest, CrosslinkPassAddsTheCrosslinkerFirst) {
  LinkerMap map;
  add("DSS", true, false, &map);
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_EQ(variableNames(),
            (std::vector<std::string>{"Xlink:DSS (K)", "Xlink:DSS_kxnphxgml[156] (K)"}));
  EXPECT_TRUE(m_method.variableEntries()[0]->modification()->isMonolink());
  // The crosslinker's own name is the key and its derived names are the value. Loop links are off
  // in this pass, so the monolink stands alone.
  EXPECT_EQ(map, (LinkerMap{{"Xlink:DSS (K)", {"Xlink:DSS_kxnphxgml[156] (K)"}}}));
}

TEST_F(CrossLinkerModsTest, LoopLinkAddsTheZeroLossModification) {
  add("DSS", false, true);
  // The zero-mass loss leaves the linker at its full 138, hence [138]. The loop link comes before
  // the monolink.
  ASSERT_EQ(variableNames(), (std::vector<std::string>{"Xlink:DSS_kxnphxgll[138] (K)",
                                                       "Xlink:DSS_kxnphxgml[156] (K)"}));
  EXPECT_TRUE(m_method.variableEntries()[0]->modification()->isLooplinkAllowed());
  EXPECT_FALSE(m_method.variableEntries()[1]->modification()->isLooplinkAllowed());
}

TEST_F(CrossLinkerModsTest, ANameListedTwiceDerivesOnce) {
  // The list is split at the comma. Each mention adds the crosslinker's own entry, but the
  // monolink is derived once, giving three entries and not four.
  add("DSS", true, false, nullptr, "Xlink:DSS (K),Xlink:DSS (K)");
  // Each of the crosslinker's own entries owns its copy of the definition.
  EXPECT_EQ(variableNames(),
            (std::vector<std::string>{"Xlink:DSS (K)", "Xlink:DSS (K)",
                                      "Xlink:DSS_kxnphxgml[156] (K)"}));
  EXPECT_NE(m_method.variableEntries()[0]->modification(),
            m_method.variableEntries()[1]->modification());
}

TEST_F(CrossLinkerModsTest, LinkerWithoutCrosslinkGroupIsPlainAndFailsLinking) {
  // Even outside the crosslink pass such a linker is added under its own name, with nothing
  // derived from it. Message 605 reports that linking failed.
  add("Plain", false, false);
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{605});
  EXPECT_EQ(variableNames(), std::vector<std::string>{"Xlink:BS2 (K)"});

  m_messages.clear();
  // A second method object, so the entries added for "Plain" play no part in what follows.
  CMethod unknownCode(nullptr);
  unknownCode.loadUnimod();
  // The names left by "Plain" would otherwise still be in the shared parameters.
  getSearchParameters().crosslinkerNames.clear();
  unknownCode.setCrossLinkingMethod("UnknownCode");
  unknownCode.prepareCrossLinking();
  unknownCode.addCrossLinkMods(getSearchParameters().crosslinkerNames, true, true, false, true);
  // The messages are not cleared between the two calls, so this covers both set-up and adding.
  EXPECT_EQ(m_messages.numbers(), (std::vector<int>{622, 605}));
}

// The shipped crosslinking.xml on the shipped crosslinking Unimod file: every
// method sets up without a message, and in the crosslink pass each of its
// linkers adds its own modification, its loop link and its monolinks.
class ShippedCrossLinkingTest : public MethodCrossLinkingTest {
 protected:
  // The base set-up has already copied and loaded the small files. The shipped ones then overwrite
  // them, and both the crosslinking methods and the Unimod tables must be dropped before loading
  // again, or the small linker file would stay in use.
  void SetUp() override {
    MethodCrossLinkingTest::SetUp();
    const auto replace = fs::copy_options::overwrite_existing;
    for (const char* file : {"config/unimod_xl.xml", "config/crosslinking.xml",
                             "html/xmlns/schema/crosslinking_1/crosslinking_1.xsd"}) {
      fs::copy_file(test::sourceTreePath(file), m_scratch.root / file, replace);
    }
    forgetCrossLinkingMethods();
    test::resetUnimodTables();
    m_method.loadUnimod();
    m_messages.clear();
  }
};

TEST_F(ShippedCrossLinkingTest, EveryMethodSetsUpWithItsLinkersMonolinksAndLoopLinks) {
  struct Shipped {
    const char* method;
    std::vector<std::string> linkers;
    std::vector<std::string> derived;  // loop links and monolinks
  };
  // The bracketed numbers are whole masses, and a monolink lies one water above its loop link: 138
  // and 156, 158 and 176, 96 and 114. EDC has loop links at -18 for its three sites and no
  // monolink.
  const std::vector<Shipped> methods{
      {"DSS",
       {"Xlink:DSS (K)", "Xlink:DSS (Protein N-term)"},
       {"Xlink:DSS_kxnphxgll[138] (K)", "Xlink:DSS_kxnphxgml[156] (K)",
        "Xlink:DSS_kxnphxgll[138] (Protein N-term)", "Xlink:DSS_kxnphxgml[156] (Protein N-term)"}},
      {"BS3",
       {"Xlink:DSS (K)", "Xlink:DSS (Protein N-term)"},
       {"Xlink:DSS_kxnphxgll[138] (K)", "Xlink:DSS_kxnphxgml[156] (K)",
        "Xlink:DSS_kxnphxgll[138] (Protein N-term)", "Xlink:DSS_kxnphxgml[156] (Protein N-term)"}},
      {"DSSO",
       {"Xlink:DSSO (K)", "Xlink:DSSO (Protein N-term)"},
       {"Xlink:DSSO_kxnphxgll[158] (K)", "Xlink:DSSO_kxnphxgml[176] (K)",
        "Xlink:DSSO_kxnphxgll[158] (Protein N-term)",
        "Xlink:DSSO_kxnphxgml[176] (Protein N-term)"}},
      {"BS2G",
       {"Xlink:BS2G (K)", "Xlink:BS2G (Protein N-term)"},
       {"Xlink:BS2G_kxnphxgll[96] (K)", "Xlink:BS2G_kxnphxgml[114] (K)",
        "Xlink:BS2G_kxnphxgll[96] (Protein N-term)", "Xlink:BS2G_kxnphxgml[114] (Protein N-term)"}},
      {"EDC",
       {"Xlink:EDC (DEK)", "Xlink:EDC (Protein N-term)", "Xlink:EDC (Protein C-term)"},
       {"Xlink:EDC_kxnphxgll[-18] (DEK)", "Xlink:EDC_kxnphxgll[-18] (Protein N-term)",
        "Xlink:EDC_kxnphxgll[-18] (Protein C-term)"}},
  };
  for (const Shipped& shipped : methods) {
    SCOPED_TRACE(shipped.method);
    // The lists and flags of the previous method are removed, so each method is judged on its own
    // settings.
    m_saved->restore(getSearchParameters());
    // A fresh method holds no entries yet, so the names collected below are those of this one.
    CMethod method{nullptr};
    method.loadUnimod();
    CSearchParameters& parameters = getSearchParameters();
    method.setCrossLinkingMethod(shipped.method);
    method.prepareCrossLinking();
    method.addCrossLinkMods(parameters.crosslinkerNames, true, true, true, true, nullptr);
    EXPECT_EQ(m_messages.numbers(), std::vector<int>{});
    // A message from one method must not fail the check of the next.
    m_messages.clear();
    std::vector<std::string> names;
    for (const auto& entry : method.variableEntries()) names.push_back(entry->name());
    // A set makes the lookups independent of the order in which entries were added.
    const std::set<std::string> added(names.begin(), names.end());
    for (const auto& name : shipped.linkers) EXPECT_EQ(added.count(name), 1u) << name;
    for (const auto& name : shipped.derived) EXPECT_EQ(added.count(name), 1u) << name;
    // Counts the list, not the set, so an extra entry or a duplicate is caught. DSS gives 2 + 4 =
    // 6 and EDC 3 + 3 = 6.
    EXPECT_EQ(names.size(), shipped.linkers.size() + shipped.derived.size());
    EXPECT_TRUE(parameters.interLink && parameters.intraLink && parameters.loopLink);
    // Unlike the entries, the crosslinkers are compared in the order the method lists them.
    EXPECT_EQ(parameters.crosslinkers, shipped.linkers);
  }
}

TEST(CrossLinkNames, SubtractCompositionWritesEveryElementCounted) {
  // Builds a composition from symbols and counts. The average mass is set one above the
  // monoisotopic mass, so the two can be told apart.
  const auto composition = [](std::vector<std::pair<std::string, int>> elements, double mono) {
    tessolin::kx_umod_composition made;
    for (const auto& [symbol, count] : elements) {
      tessolin::kx_umod_elemref element;
      element.setSymbol(symbol);
      element.setNumber(count);
      made.appendElement(element);
    }
    made.setMonoMass(mono);
    made.setAvgeMass(mono + 1);
    return made;
  };
  tessolin::kx_umod_modification target;
  // Element by element: H is 10 - (-2) = 12, C stays 8, O is 2 - 1 = 1, and N, missing from the
  // first composition, is 0 - 1 = -1. Elements of the first keep their order, and new ones follow.
  subtractComposition(composition({{"H", 10}, {"C", 8}, {"O", 2}}, 138.0),
                      composition({{"H", -2}, {"O", 1}, {"N", 1}}, 3.0), "title", target);
  ASSERT_NE(target.getDelta(), nullptr);
  EXPECT_EQ(target.getDelta()->getComposition(), "H(12) C(8) O(1) N(-1)");
  EXPECT_DOUBLE_EQ(target.getDelta()->getMonoMass(), 135.0);
  // The averages are 139 and 4, so their difference is also 135.
  EXPECT_DOUBLE_EQ(target.getDelta()->getAvgeMass(), 135.0);
  EXPECT_EQ(target.getTitle(), "title");
}

TEST(CrossLinkNames, ParametersAndSites) {
  // The prefix chooses the base: 0x200 is 2 * 256 = 512, and the leading zero of 010 makes it
  // octal, which is 8. The second argument is the smallest value accepted.
  EXPECT_EQ(parseCrossLinkInteger("0x200", 1), 512);
  EXPECT_EQ(parseCrossLinkInteger("010", 1), 8);
  // Trailing characters reject the whole word. The 12 in front is not used.
  EXPECT_EQ(parseCrossLinkInteger("12ab", 1), std::nullopt);
  EXPECT_EQ(parseCrossLinkInteger("0", 1), std::nullopt);
  // The same text fails with a minimum of 1 and passes with 0.
  EXPECT_EQ(parseCrossLinkInteger("0", 0), 0);
  // Beyond the range of a 32-bit integer, the value is rejected and neither wrapped nor clamped.
  EXPECT_EQ(parseCrossLinkInteger("99999999999", 1), std::nullopt);
  // Case is ignored, but a leading space, two lines below, is not trimmed and gives no value.
  EXPECT_EQ(parseCrossLinkBoolean("yEs"), true);
  EXPECT_EQ(parseCrossLinkBoolean("0"), false);
  EXPECT_EQ(parseCrossLinkBoolean(" true"), std::nullopt);
  // Residue letters are split into one site each, while a terminus stays whole. A name without
  // parentheses has no sites.
  EXPECT_EQ(splitLinkerSites("X (KSTY)"), (std::vector<std::string>{"K", "S", "T", "Y"}));
  EXPECT_EQ(splitLinkerSites("X (Protein N-term)"), std::vector<std::string>{"Protein N-term"});
  EXPECT_TRUE(splitLinkerSites("X").empty());
}

}  // namespace
}  // namespace korvex
