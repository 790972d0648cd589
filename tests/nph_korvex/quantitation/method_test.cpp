// The method object: Unimod and alias loading, names to definitions, the
// fixed-modification check and the filing of the form's and the queries'
// modifications, and the names of quantitation and crosslinking methods.
//
// Each test runs in a scratch installation (config/, html/ and a working
// directory beside them) with small Unimod files, and starts from empty
// process-wide Unimod configurations and alias table.
#include "nph_korvex/quantitation/method.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_modvector.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"
#include "registry_harness.h"
#include "scratch_installation.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/config/mod_aliases.h"
#include "tessolin/messages/engine_messages.h"
#include "xml_utils/kx_XMLHelper.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using tessolin::kx_modification;
using test::RecordedMessage;

// Unimod configurations, alias table and quantitation methods live as long as the process, not as
// long as a CMethod. Tests that change the files must call this before loading, or they would work
// with what an earlier load left.
void resetProcessWideTables() {
  test::resetUnimodTables();
  test::forgetQuantitationMethods();
}

// Builds a small installation on disk and runs each test from its cgi directory, because the code
// under test opens its files by relative paths such as ../config/unimod.xml. Saves and restores
// the global search parameters that the tests switch.
class MethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the change of directory below, after which a relative test data path would
    // point elsewhere.
    m_data = fs::absolute(test::testDataDir());
    fs::create_directories(m_root / "config/unimod");
    fs::create_directories(m_root / "html/xmlns/schema/unimod_2");
    fs::create_directories(m_root / "cgi");
    fs::copy_file(m_data / "kxparser/configfiles/unimod_2_minimal.xsd",
                  m_root / "html/xmlns/schema/unimod_2/unimod_2.xsd");
    fs::copy_file(m_data / "nph_korvex/quantitation/unimod_method.xml",
                  m_root / "config/unimod.xml");
    fs::copy_file(m_data / "nph_korvex/quantitation/unimod_xl_method.xml",
                  m_root / "config/unimod_xl.xml");
    m_previousDir = fs::current_path();
    // From here on ../config and ../html lead into the scratch installation. The messages quote
    // these relative paths, so the expected arguments depend on this directory too.
    fs::current_path(m_root / "cgi");
    resetProcessWideTables();
    CSearchParameters& parameters = getSearchParameters();
    // The order of the four values is the order TearDown restores them in; both lists have to be
    // changed together.
    m_saved = {parameters.crosslinkSearch, parameters.errorTolerant, parameters.manualErrorTolerant,
               parameters.automaticErrorTolerant};
  }
  void TearDown() override {
    CSearchParameters& parameters = getSearchParameters();
    parameters.crosslinkSearch = m_saved[0];
    parameters.errorTolerant = m_saved[1];
    parameters.manualErrorTolerant = m_saved[2];
    parameters.automaticErrorTolerant = m_saved[3];
    // The working directory is left before the temporary directory is removed, which happens
    // later, when the fixture's members are destroyed. Some platforms refuse to remove a current
    // directory.
    fs::current_path(m_previousDir);
    resetProcessWideTables();
  }

  // Has to be called before the method loads, since the aliases are read by loadUnimod and not at
  // the lookup of a name.
  void writeAliases(const std::string& text) {
    test::writeFile(m_root / "config/mod_aliases", text);
  }
  // A method whose Unimod files and aliases are loaded; messages so far
  // are forgotten.
  CMethod& loaded() {
    m_method.loadUnimod();
    // The nine modifications are those of the small test file. The count guards the tests that
    // follow: with nothing loaded, their lookups would fail for another reason than the one they
    // check.
    EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
    m_messages.clear();
    return m_method;
  }
  std::vector<std::string> names(const std::vector<std::unique_ptr<CModEntry>>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry->name());
    return result;
  }
  std::unique_ptr<kx_modification> definition(const std::string& name) {
    return m_method.getModFileModification(name, false);
  }
  void setCrossLinking(bool on) { getSearchParameters().crosslinkSearch = on; }

  // Members are initialised in the order of declaration, so the directory has to stand before the
  // root path built from it.
  test::TempDir m_dir;
  fs::path m_root = m_dir / "install";
  fs::path m_previousDir;
  fs::path m_data;  // absolute: the tests change the working directory
  std::array<bool, 4> m_saved{};
  test::RegistryMessages m_messages;
  // Constructed before SetUp has written any file, which works because the files are read only by
  // loadUnimod.
  CMethod m_method{nullptr};
};

// ---- loading ----

TEST_F(MethodTest, LoadsBothUnimodFilesOnceAndTheAliasesEveryTime) {
  writeAliases("Carboxymethyl (C)=Carbamidomethyl (C)\n");
  m_method.loadUnimod();
  EXPECT_TRUE(m_messages.numbers().empty());
  EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
  EXPECT_EQ(tessolin::getUnimodFileXL()->getNumberOfModifications(), 1);

  // A second method of the same process reads only the aliases: Unimod
  // files that are now unreadable are not read again, and re-reading the
  // same alias file finds no old name twice.
  test::writeFile(m_root / "config/unimod.xml", "not xml");
  // One file is broken and the other removed, so any attempt to read either again would show up as
  // a message.
  fs::remove(m_root / "config/unimod_xl.xml");
  writeAliases("Carboxymethyl (C)=Carbamidomethyl (C)\nIodo (C)=Propionamide (C)\n");
  CMethod next(nullptr);
  next.loadUnimod(nullptr);
  EXPECT_TRUE(m_messages.numbers().empty());
  EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
  // This name stands only in the second alias text, so it resolves only if the aliases were read
  // again. The unchanged counts show that Unimod was not.
  EXPECT_EQ(next.resolveModName("Iodo (C)", false), "Propionamide (C)");
  EXPECT_EQ(next.resolveModName("Carboxymethyl (C)", false), "Carbamidomethyl (C)");
}

// The snapshots read ahead (while the request is read) are taken where
// Unimod loads, each once: the same configurations as read there, without
// a word.
TEST_F(MethodTest, SnapshotsReadAheadAreTakenWhereUnimodLoads) {
  // The first load leaves its snapshots in this directory, which the fixture does not create. The
  // prefetch further down needs them.
  fs::create_directories(m_root / "data");
  m_method.loadUnimod();
  ASSERT_TRUE(fs::exists(m_root / "data/unimod.xml.snapshot"));
  ASSERT_TRUE(fs::exists(m_root / "data/unimod_xl.xml.snapshot"));
  // Without the reset the second load would find the configurations filled and never ask for the
  // snapshots.
  test::resetUnimodTables();

  // The prefetch has to start before the load that is meant to use it.
  startUnimodPrefetch();
  // The method object is gone at the end of this statement, while the configurations it filled
  // stay, as they belong to the process.
  CMethod(nullptr).loadUnimod();
  EXPECT_TRUE(m_messages.numbers().empty());
  EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
  EXPECT_EQ(tessolin::getUnimodFileXL()->getNumberOfModifications(), 1);
  EXPECT_EQ(tessolin::getUnimodFile()->getFileName(), CMethod::kUnimodFile);
  // Taking a snapshot hands it over, so a second request gets null. This proves that the load used
  // both instead of reading the files itself.
  EXPECT_EQ(takePrefetchedUnimod(CMethod::kUnimodFile), nullptr);
  EXPECT_EQ(takePrefetchedUnimod(CMethod::kUnimodXLFile), nullptr);
}

TEST_F(MethodTest, AliasErrorIsReportedAndNothingIsLoaded) {
  struct Case {
    const char* aliases;
    int number;
    const char* text;
  };
  for (const Case& c :
       {Case{"Old (C)=New (C)\nno equals sign here\n", 503, "no equals sign here\n"},
        Case{"Old (C)=New (C)\nOld (C)=Other (C)\n", 506, "Old (C)"}}) {
    writeAliases(c.aliases);
    m_messages.clear();
    m_method.loadUnimod();
    // For a line without an equals sign the argument is the whole line with its newline, for a
    // name given twice just that old name.
    ASSERT_EQ(m_messages.numbers(), std::vector<int>{c.number}) << c.aliases;
    EXPECT_EQ(m_messages.messages()[0].args, std::vector<std::string>{c.text});
    // One bad alias line keeps both Unimod files from being loaded, although they are sound. The
    // same method object can therefore serve both cases: the first leaves nothing behind that the
    // second would have to reset.
    EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 0);
    EXPECT_EQ(tessolin::getUnimodFileXL()->getNumberOfModifications(), 0);
  }
}

TEST_F(MethodTest, UnreadableUnimodFilesAreNamedWithTheirSchema) {
  test::writeFile(m_root / "config/unimod.xml", "not xml");
  test::writeFile(m_root / "config/unimod_xl.xml", "<umod:unimod/>");
  m_method.loadUnimod();
  // The two files fail on their own account and under different numbers, 483 for the first and 608
  // for the crosslinking one. The failure of the first does not keep the second from being tried.
  ASSERT_EQ(m_messages.numbers(), (std::vector<int>{483, 608}));
  EXPECT_EQ(m_messages.messages()[0].args,
            (std::vector<std::string>{"../config/unimod.xml",
                                      "../html/xmlns/schema/unimod_2/unimod_2.xsd"}));
  EXPECT_EQ(m_messages.messages()[1].args,
            (std::vector<std::string>{"../config/unimod_xl.xml",
                                      "../html/xmlns/schema/unimod_2/unimod_2.xsd"}));

  // Still empty, so a later method tries again.
  fs::copy_file(m_data / "nph_korvex/quantitation/unimod_method.xml", m_root / "config/unimod.xml",
                fs::copy_options::overwrite_existing);
  m_messages.clear();
  CMethod(nullptr).loadUnimod();
  // Only the first file was repaired, so the other fails again with 608 while the first now yields
  // its nine modifications.
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{608});
  EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), 9);
}

// A mass no chemistry reaches is said with its file, line and value before
// the file's own failure.
TEST_F(MethodTest, RefusedMassIsNamedWhereItStands) {
  const fs::path copy = m_root / "config/unimod_xl.xml";
  std::string text = test::readFile(m_data / "nph_korvex/quantitation/unimod_xl_linker.xml");
  const std::string good = "mono_mass=\"138.06808\"";
  // Stops the test if the data file no longer has this mass. Going on would call replace with
  // npos, which throws.
  ASSERT_NE(text.find(good), std::string::npos);
  text.replace(text.find(good), good.size(), "mono_mass=\"NaN\"");
  test::writeFile(copy, text);
  m_method.loadUnimod();
  // The cause comes first as 403, then the message for the file as a whole. The line number in the
  // argument is that of the linker data file, so adding lines above the mass there changes it.
  ASSERT_EQ(m_messages.numbers(), (std::vector<int>{403, 608}));
  EXPECT_EQ(m_messages.messages()[0].args,
            std::vector<std::string>{"Field 'mono_mass' contains data in wrong format: NaN in "
                                     "../config/unimod_xl.xml line 20"});
}

TEST_F(MethodTest, VisibilityIsThatOfTheGroupIdsElseOfTheSession) {
  // Dimethyl is private for everybody but the members of group 5.
  fs::copy_file(m_data.parent_path().parent_path() / "config/unimod/specificity_visibility_1_0.xsd",
                m_root / "config/unimod/specificity_visibility_1_0.xsd");
  // Head and tail enclose the single character that makes the modification private or not, so the
  // two files differ in nothing else.
  const std::string head =
      "<?xml version='1.0'?>\n<kxv:specificity_visibility "
      "xmlns:kxv='http://www.korvex.org/xmlns/schema/specificity_visibility_1_0'>"
      "<kxv:modifications><kxv:modification><kxv:title>Dimethyl</kxv:title><kxv:isPrivate>";
  const std::string tail =
      "</kxv:isPrivate><kxv:specificities/></kxv:modification></kxv:modifications>"
      "</kxv:specificity_visibility>";
  test::writeFile(m_root / "config/unimod/specificity_visibility.conf", head + "1" + tail);
  // The group number is part of the file name. Membership in 5 opens what the general file closes.
  test::writeFile(m_root / "config/unimod/specificity_visibility.5.conf", head + "0" + tail);

  struct Case {
    std::vector<int> groups;
    bool byGroups;
    int modifications;
  };
  // Without a session the process stands for a fresh one, whose security is
  // off: it sees everything.
  for (const Case& c : {Case{{4}, true, 8}, Case{{4, 5}, true, 9}, Case{{}, false, 9}}) {
    // Unimod is loaded once per process, so without the reset the second and third case would see
    // the first one's configuration.
    resetProcessWideTables();
    CMethod method(nullptr);
    // A null pointer is not the same as an empty list of groups: it leaves the decision to the
    // session.
    method.loadUnimod(c.byGroups ? &c.groups : nullptr);
    // Group 4 has no file of its own and loses Dimethyl, 9 - 1 = 8. With groups 4 and 5 the
    // permission of one is enough, and all 9 are back.
    EXPECT_EQ(tessolin::getUnimodFile()->getNumberOfModifications(), c.modifications);
  }
  EXPECT_TRUE(m_messages.numbers().empty());
}

// ---- names ----

TEST_F(MethodTest, NamesResolveThroughTheAliases) {
  writeAliases(
      "Carboxymethyl (C)=Carbamidomethyl (C)\n"
      "Iodo (C)=Carbamidomethyl (C)\n"
      "Oxidation (M)=Dimethyl (K)\n");
  CMethod& method = loaded();
  // A name that is no alias comes back unchanged.
  EXPECT_EQ(method.resolveModName("Dimethyl (K)", false), "Dimethyl (K)");
  // This call also matters for the end of the test: the method remembers that Carbamidomethyl (C)
  // was reached through this old name.
  EXPECT_EQ(method.resolveModName("Carboxymethyl (C)", false), "Carbamidomethyl (C)");
  EXPECT_TRUE(m_messages.numbers().empty());

  // The old name is still a modification of the configuration.
  EXPECT_EQ(method.resolveModName("Oxidation (M)", false), "");
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{505});
  EXPECT_EQ(m_messages.messages()[0].args, std::vector<std::string>{"Oxidation (M)"});

  // Two old names of one modification in one search.
  m_messages.clear();
  // The alias itself is fine and would resolve in a new method. It is refused with 504 because the
  // earlier lookup already used another old name for the same target.
  EXPECT_EQ(method.resolveModName("Iodo (C)", false), "");
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{504});
  EXPECT_EQ(m_messages.messages()[0].args, std::vector<std::string>{"Carbamidomethyl (C)"});
}

TEST_F(MethodTest, ListsSplitAtEveryCommaAndUnknownNamesAreReported) {
  // An empty part between two commas is kept, one after the last comma is not, and blanks are not
  // trimmed. The four stretches around these three commas thus give three names.
  EXPECT_EQ(splitCommaList("Oxidation (M),,Dimethyl (K),"),
            (std::vector<std::string>{"Oxidation (M)", "", "Dimethyl (K)"}));
  EXPECT_EQ(splitCommaList(" a , b"), (std::vector<std::string>{" a ", " b"}));
  EXPECT_TRUE(splitCommaList("").empty());

  CMethod& method = loaded();
  // The two bad names, the empty one and the unknown one, each give a 135 and are passed over. The
  // names around them are still filed, so a partly wrong list has a partial effect.
  method.addCrossLinkMods("Oxidation (M),,Nothing (X),Dimethyl (K)", false, false, false, false);
  EXPECT_EQ(names(method.variableEntries()),
            (std::vector<std::string>{"Oxidation (M)", "Dimethyl (K)"}));
  EXPECT_EQ(method.observers().size(), 2u);
  ASSERT_EQ(m_messages.numbers(), (std::vector<int>{135, 135}));
  EXPECT_EQ(m_messages.messages()[0].args, std::vector<std::string>{""});
  EXPECT_EQ(m_messages.messages()[1].args, std::vector<std::string>{"Nothing (X)"});
}

TEST_F(MethodTest, DefinitionIsTheConvertedOneTitledExactlyTheName) {
  loaded();
  const auto phosphoY = definition("Phospho (Y)");
  ASSERT_NE(phosphoY, nullptr);
  EXPECT_EQ(phosphoY->getTitle(), "Phospho (Y)");
  // Y and S tell the specificities of one modification apart: the definition covers only the site
  // in the title asked for.
  EXPECT_TRUE(phosphoY->isResidueModified('Y'));
  EXPECT_FALSE(phosphoY->isResidueModified('S'));
  EXPECT_EQ(definition("phospho (Y)"), nullptr);  // case counts
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{135});

  // Found by name but converted under no such title: no definition.
  tessolin::kx_modvector converted;
  converted.appendOwned(
      std::unique_ptr<kx_modification>(test::makeDefinition(0, "Y", "Phospho (Y)")));
  // The trailing blank is enough to miss, as titles are compared whole and without trimming.
  EXPECT_EQ(copyDefinitionTitled(converted, "Phospho (Y) "), nullptr);
  EXPECT_EQ(copyDefinitionTitled(converted, "Phospho (Y)")->getTitle(), "Phospho (Y)");
}

class MethodIsotopeTest : public MethodTest {
 protected:
  // Parses a real component element, so the isotopes arrive the way a quantitation file would
  // bring them. The checks are EXPECT and not ASSERT because the fatal kind can be used only in
  // functions that return void.
  tessolin::kx_quant_component component(const std::string& isotopes) {
    tessolin::kx_errs errs;
    kxparser_internal::kx_XMLHelper reader(&errs);
    test::writeFile(m_dir / "component.xml",
                    "<component name='heavy'>" + isotopes + "</component>");
    EXPECT_TRUE(reader.loadFile((m_dir / "component.xml").c_str(), nullptr));
    tessolin::kx_quant_component result;
    EXPECT_TRUE(result.loadFromXml(&reader, reader.getRootElement()));
    return result;
  }
};

TEST_F(MethodIsotopeTest, ComponentIsotopesSubstituteACopyAndTheUnimodCopyStaysPlain) {
  CMethod& method = loaded();
  // With every C weighing as 13C the label's formula weighs nothing.
  const auto heavy = component("<isotope><old>C</old><new>13C</new></isotope>");
  tessolin::kx_umod_modification unimodCopy;
  const auto substituted =
      method.getModFileModification("Label:13C(6) (K)", false, &heavy, &unimodCopy);
  ASSERT_NE(substituted, nullptr);
  // The label swaps six C for six 13C, normally 6 x 1.003355 = 6.02013. Once C itself weighs as
  // 13C, the two sides cancel and the difference is 0.
  EXPECT_NEAR(substituted->getDelta(0), 0.0, 1e-9);
  ASSERT_NE(unimodCopy.getDelta(), nullptr);
  EXPECT_NEAR(unimodCopy.getDelta()->getMonoMass(), 6.020130, 1e-9);
  // A later lookup without a component has its full mass again, so the substitution did not touch
  // the shared configuration.
  EXPECT_NEAR(definition("Label:13C(6) (K)")->getDelta(0), 6.020130, 1e-9);
  EXPECT_TRUE(m_messages.numbers().empty());
}

TEST_F(MethodIsotopeTest, SubstitutionToAnUnknownElementGives498) {
  CMethod& method = loaded();
  const auto heavy = component("<isotope><old>C</old><new>14C</new></isotope>");
  // A failed substitution gives no definition at all, rather than one with the masses left as they
  // were.
  EXPECT_EQ(method.getModFileModification("Label:13C(6) (K)", false, &heavy), nullptr);
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{498});
  // The second argument is present but empty; the message always gets both.
  EXPECT_EQ(m_messages.messages()[0].args, (std::vector<std::string>{"14C", ""}));
}

// ---- the fixed-modification check ----

TEST_F(MethodTest, FixedCheckRunsItsTestsInOrder) {
  // Each refusal has its own number, and the names are chosen so that exactly one applies. Zero
  // marks the modifications that pass.
  struct Case {
    const char* name;
    int number;  // 0: may be fixed
  };
  loaded();
  for (const Case& c : {Case{"Phospho (ST)", 480}, Case{"Amidated (C-term)", 481},
                        Case{"Methyl (C-term)", 481}, Case{"Acetyl (Protein N-term)", 482},
                        Case{"Acetyl (N-term)", 0}, Case{"Oxidation (M)", 0}}) {
    const auto checked = definition(c.name);
    ASSERT_NE(checked, nullptr) << c.name;
    // The recorder is emptied for each name, so the silent call right after can be shown to add
    // nothing.
    m_messages.clear();
    // The flag only decides whether a refusal is reported. The verdict must be the same either
    // way, hence the two calls with one expectation.
    EXPECT_EQ(m_method.canBeFixed(*checked, false, nullptr), c.number == 0) << c.name;
    EXPECT_TRUE(m_messages.numbers().empty()) << c.name;
    EXPECT_EQ(m_method.canBeFixed(*checked, true, nullptr), c.number == 0) << c.name;
    if (c.number != 0) {
      ASSERT_EQ(m_messages.numbers(), std::vector<int>{c.number}) << c.name;
      EXPECT_EQ(m_messages.messages()[0].args, std::vector<std::string>{c.name});
    } else {
      EXPECT_TRUE(m_messages.numbers().empty()) << c.name;
    }
  }
}

TEST_F(MethodTest, CrossLinkerSitesDecideWithCrossLinkingOn) {
  CMethod& method = loaded();
  // Files a variable modification on C, which the last checks need as the entry that overlaps
  // Carbamidomethyl (C).
  method.addCrossLinkMods("Propionamide (C)", false, false, false, false);
  const auto acetyl = definition("Acetyl (N-term)");
  const auto dimethyl = definition("Dimethyl (K)");
  const auto carbamidomethyl = definition("Carbamidomethyl (C)");

  // Off: every modification that passes the first four tests.
  EXPECT_TRUE(method.canBeFixed(*carbamidomethyl, true, nullptr));

  setCrossLinking(true);
  // The first list holds residue letters, the second the kinds of site. A linker at the protein
  // N-terminus has no letter, so its first list is empty.
  CrossLinkerSites nTerminus{{}, {CrossLinkerSites::kProteinNTerminalSite}};
  CrossLinkerSites lysine{{"K"}, {CrossLinkerSites::kResidueSite}};
  // The linker needs the N-terminus that Acetyl would occupy for good, so Acetyl may not be fixed.
  // Dimethyl sits on K and is free here; with the lysine linker the two change places.
  EXPECT_FALSE(method.canBeFixed(*acetyl, true, &nTerminus));
  EXPECT_TRUE(method.canBeFixed(*dimethyl, true, &nTerminus));
  EXPECT_FALSE(method.canBeFixed(*dimethyl, true, &lysine));
  EXPECT_TRUE(method.canBeFixed(*acetyl, true, &lysine));
  // With sites the variable entries do not count; without, an overlap does.
  EXPECT_TRUE(method.canBeFixed(*carbamidomethyl, true, &lysine));
  // Without sites the variable Propionamide (C) is what refuses it: both want C. Dimethyl (K)
  // passes in the next line because no variable entry is on K.
  EXPECT_FALSE(method.canBeFixed(*carbamidomethyl, true, nullptr));
  EXPECT_TRUE(method.canBeFixed(*dimethyl, true, nullptr));
  // Reporting was asked for in every call above, yet refusals for crosslinker sites or overlaps
  // are silent. Callers have to go by the return value.
  EXPECT_TRUE(m_messages.numbers().empty());
}

// ---- the form's modifications ----

TEST_F(MethodTest, FixedModificationThatCannotBeFixedBecomesVariable) {
  struct Case {
    bool crossLinking;
    bool warned;
  };
  // The entries end up the same in both cases. Only the warning differs: 274 for each moved
  // modification without crosslinking, none with it.
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    setCrossLinking(c.crossLinking);
    // A new method for each case, since entries pile up in a method and the second case would meet
    // those of the first.
    CMethod method(nullptr);
    method.loadUnimod();
    m_messages.clear();
    method.addFormFixedMods("Phospho (ST),Acetyl (Protein N-term),Oxidation (M)");
    EXPECT_EQ(names(method.fixedEntries()), std::vector<std::string>{"Oxidation (M)"});
    // The moved ones keep the order of the form's list, while Oxidation (M), which passes the
    // check, stays fixed.
    EXPECT_EQ(names(method.variableEntries()),
              (std::vector<std::string>{"Phospho (ST)", "Acetyl (Protein N-term)"}));
    if (c.warned) {
      ASSERT_EQ(m_messages.numbers(), (std::vector<int>{274, 274}));
      EXPECT_EQ(m_messages.messages()[1].args, std::vector<std::string>{"Acetyl (Protein N-term)"});
    } else {
      EXPECT_TRUE(m_messages.numbers().empty());
    }
  }
}

// A crosslinking search's standard pass (the crosslinkers' sites given)
// keeps a fixed modification that a variable one overlaps as a variable
// one, with warning 274, as the passes without sites do; without
// crosslinking it stays fixed.
TEST_F(MethodTest, OverlappingFixedModificationIsKeptAsVariableWithCrossLinking) {
  // The linker is on K and both modifications are on C, so the site test cannot be what decides.
  // Only the overlap is left.
  const CrossLinkerSites lysine{{"K"}, {CrossLinkerSites::kResidueSite}};
  for (const bool crossLinking : {false, true}) {
    SCOPED_TRACE(crossLinking);
    setCrossLinking(crossLinking);
    CMethod method(nullptr);
    method.loadUnimod();
    m_messages.clear();
    // The variable modification has to be filed first. The fixed one is compared with the entries
    // present at that moment, so the reverse order would find no overlap.
    method.addCrossLinkMods("Propionamide (C)", crossLinking, false, false, false);
    method.addFormFixedMods("Carbamidomethyl (C)", &lysine);
    EXPECT_EQ(names(method.fixedEntries()), crossLinking
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{"Carbamidomethyl (C)"});
    EXPECT_EQ(names(method.variableEntries()),
              crossLinking ? (std::vector<std::string>{"Propionamide (C)", "Carbamidomethyl (C)"})
                           : std::vector<std::string>{"Propionamide (C)"});
    // Two entries are registered either way, one variable and one fixed or two variable: the move
    // loses nothing and files nothing twice.
    EXPECT_EQ(method.observers().size(), 2u);
    EXPECT_EQ(m_messages.numbers(), crossLinking ? std::vector<int>{274} : std::vector<int>{});
  }
}

TEST_F(MethodTest, FormFixedAndVariableOfOneNameClash) {
  CMethod& method = loaded();
  method.addCrossLinkMods("Oxidation (M)", false, false, false, false);
  method.addFormFixedMods("Oxidation (M)");
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{326});
  // The clash is reported, but the fixed entry is filed all the same. Whoever reads the entries
  // cannot take their presence as a sign that there was no conflict.
  EXPECT_EQ(method.fixedEntries().size(), 1u);
}

TEST_F(MethodTest, CrossLinkModeAddsNothingWithCrossLinkingOff) {
  CMethod& method = loaded();
  // With crosslinking off nothing is filed, and the name does not even raise a message.
  method.addCrossLinkMods("Xlink:DSS (K)", false, true, true, true);
  EXPECT_TRUE(method.variableEntries().empty());
  EXPECT_TRUE(m_messages.numbers().empty());
}

// ---- the queries' own modifications ----

TEST_F(MethodTest, QueryModificationsMeetObserversAndTheirOwnQueryOnly) {
  CMethod& method = loaded();
  method.addFormFixedMods("Oxidation (M)");
  m_messages.clear();

  // Queries are addressed by number and need not come in rising order; entries are created at the
  // first mention of a query.
  method.addFormVariableMod(4, "Dimethyl (K)");
  method.addFormVariableMod(1, "Dimethyl (K)");  // another query: no clash
  EXPECT_TRUE(m_messages.numbers().empty());
  method.addFormVariableMod(4, "Dimethyl (K)");  // the same query: clash, kept
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{326});
  m_messages.clear();
  method.addFormVariableMod(1, "Oxidation (M)");  // meets the form's fixed entry
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{326});
  method.addFormVariableMod(1, "Nothing (X)");
  EXPECT_EQ(m_messages.numbers(), (std::vector<int>{326, 135}));

  // Query 4 holds Dimethyl (K) twice, as the clash did not refuse the second. Query 1 holds
  // Dimethyl (K) and Oxidation (M); the unknown name left nothing.
  EXPECT_EQ(method.queryEntries(4).size(), 2u);
  EXPECT_EQ(method.queryEntries(1).size(), 2u);
  // The one observer is the form's fixed entry. Because query entries never become observers, a
  // later query cannot clash with an earlier one.
  EXPECT_EQ(method.observers().size(), 1u);  // never registered
  EXPECT_TRUE(method.variableEntries().empty());
  method.removeQuery(4);
  EXPECT_FALSE(method.hasQuery(4));
  // Query 1 keeps its entries until the method goes.
}

// ---- quantitation and crosslinking method names ----

TEST_F(MethodTest, QuantitationMethodNames) {
  // Each row pairs a requested name and the ICAT flag with the expected messages, the argument of
  // the first one, and the state left in the method.
  struct Case {
    const char* requested;
    bool icat;
    bool errorTolerant;
    std::vector<int> messages;
    const char* argument;  // of the message
    bool inUse;
    const char* stored;
  };
  // The rows that leave the name empty and set the ICAT flag count on this default, which appears
  // as the argument of their 476.
  ASSERT_STREQ(getOptions().icatQuantitationMethod, "ICAT");
  const std::vector<Case> cases{
      {"None", false, false, {}, "", false, "None"},
      {"nONE", false, false, {}, "", false, "nONE"},
      {"", false, false, {}, "", false, ""},
      {"SILAC", true, false, {475}, "SILAC", false, ""},
      {"icat", true, false, {475}, "icat", false, ""},
      {"None", true, false, {475}, "None", false, ""},
      {"SILAC", false, true, {476}, "SILAC", true, ""},
      {"", true, true, {476}, "ICAT", true, ""},
      // In use: without a quantitation.xml the search stops.
      {"", true, false, {472}, "../config/quantitation.xml", true, ""},
      {"none", true, false, {472}, "../config/quantitation.xml", true, ""},
      {"SILAC", false, false, {472}, "../config/quantitation.xml", true, ""},
  };
  for (const Case& c : cases) {
    // Set anew for every row, so a row with 476 does not affect the next. TearDown puts the
    // original value back.
    getSearchParameters().manualErrorTolerant = c.errorTolerant;
    CMethod method(nullptr);
    m_messages.clear();
    method.setQuantitationMethod(c.requested, c.icat);
    const std::string label = std::string(c.requested) + (c.icat ? " ICAT" : "");
    EXPECT_EQ(m_messages.numbers(), c.messages) << label;
    if (!c.messages.empty()) {
      EXPECT_EQ(m_messages.messages()[0].args.front(), c.argument) << label;
    }
    // In use and stored are separate answers. After 475 the method is not in use, after 476 or 472
    // it is, and in all three the stored name is empty.
    EXPECT_EQ(method.isQuantitationInUse(), c.inUse) << label;
    EXPECT_EQ(method.getQuantitationMethodName(), c.stored) << label;
    EXPECT_TRUE(method.components().empty());
    EXPECT_EQ(method.getComp(), "");
  }
}

TEST_F(MethodTest, QuantitationMethodsComeFromTheShippedFile) {
  // This is the program's own configuration, so renaming one of the methods used here breaks the
  // test.
  fs::copy_file(test::sourceTreePath("config/quantitation.xml"),
                m_root / "config/quantitation.xml");
  test::installQuantitationSchemas(m_root);
  struct Case {
    const char* requested;
    bool icat;
    std::vector<int> messages;
    const char* found;  // "" when none
  };
  // The name is matched without regard to case, and the method found carries the spelling of the
  // file: label-FREE average gives Label-free average.
  const std::vector<Case> cases{
      {"label-FREE average", false, {}, "Label-free average"},
      {"Label-free replicate", false, {}, "Label-free replicate"},
      // The small Unimod file lacks the labels.
      {"", true, {135, 135}, "ICAT"},
      {"Unknown", false, {473}, ""},
  };
  for (const Case& c : cases) {
    CMethod method(nullptr);
    m_messages.clear();
    method.setQuantitationMethod(c.requested, c.icat);
    // The two 135 for ICAT come from labels the small Unimod file lacks. They do not undo the
    // choice: the method is still found and named.
    EXPECT_EQ(m_messages.numbers(), c.messages) << c.requested;
    const tessolin::kx_quant_method* found = method.quantitationMethod();
    EXPECT_EQ(found != nullptr ? found->getName() : "", c.found) << c.requested;
    // The stored name is empty exactly when no method was found, so after a 473 both tell the same
    // story.
    EXPECT_EQ(method.getQuantitationMethodName().empty(), *c.found == '\0') << c.requested;
  }
}

TEST_F(MethodTest, CrossLinkingMethodNames) {
  for (const char* none : {"", "None", "NONE"}) {
    CMethod method(nullptr);
    method.setCrossLinkingMethod(none);
    // Preparing must also be harmless when no method is chosen. There is no crosslinking.xml in
    // this installation, so trying to read one would leave a message.
    method.prepareCrossLinking();
    EXPECT_FALSE(method.isCrossLinkingInUse()) << none;
  }
  EXPECT_TRUE(m_messages.numbers().empty());
  // In use: without a crosslinking.xml the search stops, saying why (403)
  // before the file's own message (606).
  CMethod method(nullptr);
  method.setCrossLinkingMethod("DSS");
  // The file is read as soon as the name is set, not at the preparation, so both messages are
  // there already.
  ASSERT_EQ(m_messages.numbers(), (std::vector<int>{403, 606}));
  const std::string cause = m_messages.messages()[0].args.front();
  EXPECT_NE(cause.find("'../config/crosslinking.xml'"), std::string::npos) << cause;
  EXPECT_NE(cause.find("No such file"), std::string::npos) << cause;
  EXPECT_EQ(m_messages.messages()[1].args.front(), "../config/crosslinking.xml");
  // The failed read leaves crosslinking in use with an empty name and a null method. Code that
  // asks only whether it is in use must still check the pointer.
  EXPECT_TRUE(method.isCrossLinkingInUse());
  EXPECT_EQ(method.crossLinkingMethodName(), "");
  EXPECT_EQ(method.crossLinkingMethod(), nullptr);
}

TEST(MethodMessages, ConflictMessagesExplainTheirCause) {
  // A number added to this list needs an entry in the message table with a help text that is not
  // empty. The pointer is asserted first because the next check reads through it.
  for (const int number : {326, 479, 516, 518, 523, 541, 553}) {
    const tessolin::EngineMessage* message = tessolin::findEngineMessage(number);
    ASSERT_NE(message, nullptr) << number;
    EXPECT_STRNE(message->helpText, "") << number;
  }
}

}  // namespace
}  // namespace korvex
