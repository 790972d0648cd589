/*
 * Drives CSearchParameters through the checks that prepare a search: peak list format, enzyme and
 * decoy type, tolerances, instruments, PMF modes and databases. The fixture builds enzymes and
 * instruments in memory, writes a korvex.dat and hands all three to the parameters. A test then
 * sets public fields, calls a prepare or check method, and compares the fields it leaves behind
 * with the message numbers caught by the recorder. The instrument names of the queries live in
 * shared search data, so the fixture clears them around its tests.
 */
#include "nph_korvex/params/search_parameters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "case_names.h"
#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "nph_korvex/params/search_data.h"
#include "search_message_recorder.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using tessolin::kx_enzyme;

// Databases of every kind, with and without Taxonomy_<n> sections; the
// Options lines are the test's own.
constexpr const char* kDatFile =
    "Databases\n"
    "SwissProt\t../sequence/SwissProt/current/"
    "SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\t12\n"
    "NoTaxonomy\t../sequence/NoTaxonomy/current/"
    "NoTaxonomy_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\n"
    "EST_human\t../sequence/EST_human/current/"
    "EST_human_*.fa\tNA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\t3\n"
    "EST_mouse\t../sequence/EST_mouse/current/"
    "EST_mouse_*.fa\tNA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\t3\n"
    "EST_other\t../sequence/EST_other/current/"
    "EST_other_*.fa\tNA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\t4\n"
    "NIST_lib\t../sequence/NIST/current/*.msp\tSL\t1234\t1\t1\t1\t8\t0\t0\t1\t2\t0\t0\n"
    "#Retired\t../sequence/Retired/current/Retired_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t2\t0\n"
    "end\n"
    "PARSE\n"
    "RULE_1\t\">\\([^ ]*\\)\"\n"
    "RULE_2\t\">[^ ]* \\(.*\\)\"\n"
    "end\n"
    "Taxonomy_3\nIdentifier\tEST\nend\n"
    "Taxonomy_4\nIdentifier\tOther\nend\n"
    "Taxonomy_12\nIdentifier\tSwiss-Prot\nend\n";

// The parameters keep pointers to enzymes, instruments and datFile. They are declared after those
// members and so are destroyed before them; keep that order when adding members.
class SearchParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enzymes.appendEnzyme(makeEnzyme("Trypsin", 1, false));
    enzymes.appendEnzyme(makeEnzyme("TwoRules", 2, false));
    enzymes.appendEnzyme(makeEnzyme("semiTrypsin", 1, true));
    // NONE has no cleavage rule, but it must still be listed, since the search looks it up by name
    // like the other enzymes.
    kx_enzyme none;
    none.setTitle("NONE");
    enzymes.appendEnzyme(none);
    instruments.appendInstrument(makeInstrument("Default"));
    instruments.appendInstrument(makeInstrument("X"));
    // The search data outlives a test. A name left over from another one would be looked up by
    // prepareInstruments and could stop it with message 413.
    getSearchData().instrumentNames.clear();
    // This call also hands the configuration to the parameters, so tests that never call
    // useOptions themselves depend on it.
    useOptions(1, 3);
  }
  void TearDown() override { getSearchData().instrumentNames.clear(); }

  // The first rule cuts after K or R and a second one after M, both blocked by a following P. The
  // count matters because the decoy choice accepts fewer types for an enzyme with two rules than
  // for one with a single rule.
  static kx_enzyme makeEnzyme(const std::string& title, int rules, bool semiSpecific) {
    kx_enzyme enzyme;
    enzyme.setTitle(title);
    for (int i = 0; i < rules; ++i) enzyme.addCleavage(kx_enzyme::kCTerm, i == 0 ? "KR" : "M", "P");
    enzyme.setSemiSpecific(semiSpecific);
    return enzyme;
  }
  // b and y with doubly charged fragments: four series.
  static tessolin::kx_fragmentationrules makeInstrument(const std::string& title) {
    tessolin::kx_fragmentationrules instrument;
    instrument.setTitle(title);
    // These settings give the count of 4 that countIonSeries returns and that the fragment
    // tolerance check multiplies by its window. Changing them shifts the limit tested there.
    for (int rule : {1, 2, 8, 13}) instrument.setSeriesUsed(rule, true);
    return instrument;
  }

  // Reads korvex.dat with the given decoy options and points the
  // parameters at every configuration file.
  void useOptions(int decoyTypeSpecific, int decoyTypeNoEnzyme) {
    const auto path = directory / "korvex.dat";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // kx_datfile opens the same path.
    std::ofstream(path) << kDatFile << "Options\nDecoyTypeSpecific " << decoyTypeSpecific
                        << "\nDecoyTypeNoEnzyme " << decoyTypeNoEnzyme << "\nend\n";
    datFile = std::make_unique<tessolin::kx_datfile>(path.c_str(), 0);
    // A second call has just destroyed the previous kx_datfile, so the pointer held by the
    // parameters must be replaced before they are used again.
    parameters.setConfiguration({&enzymes, &instruments, datFile.get()});
  }

  test::TempDir directory;
  tessolin::kx_enzymefile enzymes;
  tessolin::kx_fragrulesfile instruments;
  std::unique_ptr<tessolin::kx_datfile> datFile;
  CSearchParameters parameters;
  test::SearchMessageRecorder recorder;
};

TEST_F(SearchParametersTest, PeakListFormatWarnsAboutTheExtension) {
  parameters.dataFileName = "x.PKL";
  parameters.peakListFormat = 1;
  EXPECT_TRUE(parameters.checkPeakListFormat());
  ASSERT_EQ(recorder.numbers(), std::vector<int>{391});
  // The arguments are the extension as typed and the format it belongs to. The message is only a
  // warning: the check returns true and the chosen format stays 1.
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{".PKL", "Micromass (.PKL)"}));
  EXPECT_EQ(parameters.peakListFormat, 1);

  recorder.clear();
  parameters.dataFileName = "x.dta";
  EXPECT_TRUE(parameters.checkPeakListFormat());
  EXPECT_TRUE(recorder.messages.empty());
  parameters.dataFileName = ".dta";
  parameters.peakListFormat = 0;
  EXPECT_TRUE(parameters.checkPeakListFormat());
  EXPECT_TRUE(recorder.messages.empty());

  // With runMode4 set, the chosen format does not count: 5 is put back to 0 and the check still
  // succeeds.
  parameters.runMode4 = true;
  parameters.peakListFormat = 5;
  EXPECT_TRUE(parameters.checkPeakListFormat());
  EXPECT_EQ(parameters.peakListFormat, 0);
}

TEST_F(SearchParametersTest, UnknownOrMissingEnzymeStops) {
  // No enzyme name has been set yet, so the lookup fails with the empty name as the argument of
  // message 23.
  EXPECT_FALSE(parameters.prepareEnzyme(false));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{23});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{""});

  recorder.clear();
  parameters.enzymeName = "Pepsin";
  EXPECT_FALSE(parameters.prepareEnzyme(false));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{23});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"Pepsin"});
}

TEST_F(SearchParametersTest, EnzymeKindsAndRules) {
  // NONE succeeds without any rules: cleaveRules stays null and the count is 0, so code using the
  // rules has to look at enzymeKind or the pointer first.
  parameters.enzymeName = "NONE";
  EXPECT_TRUE(parameters.prepareEnzyme(false));
  EXPECT_EQ(parameters.enzymeKind, kEnzymeNone);
  EXPECT_EQ(parameters.cleaveRules, nullptr);
  EXPECT_EQ(parameters.cleavageRuleCount, 0);

  parameters.enzymeName = "semiTrypsin";
  EXPECT_TRUE(parameters.prepareEnzyme(false));
  EXPECT_EQ(parameters.enzymeKind, kEnzymeSemiSpecific);
  ASSERT_NE(parameters.cleaveRules, nullptr);
  EXPECT_EQ(parameters.cleaveRules->title, "semiTrypsin");

  parameters.enzymeName = "TwoRules";
  // Passing true swaps the rules of the named enzyme for a single one called NoCleave with
  // cleavage probability 0. The enzyme list of the fixture has no such entry, so it does not come
  // from there. The kind remains that of TwoRules, specific.
  EXPECT_TRUE(parameters.prepareEnzyme(true));
  EXPECT_EQ(parameters.enzymeKind, kEnzymeSpecific);
  EXPECT_EQ(parameters.cleaveRules->title, "NoCleave");
  EXPECT_EQ(parameters.cleavageRuleCount, 1);
  EXPECT_EQ(parameters.cleaveRules->getCleavageProbability(), 0.0);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(SearchParametersTest, NoneNeedsTheEnzymesFileToDefineIt) {
  tessolin::kx_enzymefile withoutNone;
  withoutNone.appendEnzyme(makeEnzyme("Trypsin", 1, false));
  // The name NONE is not built in. With a list that lacks it, the search stops with message 23,
  // just as for an unknown enzyme.
  parameters.setConfiguration({&withoutNone, &instruments, datFile.get()});
  parameters.enzymeName = "NONE";
  EXPECT_FALSE(parameters.prepareEnzyme(false));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{23});
}

// One row of the decoy choice: the enzyme and kind of search, the two Options values written to
// korvex.dat, then the decoy type and the messages expected after prepareEnzyme.
struct DecoyCase {
  const char* enzyme;
  int searchKind;
  int decoyTypeSpecific;
  int decoyTypeNoEnzyme;
  int expected;
  std::vector<int> messages;
};

class DecoyChoice : public SearchParametersTest, public ::testing::WithParamInterface<DecoyCase> {};

TEST_P(DecoyChoice, FromTheOptions) {
  const DecoyCase& c = GetParam();
  // The options have to be rewritten before prepareEnzyme, which settles decoyType from them.
  useOptions(c.decoyTypeSpecific, c.decoyTypeNoEnzyme);
  parameters.enzymeName = c.enzyme;
  parameters.searchKind = c.searchKind;
  // An unusable option never stops the search in these cases: a message is recorded and another
  // type takes its place.
  EXPECT_TRUE(parameters.prepareEnzyme(false));
  EXPECT_EQ(parameters.decoyType, c.expected);
  EXPECT_EQ(recorder.numbers(), c.messages);
}

// An enzyme reads the first option and NONE the second. Trypsin keeps 2, while TwoRules with 2
// falls back to 1 with message 544. Trypsin also keeps 4, though with message 628; 5 and 6 become
// 1 with 545. TwoRules with 6 gets both 544 and 545, in that order. For NONE, 4 and 5 both become
// 3, with 543 and 545. The PMF case ends at 3 silently, although its options say 2 and 4.
INSTANTIATE_TEST_SUITE_P(Cases, DecoyChoice,
                         ::testing::Values(DecoyCase{"Trypsin", kSearchMis, 2, 3, 2, {}},
                                           DecoyCase{"TwoRules", kSearchMis, 2, 3, 1, {544}},
                                           DecoyCase{"NONE", kSearchMis, 1, 4, 3, {543}},
                                           DecoyCase{"Trypsin", kSearchMis, 4, 3, 4, {628}},
                                           DecoyCase{"Trypsin", kSearchMis, 5, 3, 1, {545}},
                                           DecoyCase{"Trypsin", kSearchSq, 6, 3, 1, {545}},
                                           DecoyCase{"TwoRules", kSearchMis, 6, 3, 1, {544, 545}},
                                           DecoyCase{"NONE", kSearchMis, 1, 5, 3, {545}},
                                           DecoyCase{"Trypsin", kSearchPmf, 2, 4, 3, {}}));

// An empty messages list also means that the check must return true. The args are the limit and
// its unit, and are compared only when a message is expected.
struct ToleranceCase {
  int searchKind;
  double tolerance;
  int unit;
  double fragmentTolerance;
  int fragmentUnit;
  std::vector<int> messages;
  std::vector<std::string> args;
};

class CheckTolerances : public SearchParametersTest,
                        public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(CheckTolerances, ByKindAndUnit) {
  const ToleranceCase& c = GetParam();
  parameters.searchKind = c.searchKind;
  parameters.peptideTolerance = c.tolerance;
  parameters.peptideToleranceUnit = c.unit;
  parameters.fragmentTolerance = c.fragmentTolerance;
  parameters.fragmentToleranceUnit = c.fragmentUnit;
  EXPECT_EQ(parameters.checkTolerances(), c.messages.empty());
  EXPECT_EQ(recorder.numbers(), c.messages);
  if (!c.messages.empty()) {
    EXPECT_EQ(recorder.messages[0].args, c.args);
  }
}

// The limits are inclusive and depend on kind and unit: 250 Da passes and 250.5 Da gives message
// 277 with "250". In percent, 25 passes for kSearchSq, but 1.5 exceeds the limit of 1 for
// kSearchPmf. The last rows test the fragment tolerance: 1001 ppm gives 562 for kSearchMis, where
// 1000 is the limit, and passes for kSearchSq.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTolerances,
    ::testing::Values(ToleranceCase{kSearchSq, 250, kUnitDa, 0.1, kUnitDa, {}, {}},
                      ToleranceCase{kSearchSq, 250.5, kUnitDa, 0.1, kUnitDa, {277}, {"250", "Da"}},
                      ToleranceCase{kSearchSq, 1e6, kUnitKDa, 0.1, kUnitDa, {}, {}},
                      ToleranceCase{kSearchSq, 25, kUnitPercent, 0.1, kUnitDa, {}, {}},
                      ToleranceCase{kSearchPmf, 1.5, kUnitPercent, 0.1, kUnitDa, {277}, {"1", "%"}},
                      ToleranceCase{
                          kSearchMis, 10001, kUnitPpm, 0.1, kUnitDa, {277}, {"10000", "ppm"}},
                      ToleranceCase{kSearchMis, 1, kUnitDa, 1000, kUnitPpm, {}, {}},
                      ToleranceCase{kSearchMis, 1, kUnitDa, 1001, kUnitPpm, {562}, {"1000", "ppm"}},
                      ToleranceCase{kSearchSq, 1, kUnitDa, 1001, kUnitPpm, {}, {}}));

TEST_F(SearchParametersTest, InstrumentsInOrderOfFirstAppearance) {
  // The search's own instrument takes the first place, and an empty name becomes Default. The
  // queries' names follow once each, so X, Default, X turns into Default, X. The shared list is
  // rewritten in that order, and instrumentTables runs parallel to it.
  getSearchData().instrumentNames = {"X", "Default", "X"};
  parameters.instrumentName = "";
  EXPECT_TRUE(parameters.prepareInstruments());
  EXPECT_EQ(parameters.instrumentName, "Default");
  EXPECT_EQ(getSearchData().instrumentNames, (std::vector<std::string>{"Default", "X"}));
  ASSERT_EQ(parameters.instrumentCount, 2);
  ASSERT_EQ(parameters.instrumentTables.size(), 2u);
  EXPECT_EQ(parameters.instrumentTables[1]->title(), "X");
  EXPECT_EQ(parameters.instrumentTables[0]->countIonSeries(), 4);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(SearchParametersTest, UnknownInstrumentStops) {
  parameters.instrumentName = "Y";
  EXPECT_FALSE(parameters.prepareInstruments());
  EXPECT_EQ(recorder.numbers(), std::vector<int>{413});

  recorder.clear();
  // Now the search's own instrument is known but one named by a query is not. That stops the
  // search too, and the message names the query's instrument.
  parameters.instrumentName = "Default";
  getSearchData().instrumentNames = {"Z"};
  EXPECT_FALSE(parameters.prepareInstruments());
  ASSERT_EQ(recorder.numbers(), std::vector<int>{413});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"Z"});
}

TEST_F(SearchParametersTest, FragmentToleranceTooWideForTheSeries) {
  // The tables must be ready first, since the tolerance check below needs their number of ion
  // series.
  ASSERT_TRUE(parameters.prepareInstruments());
  parameters.fragmentTolerance = 14;
  parameters.fragmentToleranceUnit = kUnitDa;
  parameters.fragmentTermsPresent = false;
  EXPECT_TRUE(parameters.checkFragmentTolerance());
  // The window covers both sides of a peak, so a tolerance of 14 Da gives 28 Da. It is computed
  // even when no fragment terms are present, although the width is then not reported.
  EXPECT_DOUBLE_EQ(parameters.fragmentWindowAt1000, 28.0);
  EXPECT_TRUE(recorder.messages.empty());

  parameters.fragmentTermsPresent = true;
  parameters.fragmentTolerance = 13;  // 4 series x 26 Da stay below 0.99 x 111 Da
  EXPECT_TRUE(parameters.checkFragmentTolerance());
  EXPECT_TRUE(recorder.messages.empty());

  // One dalton more tips the balance: 4 series x 28 Da make 112 Da, above 0.99 x 111 = 109.89 Da,
  // whereas 13 Da gave only 104.
  parameters.fragmentTolerance = 14;
  // The message's class is fatal: the search stops here.
  EXPECT_FALSE(parameters.checkFragmentTolerance());
  ASSERT_EQ(recorder.numbers(), std::vector<int>{116});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"14.00 ", "Da", "4"}));
  EXPECT_TRUE(isStoppingMessage(116));

  recorder.clear();
  parameters.fragmentToleranceUnit = kUnitPpm;
  // At mass 1000 this is 500 Da to each side, far wider than the 14 Da refused above, yet it
  // passes: the message is not raised for this tolerance in ppm.
  parameters.fragmentTolerance = 500000;
  EXPECT_TRUE(parameters.checkFragmentTolerance());
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(SearchParametersTest, IonSeriesOrderedPerPassWithTheModificationFacts) {
  // The three facts are copied in this order to modAlternatives, modLinkedDefinition and
  // modQuerySpecific. The middle one is false, so a mix-up with a neighbour would show.
  parameters.neighbours().modificationFacts = [] { return ModificationFacts{true, false, true}; };
  getSearchData().instrumentNames = {"X"};
  ASSERT_TRUE(parameters.prepareInstruments());
  parameters.setupIonSeriesForPass();
  EXPECT_TRUE(parameters.modAlternatives);
  EXPECT_FALSE(parameters.modLinkedDefinition);
  EXPECT_TRUE(parameters.modQuerySpecific);
  for (const auto& tables : parameters.instrumentTables) {
    // The cast to a reference throws std::bad_cast if a table is of another type, which fails the
    // test. The loop covers both tables, Default and X, and each must have been ordered exactly
    // once by the single call.
    const auto& flags = dynamic_cast<const RuleFlagInstrumentTables&>(*tables);
    EXPECT_EQ(flags.timesOrdered(), 1);
    EXPECT_TRUE(flags.lastModAlternatives());
  }
}

struct PmfCase {
  const char* what;
  // The rows vary the last three values: whether the intensities differ, the number of queries and
  // the number of chunks.
  QueryHolderFacts queries;
  // Applied to the parameters before the check; null when the row needs nothing beyond its query
  // facts.
  std::function<void(CSearchParameters&)> setUp;
  bool iteration;
  bool companion;
  bool mixture;
};

class PmfIterationModes : public SearchParametersTest,
                          public ::testing::WithParamInterface<PmfCase> {};

TEST_P(PmfIterationModes, PerChunk) {
  const PmfCase& c = GetParam();
  parameters.neighbours().queryHolderFacts = [&c] { return c.queries; };
  if (c.setUp) c.setUp(parameters);
  // Both flags start as true, so finding them false later proves that the call writes them rather
  // than leaving them alone.
  bool iterationOff = true;
  bool mixtureOff = true;
  parameters.checkPmfIterationModes(false, true, &iterationOff, &mixtureOff);
  EXPECT_EQ(parameters.pmfIntensityIteration, c.iteration) << c.what;
  EXPECT_EQ(parameters.pmfIterationCompanion, c.companion) << c.what;
  EXPECT_EQ(parameters.pmfMixtureMode, c.mixture) << c.what;
  EXPECT_FALSE(iterationOff);
  EXPECT_FALSE(mixtureOff);
  EXPECT_EQ(parameters.maxHits, 50);
  // The list is constructed with room for 100 hits. Mixture mode keeps that size and the other
  // rows cut it to 50, while maxHits is 50 either way.
  EXPECT_EQ(parameters.queryHitListSize, c.mixture ? 100 : 50) << c.what;
}

// Each row after the first changes one condition and shows which modes it costs. Equal intensities
// switch off the iteration alone; two chunks switch off all three modes. The others, from 1001
// queries to error tolerant, switch off iteration and mixture but leave the companion on.
INSTANTIATE_TEST_SUITE_P(
    Cases, PmfIterationModes,
    ::testing::Values(PmfCase{"plain", {true, true, 10, 1}, nullptr, true, true, true},
                      PmfCase{
                          "equal intensities", {true, false, 10, 1}, nullptr, false, true, true},
                      PmfCase{"1001 queries", {true, true, 1001, 1}, nullptr, false, true, false},
                      PmfCase{"two chunks", {true, true, 10, 2}, nullptr, false, false, false},
                      PmfCase{"fragment peaks",
                              {true, true, 10, 1},
                              [](CSearchParameters& p) { p.fragmentPeaksPresent = true; },
                              false,
                              true,
                              false},
                      PmfCase{"parser flag",
                              {true, true, 10, 1},
                              [](CSearchParameters& p) {
                                p.pmfParserFlag = true;
                                p.massOnlyQueries = false;
                              },
                              false,
                              true,
                              false},
                      PmfCase{"error tolerant",
                              {true, true, 10, 1},
                              [](CSearchParameters& p) { p.automaticErrorTolerant = true; },
                              false,
                              true,
                              false}),
    test::NameFromWhat());

TEST_F(SearchParametersTest, PmfModesOffByProteinMassReportThroughTheFlags) {
  parameters.neighbours().queryHolderFacts = [] { return QueryHolderFacts{true, true, 10, 1}; };
  // The default is the largest 32-bit int, which amounts to no limit. Lowering it to 500 switches
  // the modes off and, unlike the reasons in the rows above, sets both flags, so that a caller can
  // tell this cause from the others.
  parameters.maxProteinResidues = 500;
  bool iterationOff = false;
  bool mixtureOff = false;
  parameters.checkPmfIterationModes(false, true, &iterationOff, &mixtureOff);
  EXPECT_TRUE(iterationOff);
  EXPECT_TRUE(mixtureOff);
  EXPECT_FALSE(parameters.pmfMixtureMode);

  // With true as the first argument the same limit no longer sets the flags: both still hold true
  // from the call before and must be cleared. The companion is off as well.
  parameters.checkPmfIterationModes(true, true, &iterationOff, &mixtureOff);
  EXPECT_FALSE(iterationOff);
  EXPECT_FALSE(mixtureOff);
  EXPECT_FALSE(parameters.pmfIterationCompanion);
}

// ---- databases ----

class PrepareDatabases : public SearchParametersTest {
 protected:
  // The base fixture has to run first, because prepareDatabases looks the names up in the
  // configuration it sets. The two functions are then replaced, so that no taxonomy file is
  // needed: one returns two fixed choices, the other an empty tree.
  void SetUp() override {
    SearchParametersTest::SetUp();
    parameters.neighbours().readTaxonomyChoices = [](std::vector<TaxonomyChoice>& choices) {
      choices.push_back({"All entries", {1}, {}});
      choices.push_back({"Homo sapiens (human)", {9606}, {}});
      return std::string();
    };
    parameters.neighbours().openTaxonomyTree = [this](const tessolin::TAXONOMY_RULES&,
                                                      const std::string& name) {
      // Recording the name lets a test count how often a tree was opened and for which database.
      treesOpened.push_back(name);
      return std::make_unique<TaxonomyTree>();
    };
  }
  // Returns whether the search may go on. The result can be true even though a warning was
  // recorded, so tests check the messages separately.
  bool prepare(std::vector<std::string> names) {
    parameters.databaseNames = std::move(names);
    return parameters.prepareDatabases();
  }
  std::vector<std::string> treesOpened;
};

TEST_F(PrepareDatabases, TypesFlagsAndSets) {
  parameters.decoyType = 1;
  parameters.decoySearch = true;
  EXPECT_TRUE(prepare({"SwissProt", "EST_human"}));
  EXPECT_TRUE(recorder.messages.empty());
  // The types run parallel to databaseNames: 0 for the AA line and 1 for the NA line.
  EXPECT_EQ(parameters.databaseTypes, (std::vector<int>{0, 1}));
  EXPECT_TRUE(parameters.hasAminoAcidDatabase);
  EXPECT_TRUE(parameters.hasNucleicAcidDatabaseFlag);
  EXPECT_EQ(parameters.hasNucleicAcidDatabase, 1);
  EXPECT_EQ(parameters.perDatabaseSets.size(), 2u);
  // Preparing selects no database; the index stays -1 until setCurrentDatabase is called or the
  // field is set.
  EXPECT_EQ(parameters.currentDatabase, -1);
  EXPECT_EQ(parameters.getDecoyType("EST_human"), 1);
  // The lookup by name is case-sensitive, and a name that is not among the search's databases
  // gives 0 instead of an error.
  EXPECT_EQ(parameters.getDecoyType("est_human"), 0);
}

TEST_F(SearchParametersTest, LargestDatabaseThreadsOfTheSearchsDatabases) {
  struct Case {
    std::vector<std::string> names;
    int expected;
    int first;  // the first database's alone
  };
  // SwissProt runs 2 threads; a spectral library one, whatever its line
  // says; unknown names are passed over quietly (the databases' own check
  // reports them).
  const std::vector<Case> cases = {{{"SwissProt"}, 2, 2},
                                   {{"NIST_lib"}, 1, 1},
                                   {{"NIST_lib", "SwissProt"}, 2, 1},
                                   {{"Unknown"}, 0, 0},
                                   {{}, 0, 0}};
  for (const Case& c : cases) {
    // The line of NIST_lib has 8 where that of SwissProt has 2, yet the library counts as 1. The
    // result is the largest value and not the sum: the two together give 2.
    parameters.databaseNames = c.names;
    EXPECT_EQ(parameters.largestDatabaseThreads(), c.expected) << c.names.size();
    // Index 0 may be asked for even when the list is empty or the name unknown; the answer is then
    // 0.
    EXPECT_EQ(parameters.databaseThreads(0), c.first) << c.names.size();
  }
  EXPECT_TRUE(recorder.messages.empty());
  parameters.databaseNames.clear();
}

TEST_F(PrepareDatabases, NucleicAcidWithDecoysUsesTheReverseAlgorithm) {
  parameters.decoyType = 3;
  parameters.decoySearch = true;
  EXPECT_TRUE(prepare({"SwissProt", "EST_human"}));
  // Type 3 is not used for a nucleic acid database, so EST_human alone falls back to 1 and message
  // 546 says so. SwissProt keeps 3, which is why the type has to be asked for by database name.
  EXPECT_EQ(recorder.numbers(), std::vector<int>{546});
  EXPECT_EQ(parameters.getDecoyType("SwissProt"), 3);
  EXPECT_EQ(parameters.getDecoyType("EST_human"), 1);
}

// A row states goesOn and messages separately, because some messages only warn: 576, 556 and 251
// come with a search that goes on.
struct DatabaseCase {
  const char* what;
  std::vector<std::string> names;
  std::function<void(CSearchParameters&)> setUp;
  bool goesOn;
  std::vector<int> messages;
};

class DatabaseChecks : public PrepareDatabases,
                       public ::testing::WithParamInterface<DatabaseCase> {};

TEST_P(DatabaseChecks, Messages) {
  const DatabaseCase& c = GetParam();
  // The fields must be set before prepare, which reads them while it checks the databases.
  if (c.setUp) c.setUp(parameters);
  EXPECT_EQ(prepare(c.names), c.goesOn) << c.what;
  EXPECT_EQ(recorder.numbers(), c.messages) << c.what;
}

// Without this switch a spectral library is refused with message 570, so the rows about later
// library checks turn it on first.
void librarySearchOn(CSearchParameters& p) { p.librarySearch = true; }

// Retired is commented out in korvex.dat and is reported like an unknown name. Modifications
// beside a library draw 576 only when the library is alone; with SwissProt in the search they pass
// silently. Taxonomy names match without regard to case, as the row with HUMAN shows. If no
// database has a taxonomy index the message is 556, and if only some lack one it is 251.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseChecks,
    ::testing::Values(
        DatabaseCase{"unknown", {"SwissProt", "TrEMBL"}, nullptr, false, {27}},
        DatabaseCase{"inactive", {"Retired"}, nullptr, false, {27}},
        DatabaseCase{"unknown taxonomy",
                     {"SwissProt"},
                     [](CSearchParameters& p) { p.taxonomyName = "Martians"; },
                     false,
                     {249}},
        DatabaseCase{
            "library without LIBRARY_SEARCH", {"SwissProt", "NIST_lib"}, nullptr, false, {570}},
        DatabaseCase{"library with decoys",
                     {"NIST_lib"},
                     [](CSearchParameters& p) {
                       librarySearchOn(p);
                       p.decoySearch = true;
                     },
                     false,
                     {574}},
        DatabaseCase{"library with average masses",
                     {"NIST_lib"},
                     [](CSearchParameters& p) {
                       librarySearchOn(p);
                       p.massType = 1;
                     },
                     false,
                     {575}},
        DatabaseCase{"library alone with modifications",
                     {"NIST_lib"},
                     [](CSearchParameters& p) {
                       librarySearchOn(p);
                       p.fixedMods = "Carbamidomethyl (C)";
                     },
                     true,
                     {576}},
        DatabaseCase{"library beside a database with modifications",
                     {"SwissProt", "NIST_lib"},
                     [](CSearchParameters& p) {
                       librarySearchOn(p);
                       p.variableMods = "Oxidation (M)";
                     },
                     true,
                     {}},
        DatabaseCase{"library in a PMF search",
                     {"NIST_lib"},
                     [](CSearchParameters& p) {
                       librarySearchOn(p);
                       p.searchKind = kSearchPmf;
                     },
                     false,
                     {577}},
        DatabaseCase{"taxonomy without indexes",
                     {"NoTaxonomy"},
                     [](CSearchParameters& p) { p.taxonomyName = "homo sapiens (HUMAN)"; },
                     true,
                     {556}},
        DatabaseCase{"taxonomy with an index",
                     {"SwissProt"},
                     [](CSearchParameters& p) { p.taxonomyName = "Homo sapiens (human)"; },
                     true,
                     {}},
        DatabaseCase{"taxonomy with an index beside a database without",
                     {"NoTaxonomy", "SwissProt"},
                     [](CSearchParameters& p) { p.taxonomyName = "Homo sapiens (human)"; },
                     true,
                     {251}}),
    test::NameFromWhat());

TEST_F(PrepareDatabases, EveryEntryTaxonomyIsDropped) {
  // This choice includes everything, so it is dropped and taxonomyChoice stays null. No filter is
  // left to apply, which is why NoTaxonomy does not draw message 556 here.
  parameters.taxonomyName = "All entries";
  EXPECT_TRUE(prepare({"NoTaxonomy"}));
  EXPECT_EQ(parameters.taxonomyChoice, nullptr);
  EXPECT_TRUE(recorder.messages.empty());

  parameters.taxonomyName = "Homo sapiens (human)";
  EXPECT_TRUE(prepare({"SwissProt"}));
  ASSERT_NE(parameters.taxonomyChoice, nullptr);
  EXPECT_EQ(parameters.taxonomyChoice->includeIds, std::vector<int>{9606});
}

// A choice selects the entries of the databases whose line names a
// Taxonomy_<n> section, and of no other.
TEST_F(PrepareDatabases, TheChoiceAppliesToTheDatabasesWithTaxonomy) {
  parameters.taxonomyName = "Homo sapiens (human)";
  ASSERT_TRUE(prepare({"NoTaxonomy", "SwissProt"}));
  EXPECT_EQ(parameters.taxonomyDatabases, (std::vector<bool>{false, true}));
  EXPECT_EQ(parameters.taxonomyChoiceFor(0), nullptr);
  EXPECT_EQ(parameters.taxonomyChoiceFor(1), parameters.taxonomyChoice.get());
  // An index past the last database gives null as well, the same answer as for a database without
  // taxonomy.
  EXPECT_EQ(parameters.taxonomyChoiceFor(2), nullptr);
}

TEST_F(PrepareDatabases, CurrentDatabaseReloadsTaxonomyOnlyWhenTheIndexChanges) {
  ASSERT_TRUE(prepare({"EST_human", "EST_mouse", "EST_other", "SwissProt"}));
  // Selecting a database loads what its line refers to. The line of EST_human ends in 1, 2, 0, 3:
  // RULE_1 becomes the accession rule, RULE_2 the description rule, both without their quotes, and
  // Taxonomy_3 supplies the taxonomy rules.
  ASSERT_TRUE(parameters.setCurrentDatabase(0));
  EXPECT_EQ(parameters.currentDatabaseType, kNucleicAcidDatabase);
  EXPECT_EQ(parameters.currentTaxonomyIndex, 3);
  EXPECT_EQ(parameters.taxonomyRules.section.getIdentifier(), "EST");
  EXPECT_STREQ(parameters.accessionRule.pattern, ">\\([^ ]*\\)");
  EXPECT_STREQ(parameters.descriptionRule.pattern, ">[^ ]* \\(.*\\)");
  EXPECT_NE(parameters.taxonomyTree, nullptr);

  ASSERT_TRUE(parameters.setCurrentDatabase(1));  // same Taxonomy_3
  // Still a single opening: EST_mouse also ends in 3, so the tree opened for EST_human is kept.
  EXPECT_EQ(treesOpened, std::vector<std::string>{"EST_human"});
  ASSERT_TRUE(parameters.setCurrentDatabase(2));  // Taxonomy_4
  EXPECT_EQ(treesOpened, (std::vector<std::string>{"EST_human", "EST_other"}));
  EXPECT_EQ(parameters.taxonomyRules.section.getIdentifier(), "Other");
  ASSERT_TRUE(parameters.setCurrentDatabase(3));  // an amino-acid database opens no tree
  EXPECT_EQ(parameters.currentTaxonomyIndex, 12);
  // The tree of EST_other must not survive the switch, or SwissProt would be searched with the
  // nodes of another database.
  EXPECT_EQ(parameters.taxonomyTree, nullptr);
  EXPECT_EQ(treesOpened.size(), 2u);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(SearchParametersTest, DatabaseSetsAndRunData) {
  EXPECT_THROW(parameters.getDatabaseSet(0), std::out_of_range);
  parameters.initPerDatabaseSets(2);
  parameters.getDatabaseSet(1).insert(7);
  parameters.initPerDatabaseSets(5);  // only fills an empty list
  EXPECT_EQ(parameters.perDatabaseSets.size(), 2u);
  // An index of -1 stands for the current database. None is selected yet, so the call throws
  // although two sets exist; once currentDatabase is 1, the same call finds the set holding 7.
  EXPECT_THROW(parameters.getDatabaseSet(-1), std::out_of_range);
  parameters.currentDatabase = 1;
  EXPECT_EQ(parameters.getDatabaseSet(-1).count(7), 1u);
  EXPECT_THROW(parameters.getDatabaseSet(2), std::out_of_range);

  // The members are filled first, so that finding them empty or null after freeRunData means that
  // it released them.
  parameters.accessions = {"P1"};
  parameters.enzymeName = "Trypsin";
  ASSERT_TRUE(parameters.prepareEnzyme(false));
  parameters.freeRunData();
  EXPECT_TRUE(parameters.runDataFreed);
  EXPECT_EQ(parameters.cleaveRules, nullptr);
  EXPECT_TRUE(parameters.accessions.empty());
  EXPECT_TRUE(parameters.perDatabaseSets.empty());
}

TEST(SearchParametersDefaults, AsConstructed) {
  // Built without a configuration, so these values come from the constructor alone.
  CSearchParameters parameters;
  EXPECT_EQ(parameters.searchKind, kSearchSq);
  EXPECT_EQ(parameters.userId, "0");
  EXPECT_EQ(parameters.instrumentName, "Default");
  EXPECT_EQ(parameters.charges, ChargeList{0});
  EXPECT_EQ(parameters.frameMask, 63);
  EXPECT_EQ(parameters.maxProteinResidues, 2147483647);
  EXPECT_EQ(parameters.queryHitListSize, 100);
  EXPECT_EQ(parameters.optionOverride[3].value, -1);
  EXPECT_TRUE(parameters.pmfMixtureMode);
  // Both calls must return the same object, since code that fetches the parameters anew relies on
  // seeing earlier changes.
  EXPECT_EQ(&getSearchParameters(), &getSearchParameters());
}

}  // namespace
}  // namespace korvex
