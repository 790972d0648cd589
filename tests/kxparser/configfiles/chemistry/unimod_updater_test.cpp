/*
 * Checks that the updater appends the amino acids J, O and U when their titles are missing,
 * creates its directory on construction, and offers the first two lines of a master information
 * file. The updater works with paths relative to the working directory, so each test runs inside a
 * temporary tree of its own. Amino acid tests start from a small parsed document or an empty
 * configuration, while the information tests put their file in place before constructing the
 * updater.
 */
#include "kxparser/configfiles/chemistry/unimod_updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test carries on with whatever was read.
void readSmall(kx_umod_configfile& config) {
  config.setFileName(
      korvex::test::testDataPath("kxparser/configfiles/unimod_small.xml").string().c_str());
  config.setSchemaFileName(
      korvex::test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string().c_str());
  config.read();
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
}

// Titles come back in stored order, so comparing the result also checks that new entries go to the
// end.
std::vector<std::string> titles(const kx_umod_configfile& config) {
  std::vector<std::string> result;
  for (int i = 0; i < config.getNumberOfAminoAcids(); ++i) {
    result.push_back(config.getAminoAcid(i)->getTitle());
  }
  return result;
}

kx_umod_aminoacid aminoAcidTitled(const std::string& title) {
  kx_umod_aminoacid aminoAcid;
  aminoAcid.setTitle(title);
  return aminoAcid;
}

// Runs the test body with "cgi" below a fresh directory as the working
// directory, so that "../config/unimod/" lands inside it.
class UnimodUpdaterTest : public ::testing::Test {
 protected:
  // The directory cgi must exist before it can be entered. Its sibling config is left out on
  // purpose, so tests can watch the updater create it.
  void SetUp() override {
    fs::create_directories(m_dir / "cgi");
    fs::current_path(m_dir / "cgi");
  }
  // The working directory belongs to the whole process, so it has to be restored for later tests.
  // Members are destroyed after TearDown, which means the process has already left m_dir when that
  // object goes away.
  void TearDown() override { fs::current_path(m_saved); }

  fs::path unimodDir() const { return m_dir / "config" / "unimod"; }

  // Initialised while the fixture is constructed, before SetUp changes the directory, so it holds
  // the place to return to.
  fs::path m_saved = fs::current_path();
  korvex::test::TempDir m_dir;
};

struct Expected {
  const char* title;
  const char* fullName;
  const char* threeLetter;
  std::vector<std::pair<std::string, int>> elements;
  double mono;
  double average;
};

TEST_F(UnimodUpdaterTest, AppendsJOAndUAfterTheExistingAminoAcids) {
  kx_umod_configfile config;
  readSmall(config);
  ASSERT_EQ(titles(config), (std::vector<std::string>{"G"}));
  CUnimodUpdater(false).addMissingAminoAcids(config);
  ASSERT_EQ(titles(config), (std::vector<std::string>{"G", "J", "O", "U"}));

  // Compositions are those of residues, without the water lost in a peptide bond. Leucine and
  // isoleucine have the same formula, so J can carry one mass: 11 x 1.007825 + 6 x 12 + 14.003074
  // + 15.994915 = 113.084064. The order of the elements matters, since they are compared by index.
  const Expected expected[] = {
      {"J", "Leu or Ile", "Xle", {{"H", 11}, {"C", 6}, {"N", 1}, {"O", 1}}, 113.084064, 113.1576},
      {"O", "Pyrrolysine", "Pyr", {{"H", 19}, {"C", 12}, {"N", 3}, {"O", 2}}, 237.147727, 237.2982},
      {"U",
       "Selenocysteine",
       "Sec",
       {{"H", 5}, {"C", 3}, {"N", 1}, {"O", 1}, {"Se", 1}},
       150.95363,
       150.0379},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.title);
    const kx_umod_aminoacid* aminoAcid = config.getAminoAcidByName(e.title);
    ASSERT_NE(aminoAcid, nullptr);
    EXPECT_EQ(aminoAcid->getFullName(), e.fullName);
    EXPECT_EQ(aminoAcid->getThreeLetter(), e.threeLetter);
    EXPECT_DOUBLE_EQ(aminoAcid->getMonoMass(), e.mono);
    EXPECT_DOUBLE_EQ(aminoAcid->getAvgeMass(), e.average);
    // This has to stop the test on a mismatch, because the loop indexes e.elements by the amino
    // acid's own count.
    ASSERT_EQ(aminoAcid->getNumberOfElements(), static_cast<int>(e.elements.size()));
    for (int i = 0; i < aminoAcid->getNumberOfElements(); ++i) {
      EXPECT_EQ(aminoAcid->getElement(i)->getSymbol(),
                e.elements[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(aminoAcid->getElement(i)->getNumber(),
                e.elements[static_cast<std::size_t>(i)].second);
    }
  }

  // A second run finds all three and adds nothing.
  CUnimodUpdater(false).addMissingAminoAcids(config);
  EXPECT_EQ(config.getNumberOfAminoAcids(), 4);
}

TEST_F(UnimodUpdaterTest, AddsOnlyTheLettersWhoseTitleIsMissingWhateverItsCase) {
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> after;
  };
  // Only the title decides, in either case: "j" counts as J and keeps its spelling, whereas a
  // title "Xle" does not, though that is J's three-letter code. Existing entries keep their order
  // and the missing letters follow as J, O, U.
  const Case cases[] = {
      {{}, {"J", "O", "U"}},
      {{"j"}, {"j", "O", "U"}},
      {{"u", "J"}, {"u", "J", "O"}},
      {{"o", "U", "j"}, {"o", "U", "j"}},
      {{"Xle"}, {"Xle", "J", "O", "U"}},
  };
  for (const Case& c : cases) {
    kx_umod_configfile config;
    for (const std::string& title : c.present) config.appendAminoAcid(aminoAcidTitled(title));
    CUnimodUpdater(false).addMissingAminoAcids(config);
    EXPECT_EQ(titles(config), c.after) << ::testing::PrintToString(c.present);
  }
}

TEST_F(UnimodUpdaterTest, SavedAminoAcidsCarryEveryAttributeAndElement) {
  kx_umod_configfile config;
  readSmall(config);
  CUnimodUpdater(false).addMissingAminoAcids(config);
  const std::string xml = config.saveToString(false);
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();

  const std::size_t start = xml.find("title=\"U\"");
  ASSERT_NE(start, std::string::npos) << xml;
  // Cuts out the one element around the title: back to the bracket that opens its tag, then on to
  // its closing tag. The opening tag has attributes after its name, so it can't itself contain
  // "aa>".
  const std::size_t open = xml.rfind('<', start);
  const std::size_t close = xml.find("aa>", start);
  ASSERT_NE(close, std::string::npos);
  const std::string element = xml.substr(open, close - open);
  // The monoisotopic mass is written with six decimals, hence the trailing zero in 150.953630,
  // while the average mass shows four.
  for (const char* text :
       {"mono_mass=\"150.953630\"", "avge_mass=\"150.0379\"", "full_name=\"Selenocysteine\"",
        "three_letter=\"Sec\"", "symbol=\"Se\"", "number=\"5\""}) {
    EXPECT_NE(element.find(text), std::string::npos) << text << "\n" << element;
  }
}

// Neither config nor unimod exists at this point, so the constructor has to create both levels.
TEST_F(UnimodUpdaterTest, CreatesTheMissingUnimodDirectory) {
  ASSERT_FALSE(fs::exists(unimodDir()));
  CUnimodUpdater updater(false);
  EXPECT_TRUE(fs::is_directory(unimodDir()));
  EXPECT_TRUE(updater.isOk());
}

// The maker is asked exactly once, with the relative path and its trailing slash. Its false return
// neither stops the construction nor keeps the three amino acids from being added. Once the
// directory exists, the maker is not called at all.
TEST_F(UnimodUpdaterTest, HandsTheMissingDirectoryToTheGivenMakerAndCarriesOnWhenItFails) {
  std::vector<std::string> asked;
  auto failingMaker = [&asked](const char* path) {
    asked.push_back(path);
    return false;
  };
  {
    CUnimodUpdater updater(false, failingMaker);
    EXPECT_EQ(asked, (std::vector<std::string>{"../config/unimod/"}));
    EXPECT_FALSE(fs::exists(unimodDir()));
    kx_umod_configfile config;
    updater.addMissingAminoAcids(config);
    EXPECT_EQ(config.getNumberOfAminoAcids(), 3);
  }
  fs::create_directories(unimodDir());
  asked.clear();
  CUnimodUpdater updater(false, failingMaker);
  EXPECT_TRUE(asked.empty());
}

TEST_F(UnimodUpdaterTest, ReadsTheFirstTwoLinesOfTheMasterInformation) {
  const std::string line99(99, 'a');
  const std::string line100(100, 'b');
  struct Case {
    bool crosslink;
    const char* file;  // written into the unimod directory; nullptr for none
    std::string content;
    std::string first;
    std::string second;
  };
  // Line ends of both kinds are stripped, and a missing line or file reads as empty. A line holds
  // at most 99 characters: 99 fit and the second line follows, but 100 are cut to 99 and the
  // second line stays empty. The crosslink flag selects master_xl.info, and the other file is then
  // ignored.
  const Case cases[] = {
      {false, nullptr, "", "", ""},
      {false, "master.info", "2024-01-02\nabc123\nignored\n", "2024-01-02", "abc123"},
      {false, "master.info", "one\r\ntwo\r\n", "one", "two"},
      {false, "master.info", "only", "only", ""},
      {false, "master.info", line99 + "\nsecond\n", line99, "second"},
      {false, "master.info", line100 + "\nsecond\n", line100.substr(0, 99), ""},
      {false, "master_xl.info", "xl\n", "", ""},
      {true, "master_xl.info", "xl1\nxl2\n", "xl1", "xl2"},
      {true, "master.info", "main\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "(none)") + " " + c.content.substr(0, 12));
    // Clears the file left by the previous case, which could otherwise supply lines to a case that
    // expects none.
    fs::remove_all(m_dir / "config");
    fs::create_directories(unimodDir());
    if (c.file != nullptr) korvex::test::writeFile(unimodDir() / c.file, c.content);
    CUnimodUpdater updater(c.crosslink);
    EXPECT_EQ(updater.masterInfoPath(),
              c.crosslink ? "../config/unimod/master_xl.info" : "../config/unimod/master.info");
    EXPECT_EQ(updater.getMasterInfoLine1(), c.first);
    EXPECT_EQ(updater.getMasterInfoLine2(), c.second);
    // Holds for the cases without a matching file too: missing master information is not an error.
    EXPECT_TRUE(updater.isOk());
  }
}

}  // namespace
}  // namespace tessolin
