/*
 * Checks how the search settings stored in a results file become typed values. The fixture's
 * read() builds a file from lists of lines, opens it and returns its parameters, so most tests
 * give a few lines and compare the getters. They cover the values for absent keys, the database
 * list, flags, ranges, modifications and losses, and the matching of mass keys in memory and cache
 * mode. The final tests cover the name of a parent search, which is decoded under a condition, and
 * the decoder by itself.
 */
#include "kxparser/resfile/kx_resfileparams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/common/kx_resultsname_table.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"
#include "support/test_data.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;

class ResfileParamsTest : public ::testing::Test {
 protected:
  // The returned reference belongs to m_file, which the next call replaces. Finish with one result
  // before calling read() again; a reference kept from an earlier call then points to a destroyed
  // object.
  const kx_resfileparams& read(std::vector<std::string> parameters,
                               std::vector<std::string> masses = {},
                               std::vector<std::string> header = {},
                               std::vector<std::string> library = {}) {
    ResultsText text;
    text.section("parameters", std::move(parameters))
        .section("masses", std::move(masses))
        .section("header", std::move(header))
        .section("spectral_library", std::move(library))
        .section("index", {});
    m_file = m_files.open(m_files.write("F000400.dat", text.mime()), false);
    EXPECT_NE(m_file->getParams(), nullptr);
    return *m_file->getParams();
  }
  // Declared before m_file, so the open reader is destroyed before the helper that opened it.
  ResultsFiles m_files;
  std::unique_ptr<kx_korvexresfile> m_file;
};

TEST_F(ResfileParamsTest, AbsentKeysGiveTheirFixedValues) {
  const kx_resfileparams& p = read({});
  EXPECT_EQ(p.getNumberOfDatabases(), 1);
  // The list holds the databases followed by as many references, so even the one assumed database
  // gives two empty names.
  EXPECT_THAT(p.getDatabaseNames(), ElementsAre("", ""));
  EXPECT_EQ(p.getSEG(), -1);
  EXPECT_EQ(p.getTOL(), 0.0);
  EXPECT_EQ(p.getUserId(), 0);
  // For several settings -1 means the key is absent, which keeps it apart from an explicit 0.
  EXPECT_EQ(p.getREPORT(), -1);
  EXPECT_FALSE(p.getOVERVIEW());
  EXPECT_EQ(p.getMassType(), "");
  EXPECT_EQ(p.getDECOY(), -1);
  EXPECT_EQ(p.getLIBRARY_SEARCH(), -1);
  EXPECT_EQ(p.getMULTI_SITE_MODS(), 0);
  EXPECT_EQ(p.getPEP_ISOTOPE_ERROR(), -1);
  EXPECT_EQ(p.getMinInternalIonMass(), 0.0);
  EXPECT_EQ(p.getMaxInternalIonMass(), 700.0);
  // One entry for each letter, present even when no mass is given.
  EXPECT_EQ(p.getResidueMasses().size(), 26u);
  EXPECT_EQ(p.getResidueMass('W'), 0.0);
  EXPECT_EQ(p.getNumLibraryMods(), 0);
  EXPECT_EQ(p.getUserFields().size(), 13u);
}

// The reference slots are read as n+1 to 2n, as files written so hold them.
TEST_F(ResfileParamsTest, DatabaseCountStopsAtTheFirstEmptySlot) {
  // DB2 is missing, so counting stops at one and DB3 is ignored. The reference of database 1 is
  // then slot 1+1 = 2, and the unnumbered reference is passed over because slot 2 is filled.
  const kx_resfileparams& one = read({"DB=SwissProt", "DB3=Ignored"}, {},
                                     {"library_reference_DB=NotRead", "library_reference_DB2=Ref"});
  EXPECT_EQ(one.getNumberOfDatabases(), 1);
  EXPECT_THAT(one.getDatabaseNames(), ElementsAre("SwissProt", "Ref"));
  // Two databases put their references in slots 3 and 4. DB4 is not counted because DB3 is
  // missing.
  const kx_resfileparams& two = read({"DB=A", "DB2=B", "DB4=D"}, {},
                                     {"library_reference_DB3=RefA", "library_reference_DB4=RefB"});
  EXPECT_EQ(two.getNumberOfDatabases(), 2);
  EXPECT_THAT(two.getDatabaseNames(), ElementsAre("A", "B", "RefA", "RefB"));
  // The engine's own single-library file names its reference without a number.
  const kx_resfileparams& engine =
      read({"DB=Library"}, {}, {"library_reference_DB=SwissProt", "library_reference_id=1"});
  EXPECT_THAT(engine.getDatabaseNames(), ElementsAre("Library", "SwissProt"));
}

TEST_F(ResfileParamsTest, FlagsAndChoicesParseAsTheTableSays) {
  // The settings differ in how strictly they compare. MASS ignores case but needs the whole word,
  // so Mono gives nothing. DECOY takes On or 1, and oN counts as 0. OVERVIEW takes oN as well.
  // LIBRARY_SEARCH=on gives -1, the same as an absent key, while off gives 0.
  const struct {
    const char* line;
    std::string massType;
    int decoy;
    int library;
    bool overview;
  } kCases[] = {
      {"MASS=monoisotopic", "Monoisotopic", -1, -1, false},
      {"MASS=Mono", "", -1, -1, false},
      {"MASS=AVERAGE", "Average", -1, -1, false},
      {"DECOY=oN", "", 0, -1, false},
      {"DECOY=On", "", 1, -1, false},
      {"DECOY=1", "", 1, -1, false},
      {"DECOY=0", "", 0, -1, false},
      {"LIBRARY_SEARCH=on", "", -1, -1, false},
      {"LIBRARY_SEARCH=off", "", -1, 0, false},
      {"OVERVIEW=oN", "", -1, -1, true},
      {"OVERVIEW=1", "", -1, -1, true},
      {"OVERVIEW=yes", "", -1, -1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const kx_resfileparams& p = read({c.line});
    EXPECT_EQ(p.getMassType(), c.massType);
    EXPECT_EQ(p.getDECOY(), c.decoy);
    EXPECT_EQ(p.getLIBRARY_SEARCH(), c.library);
    EXPECT_EQ(p.getOVERVIEW(), c.overview);
  }
  EXPECT_EQ(read({"MULTI_SITE_MODS=1", "USERID=-1"}).getMULTI_SITE_MODS(), 1);
  // A negative user number reads as 0, the same as no user number.
  EXPECT_EQ(read({"USERID=-1"}).getUserId(), 0);
  EXPECT_EQ(read({"USERID=42"}).getUserId(), 42);
}

TEST_F(ResfileParamsTest, InternalIonRange) {
  // A part that is missing or negative keeps its default, 0 for the lower end and 700 for the
  // upper. "10" therefore sets only the lower end, and "-5,-1" changes neither.
  const struct {
    const char* value;
    double min;
    double max;
  } kCases[] = {{"-5,-1", 0, 700}, {"10", 10, 700}, {"0.5,900.5", 0.5, 900.5}, {"", 0, 700}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const kx_resfileparams& p = read({std::string("INTERNALS=") + c.value});
    EXPECT_DOUBLE_EQ(p.getMinInternalIonMass(), c.min);
    EXPECT_DOUBLE_EQ(p.getMaxInternalIonMass(), c.max);
  }
}

TEST_F(ResfileParamsTest, ModificationsAndLosses) {
  // The lists include an item left empty in the middle, a name with a comma in it, entries without
  // a name and a gap in the numbering; the checks below show that similar keys treat these
  // differently.
  const kx_resfileparams& p = read(
      {"USER02=two", "_first=1", "COM=x", "_second=b=c"},
      {"A=71.037114", "Hydrogen=1.007825", "Electron=0.000549", "delta1=15.994915,Name, with comma",
       "delta2=no comma", "NeutralLoss1=97.97", "NeutralLoss1_master=1,,2", "PepNeutralLoss1=1,,2",
       "ReqPepNeutralLoss3=4,5", "FixedMod1=57.02,Name, with comma", "FixedMod2=57.02",
       "FixedModNeutralLoss1=10.5", "FixedModResidues1=C"},
      {}, {"Mod1=Oxidation,15.99", "Mod2=Bare", "Mod4=Skipped"});
  EXPECT_DOUBLE_EQ(p.getResidueMass('A'), 71.037114);
  EXPECT_DOUBLE_EQ(p.getHydrogenMass(), 1.007825);
  EXPECT_DOUBLE_EQ(p.getElectronMass(), 0.000549);
  // A variable modification's name is everything after the first comma, while a fixed
  // modification's name, checked below, ends at the next comma.
  EXPECT_EQ(p.getVarModNames().at(1), "Name, with comma");
  EXPECT_DOUBLE_EQ(p.getVarModDeltas().at(1), 15.994915);
  // Without a comma there is no name, and the entry is dropped instead of being stored nameless.
  EXPECT_EQ(p.getVarModNames().count(2), 0u);
  // The loss itself comes first, followed by the master list 1,,2 with its empty item skipped.
  EXPECT_THAT(p.getNeutralLosses().at(1), ElementsAre(97.97, 1, 2));
  // Here the same text 1,,2 ends at the empty item, so only the 1 is kept.
  EXPECT_THAT(p.getPepNeutralLosses().at(1), ElementsAre(1));
  EXPECT_THAT(p.getReqPepNeutralLosses().at(3), ElementsAre(4, 5));
  EXPECT_EQ(p.getFixedModNames().at(1), "Name");
  EXPECT_DOUBLE_EQ(p.getFixedModDeltas().at(1), 57.02);
  EXPECT_EQ(p.getFixedModNames().count(2), 0u);
  EXPECT_DOUBLE_EQ(p.getFixedModNeutralLosses().at(1), 10.5);
  EXPECT_EQ(p.getFixedModResidues().at(1), "C");
  // Library modifications are read in sequence until a number is missing, so Mod4 is not reached
  // without Mod3. One without a mass gets 0.
  EXPECT_THAT(p.getLibraryModNames(), ElementsAre("Oxidation", "Bare"));
  EXPECT_THAT(p.getLibraryModDeltas(), ElementsAre(15.99, 0));
  EXPECT_EQ(p.getNumLibraryMods(), 2);
  EXPECT_EQ(p.getUserFields()[2], "two");
  // Parameters whose names start with an underscore are collected in file order, one to a line.
  // The value is split off at the first equals sign, so b=c stays whole.
  EXPECT_EQ(p.getPrivateParameters(), "_first=1\n_second=b=c\n");
}

// The masses section's keys are found by name in one walk: in either mode, a
// key matches as a lookup of its exact name would (letter case aside), and a
// line without a name does not end the walk.
TEST_F(ResfileParamsTest, MassesKeysMatchAsTheirLookupsWould) {
  ResultsText text;
  // Spaces around the equals sign and the case of letters do not matter. Keys that only resemble a
  // known one must be ignored: BB is no single letter, delta04 has a padded number, delta33 is
  // beyond 32, FixedMod7x has a suffix and xdelta5 a prefix.
  text.section("parameters", {})
      .section("masses", {"=nameless", "a = 71.5", "hydrogen=1.25", "BB=9", "DELTA3 = 1.5,Upper", "delta04=9,Padded",
                          "delta33=9,Beyond", "delta32=2.5,Last", "neutralloss32=1",
                          "NeutralLoss32_MASTER=3,4", "FixedMod7x=1,Suffixed", "xdelta5=1,Prefixed"})
      .section("header", {})
      .section("index", {});
  const std::string path = m_files.write("F000401.dat", text.mime());
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cache mode" : "memory mode");
    const std::unique_ptr<kx_korvexresfile> file = m_files.open(path, cached);
    ASSERT_NE(file->getParams(), nullptr);
    // Without this check the second round could fall back to memory and still pass.
    ASSERT_EQ(file->isUsingCache(), cached);
    const kx_resfileparams& p = *file->getParams();
    EXPECT_DOUBLE_EQ(p.getResidueMass('A'), 71.5);
    EXPECT_EQ(p.getResidueMass('B'), 0.0);
    EXPECT_EQ(p.getResidueMasses().size(), 26u);
    EXPECT_DOUBLE_EQ(p.getHydrogenMass(), 1.25);
    EXPECT_EQ(p.getOxygenMass(), 0.0);
    // Only DELTA3 and delta32 count, out of five keys that contain "delta".
    EXPECT_EQ(p.getVarModNames().size(), 2u);
    EXPECT_EQ(p.getVarModNames().at(3), "Upper");
    EXPECT_DOUBLE_EQ(p.getVarModDeltas().at(3), 1.5);
    EXPECT_EQ(p.getVarModNames().at(32), "Last");
    // The loss and its master list are joined although their keys are written in different case.
    EXPECT_THAT(p.getNeutralLosses().at(32), ElementsAre(1, 3, 4));
    EXPECT_TRUE(p.getFixedModNames().empty());
  }
}

class ResfileParentTest : public ResfileParamsTest {
 protected:
  void SetUp() override {
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_files.dir());
  }
  void TearDown() override { std::filesystem::current_path(m_previous); }
  std::filesystem::path m_previous;
};

TEST_F(ResfileParentTest, ParentNameIsDecodedOnlyBesideWwwPl) {
  std::string scrambled;
  // The substitute depends on the position as well as the digit, so the two leading zeros are
  // looked up separately.
  for (int k = 0; k < 6; ++k) scrambled += kx_resultsname::substituteOf(k, "001234"[k] - '0');
  const std::string parent = "../data/20240101/F" + scrambled + ".dat";
  const std::string line = "_errortolerantsearchparent=" + parent;
  EXPECT_EQ(read({line}).getErrorTolerantParent(), parent);
  // An empty file is enough, since its presence is what counts.
  korvex::test::writeFile(m_files.dir() / "www.pl", "");
  // Only the characters between F and .dat change; the directory part, with digits of its own, is
  // kept.
  EXPECT_EQ(read({line}).getErrorTolerantParent(), "../data/20240101/F001234.dat");
  EXPECT_EQ(read({"_errortolerantsearchparent=F001234.dat"}).getErrorTolerantParent(),
            "F001234.dat");
  EXPECT_EQ(read({"_errortolerantsearchparent=dir/"}).getErrorTolerantParent(), "dir/");
}

TEST(ResultsFileNameDecoder, UndoesTheScramblerTable) {
  std::string stem;
  // k * 7 % 10 gives each digit once over the ten positions: 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
  for (int k = 0; k < 10; ++k) stem += kx_resultsname::substituteOf(k, (k * 7) % 10);
  EXPECT_EQ(decodeResultsFileName(stem), "0741852963");
  EXPECT_EQ(decodeResultsFileName(""), "");
  // Ten characters is the longest stem that can be decoded; an eleventh gives an empty result, not
  // a shortened one.
  EXPECT_EQ(decodeResultsFileName(stem + stem.substr(0, 1)), "");
  EXPECT_EQ(decodeResultsFileName("12"), "");
  // A valid substitute in the wrong place is refused: this one belongs to position 1 but stands at
  // position 0.
  EXPECT_EQ(decodeResultsFileName(std::string(1, kx_resultsname::substituteOf(1, 0))), "");
}

}  // namespace
}  // namespace tessolin::test
