/*
 * These tests run a whole Unimod configuration through reading, lookup, change, copy and saving.
 * The fixture writes or picks an XML file, names it and a schema, and reads it; problems are
 * collected in the error list of the configuration instead of being thrown. The list is ordered,
 * and the load or save failure comes last, after the message with the cause. Lookups by title use
 * an index kept beside the list of modifications, so several tests check that index after changes.
 * Saving is done in two ways, through the XML library and as plain text, and both must give the
 * same bytes.
 */
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shared_messages.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// Added last when a read fails, after the more exact messages. Tests therefore compare it with
// lastNumber and search for the cause with hasMessage.
constexpr int kUmodLoadFailed = 0x1500;
constexpr int kUmodSaveFailed = 0x1501;
constexpr int kXmlLibraryFailure = 0x801;
constexpr int kElementNotFound = 0x807;
using test::kInvalidUrl;

using test::hasMessage;

// A reduced schema that goes with the small test files; the shipped file is checked against its
// full schema further down.
std::string umodSchemaFile() {
  return korvex::test::testDataPath("kxparser/configfiles/unimod_2_minimal.xsd").string();
}

class UmodConfigTest : public ::testing::Test {
 protected:
  // Both names have to be set before read, which uses them. The outcome is left in config.errs()
  // for the caller to check.
  void readPath(kx_umod_configfile& config, const std::string& path) {
    config.setFileName(path.c_str());
    config.setSchemaFileName(umodSchemaFile().c_str());
    config.read();
  }
  // The ASSERT leaves this helper but not the calling test, so a test goes on after a failed read
  // with the failure already recorded.
  void readSmall(kx_umod_configfile& config) {
    readPath(config, korvex::test::testDataPath("kxparser/configfiles/unimod_small.xml").string());
    ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  }
  // Does not check for errors, since several callers expect the read to fail. Each call writes to
  // the same file name in the test's directory.
  void readText(kx_umod_configfile& config, const std::string& xml) {
    korvex::test::writeFile(m_dir / "unimod.xml", xml);
    readPath(config, (m_dir / "unimod.xml").string());
  }

  korvex::test::TempDir m_dir;
};

// Amino acids and elements are found whatever the case of the name, "g" for G and "o" for O. An
// empty or null name gives null.
TEST_F(UmodConfigTest, ReadsEverySection) {
  kx_umod_configfile config;
  readSmall(config);
  EXPECT_EQ(config.getNumberOfElements(), 2);
  EXPECT_EQ(config.getNumberOfModifications(), 3);
  EXPECT_EQ(config.getNumberOfAminoAcids(), 1);
  EXPECT_EQ(config.getNumberOfModBricks(), 1);
  EXPECT_EQ(config.getMajorVersion(), "2");
  EXPECT_EQ(config.getEncoding(), "UTF-8");
  ASSERT_NE(config.getAminoAcidByName("g"), nullptr);
  EXPECT_EQ(config.getAminoAcidByName("g")->getThreeLetter(), "Gly");
  EXPECT_EQ(config.getAminoAcidByName(""), nullptr);
  ASSERT_NE(config.getElementByName("o"), nullptr);
  // The mass is also kept as text, so the digits of the file survive without a trip through a
  // double.
  EXPECT_EQ(config.getElementByName("o")->getMonoMassText(), "15.99491463");
  EXPECT_EQ(config.getElementByName(nullptr), nullptr);
}

// Unlike the lookup of elements, this one minds upper and lower case. An unknown, empty or null
// title gives -1 as index or null as pointer.
TEST_F(UmodConfigTest, TitleLookupIsExactAndKeepsTheFirstOfEqualTitles) {
  kx_umod_configfile config;
  readSmall(config);
  EXPECT_EQ(config.getModificationIndexByName("Oxidation"), 0);
  EXPECT_EQ(config.getModificationByName("Oxidation"), config.getModification(0));
  EXPECT_EQ(config.getModificationByName("oxidation"), nullptr);
  EXPECT_EQ(config.getModificationIndexByName(""), -1);
  EXPECT_EQ(config.getModificationIndexByName(nullptr), -1);
}

struct ModFileCase {
  const char* name;
  // Position in the list of modifications, or -1 when the name must not be found.
  int index;
};

class ModFileLookupTest : public UmodConfigTest,
                          public ::testing::WithParamInterface<ModFileCase> {};

// A name here is a title, a blank and the sites in brackets. It must match as a whole, so a title
// alone, sites alone or a trailing blank find nothing.
TEST_P(ModFileLookupTest, FindsTheModificationOfTheWholeName) {
  kx_umod_configfile config;
  readSmall(config);
  EXPECT_EQ(config.findModificationByModFileName(GetParam().name), GetParam().index);
}

// S and T form one name together and Y one of its own, so "Phospho (ST)" and "Phospho (Y)" both
// lead to index 1, while "Phospho (S)" leads nowhere.
INSTANTIATE_TEST_SUITE_P(
    Names, ModFileLookupTest,
    ::testing::Values(ModFileCase{"Oxidation (M)", 0}, ModFileCase{"Phospho (ST)", 1},
                      ModFileCase{"Phospho (Y)", 1}, ModFileCase{"Phospho (S)", -1},
                      ModFileCase{"phospho (ST)", -1}, ModFileCase{"Oxidation (W)", -1},
                      ModFileCase{"Oxidation", -1}, ModFileCase{"(M)", -1},
                      ModFileCase{"Oxidation (M) ", -1}, ModFileCase{"", -1},
                      ModFileCase{nullptr, -1}));

// The text has three of the four containers and lacks mod_bricks. An empty container is enough, as
// the others show, but an absent one is an error.
TEST_F(UmodConfigTest, MissingContainerFailsTheRead) {
  kx_umod_configfile config;
  readText(config,
           "<umod:unimod xmlns:umod='http://www.korvex.org/xmlns/schema/unimod_2' "
           "majorVersion='2' minorVersion='0'><umod:elements/><umod:modifications/>"
           "<umod:amino_acids/></umod:unimod>");
  EXPECT_FALSE(config.errs().isOk());
  EXPECT_TRUE(hasMessage(config.errs(), kElementNotFound));
  EXPECT_EQ(config.errs().lastNumber(), kUmodLoadFailed);
}

// The schema does not know the proteins element, so the failure comes from the XML library and not
// from the loading of a section.
TEST_F(UmodConfigTest, DocumentAgainstTheSchemaFailsTheRead) {
  kx_umod_configfile config;
  readText(config,
           "<umod:unimod xmlns:umod='http://www.korvex.org/xmlns/schema/unimod_2' "
           "majorVersion='2' minorVersion='0'><umod:proteins/></umod:unimod>");
  EXPECT_TRUE(hasMessage(config.errs(), kXmlLibraryFailure));
  EXPECT_EQ(config.errs().lastNumber(), kUmodLoadFailed);
}

// Items are added one by one. The element H and the modification A are complete and stay; B fails
// on its specificity and is not added, which leaves one modification.
TEST_F(UmodConfigTest, FailingItemKeepsWhatWasLoadedBefore) {
  kx_umod_configfile config;
  readText(config,
           "<umod:unimod xmlns:umod='http://www.korvex.org/xmlns/schema/unimod_2' "
           "majorVersion='2' minorVersion='0'><umod:elements><umod:elem title='H'/></umod:elements>"
           "<umod:modifications><umod:mod title='A'/><umod:mod title='B'><umod:specificity "
           "spec_group='x'/></umod:mod></umod:modifications><umod:amino_acids/>"
           "<umod:mod_bricks/></umod:unimod>");
  EXPECT_FALSE(config.errs().isOk());
  EXPECT_EQ(config.errs().lastNumber(), kUmodLoadFailed);
  EXPECT_EQ(config.getNumberOfElements(), 1);
  EXPECT_EQ(config.getNumberOfModifications(), 1);
  EXPECT_EQ(config.getModificationIndexByName("A"), 0);
}

struct UmodSourceCase {
  const char* fileName;
  // True when the name has to be taken as a URL, which shows up as the invalid-URL message.
  bool remote;
};

class SourceTest : public UmodConfigTest, public ::testing::WithParamInterface<UmodSourceCase> {};

// Each of these reads fails, so the last number is the same throughout. What differs is the cause:
// names starting with http: or https:, in any case, are handled as URLs, and "htt" is still a
// plain file name.
TEST_P(SourceTest, UrlsGoToTheConfigurationServer) {
  kx_umod_configfile config;
  config.setFileName(GetParam().fileName);
  config.read();
  EXPECT_FALSE(config.errs().isOk());
  // Compares both ways, so a local name that produced the URL message would fail as well.
  EXPECT_EQ(hasMessage(config.errs(), kInvalidUrl), GetParam().remote);
  EXPECT_EQ(config.errs().lastNumber(), kUmodLoadFailed);
}

INSTANTIATE_TEST_SUITE_P(Names, SourceTest,
                         ::testing::Values(UmodSourceCase{"http:", true},
                                           UmodSourceCase{"HTTPS:x", true},
                                           UmodSourceCase{"htt", false},
                                           UmodSourceCase{"/no/such/unimod.xml", false}));

// Reads the saved text into a second configuration and compares the two by saving both again,
// which covers more than checking single fields.
TEST_F(UmodConfigTest, SavedTextReadsBackTheSame) {
  kx_umod_configfile config;
  readSmall(config);
  const std::string text = config.saveToString(true);
  ASSERT_FALSE(text.empty()) << config.errs().lastText();
  // The saved text has CRLF line ends.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // Masses of elements keep the five decimals they were read with.
  EXPECT_NE(text.find("avge_mass=\"1.00794\""), std::string::npos);

  kx_umod_configfile again;
  readText(again, text);
  ASSERT_TRUE(again.errs().isOk()) << again.errs().lastText();
  EXPECT_EQ(again.getNumberOfModifications(), 3);
  // The lookup by name with sites has to work on the reread data, not just the count of items.
  EXPECT_EQ(again.findModificationByModFileName("Phospho (Y)"), 1);
  EXPECT_EQ(again.saveToString(false), config.saveToString(false));
}

// Text the serialiser escapes or lays out in its own way: markup
// characters, white space in attribute values, UTF-8, empty and blank text
// elements, text beside a child element.
constexpr const char* kUmodAwkwardText =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<umod:unimod xmlns:umod='http://www.korvex.org/xmlns/schema/unimod_2' "
    "majorVersion='2' minorVersion='0'>\n"
    "<umod:elements><umod:elem title='H' full_name='Hydrogen' avge_mass='1.00794' "
    "mono_mass='1.007825035'/></umod:elements>\n"
    "<umod:modifications>\n"
    "<umod:mod title='A &amp; B &lt;C&gt; &quot;q&quot; &apos;a&apos;' "
    "full_name='tab&#x9;lf&#xA;cr&#xD;end \xc3\xa9\xe2\x82\xac' record_id='7'>\n"
    "<umod:specificity site='K' position='Anywhere' spec_group='1'>\n"
    "<umod:misc_notes>line one\nline &amp; two &lt;x&gt; \"q\"</umod:misc_notes>\n"
    "</umod:specificity>\n"
    "<umod:alt_name>   </umod:alt_name>\n"
    "<umod:alt_name> padded </umod:alt_name>\n"
    "<umod:xref><umod:text>t</umod:text><umod:source>s</umod:source>"
    "<umod:url>http://x/?a=1&amp;b=2</umod:url></umod:xref>\n"
    "<umod:misc_notes>\xc3\xa9</umod:misc_notes>\n"
    "</umod:mod>\n"
    "</umod:modifications>\n"
    "<umod:amino_acids/><umod:mod_bricks/>\n"
    "</umod:unimod>\n";

// Where two long texts first differ, with a little of each around it; ""
// when they are the same (gtest's own diff of megabyte strings takes minutes).
std::string umodFirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  // Both ends are given, so the search stops at the end of the shorter text. If one text is the
  // beginning of the other, the offset is the length of the shorter one.
  const auto [at, _] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t offset = static_cast<std::size_t>(at - expected.begin());
  // Shows up to 80 bytes before the difference and 160 in total: at offset 200 the excerpt starts
  // at 120. Near the start it begins at 0, as the subtraction would wrap around on an unsigned
  // type.
  const std::size_t from = offset < 80 ? 0 : offset - 80;
  return "at byte " + std::to_string(offset) + "\nexpected: ..." + expected.substr(from, 160) +
         "\nactual:   ..." + actual.substr(from, 160);
}

// The text tree stands in for the XML library in the results file's
// Unimod section: byte for byte the library's text, on the shipped file
// whole and on text the serialiser treats specially.
TEST_F(UmodConfigTest, TextWithoutTheLibraryIsTheLibrarysText) {
  kx_umod_configfile shipped;
  shipped.setFileName(korvex::test::sourceTreePath("config/unimod.xml").string().c_str());
  shipped.setSchemaFileName(korvex::test::sourceTreePath("html/xmlns/schema/unimod_2/unimod_2.xsd").string().c_str());
  shipped.read();
  ASSERT_TRUE(shipped.errs().isOk()) << shipped.errs().lastText();
  // Makes sure that the full file was read; a near-empty configuration could agree in both forms
  // without proving much.
  ASSERT_GT(shipped.getNumberOfModifications(), 1000);
  const std::string shippedText = shipped.saveToString(true);
  ASSERT_FALSE(shippedText.empty()) << shipped.errs().lastText();
  // saveToText takes no argument. It is compared here with the result of saveToString(true) and
  // below with that of saveToString(false).
  EXPECT_EQ(umodFirstDifference(shippedText, shipped.saveToText()), "");

  kx_umod_configfile awkward;
  readText(awkward, kUmodAwkwardText);
  ASSERT_TRUE(awkward.errs().isOk()) << awkward.errs().lastText();
  const std::string awkwardText = awkward.saveToString(false);
  // Confirms that escaped characters did reach the saved text, so the comparison after it covers
  // them.
  ASSERT_NE(awkwardText.find("&amp;"), std::string::npos);
  EXPECT_EQ(umodFirstDifference(awkwardText, awkward.saveToText()), "");

  kx_umod_configfile empty;
  // A configuration that was not read from a file must give the same text in both forms too.
  EXPECT_EQ(empty.saveToText(), empty.saveToString(false));

  // Like the library's text, nothing while the configuration holds an error.
  awkward.errs().addMessage(kXmlLibraryFailure, "");
  ASSERT_FALSE(awkward.errs().isOk());
  EXPECT_EQ(awkward.saveToText(), "");
  EXPECT_EQ(awkward.saveToString(false), "");
}

// A list without items leaves out its container while the others stay. Reading asks for that
// container, so the saved form is less complete than what a read expects.
TEST_F(UmodConfigTest, EmptyListWritesNoContainer) {
  kx_umod_configfile config;
  readSmall(config);
  config.clearModBricks();
  const std::string text = config.saveToString(true);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("mod_bricks"), std::string::npos);
  EXPECT_NE(text.find("amino_acids"), std::string::npos);
}

// The major version has a default of 2, so the root carries it even though nothing was read.
TEST_F(UmodConfigTest, EmptyConfigurationSavesOnlyTheRoot) {
  kx_umod_configfile config;
  const std::string text = config.saveToString(false);
  EXPECT_NE(text.find("umod:unimod"), std::string::npos);
  EXPECT_NE(text.find("majorVersion=\"2\""), std::string::npos);
  EXPECT_EQ(text.find("umod:elements"), std::string::npos);
}

// One title that is not valid UTF-8 makes the whole save fail. The caller gets an empty string,
// not the part written so far, and finds the reason in the error list.
TEST_F(UmodConfigTest, SaveThatFailsReturnsNothing) {
  kx_umod_configfile config;
  kx_umod_modification mod;
  mod.setTitle("\xff");  // not UTF-8
  config.appendModification(mod);
  EXPECT_EQ(config.saveToString(false), "");
  EXPECT_EQ(config.errs().lastNumber(), kUmodSaveFailed);
}

TEST_F(UmodConfigTest, MassesFollowChangedElementMasses) {
  kx_umod_configfile config;
  readSmall(config);
  // A copy, so the configuration keeps the old mass until updateElementByName is called.
  kx_umod_element heavy(*config.getElementByName("O"));
  ASSERT_TRUE(heavy.setMonoMass("17.999160", nullptr));
  EXPECT_TRUE(config.updateElementByName("o", &heavy));
  // An unknown symbol or a null element is answered with false and changes nothing here.
  EXPECT_FALSE(config.updateElementByName("Xx", &heavy));
  EXPECT_FALSE(config.updateElementByName("O", nullptr));
  config.recalculateMasses();
  // The amino acid G of the small file refers to three H and one O: 3 * 1.007825035 + 17.99916 =
  // 21.022635105. The first modification has a single O, so its delta equals the new mass.
  EXPECT_NEAR(config.getAminoAcidByName("G")->getMonoMass(), 3 * 1.007825035 + 17.99916, 1e-9);
  EXPECT_NEAR(config.getModification(0)->getDelta()->getMonoMass(), 17.99916, 1e-9);
  // No element references: nothing to add up.
  EXPECT_DOUBLE_EQ(config.getModification(1)->getDelta()->getMonoMass(), 0);
}

// A copy has its own list and its own title index, so changes to it do not reach the configuration
// it came from.
TEST_F(UmodConfigTest, CopyAndUpdateKeepTheTitleIndex) {
  kx_umod_configfile config;
  readSmall(config);
  kx_umod_configfile copy(config);
  EXPECT_EQ(copy.getModificationIndexByName("Phospho"), 1);
  EXPECT_EQ(copy.getElementByName("H")->getAvgeMass(), 1.00794);
  kx_umod_modification renamed(*copy.getModification(1));
  renamed.setTitle("Renamed");
  // The small file has three modifications, so 2 is the last valid index and 3 is refused.
  EXPECT_FALSE(copy.updateModification(3, renamed));
  EXPECT_TRUE(copy.updateModification(1, renamed));
  // The index is not rebuilt when an item is replaced: the former title still leads to position 1
  // after the new title was set.
  EXPECT_EQ(copy.getModificationIndexByName("Phospho"), 1);
  EXPECT_EQ(config.getModification(1)->getTitle(), "Phospho");
  copy.clearModifications();
  // Clearing the list must empty the index as well, or a title would lead to an item that is gone.
  EXPECT_EQ(copy.getModificationByName("Oxidation"), nullptr);
}

// A copy without modifications is the configuration emptied of its
// modifications and bricks: the rest, and the file it came from, stay.
TEST_F(UmodConfigTest, CopyWithoutModificationsKeepsTheChemistry) {
  kx_umod_configfile config;
  readSmall(config);
  // Reaches the same state the long way, with a full copy that is then cleared, and serves as the
  // reference for the saved text.
  kx_umod_configfile expected(config);
  expected.clearModifications();
  expected.clearModBricks();
  kx_umod_configfile copy;
  copy.copyWithoutModificationsFrom(config);
  EXPECT_EQ(copy.getNumberOfModifications(), 0);
  EXPECT_EQ(copy.getNumberOfModBricks(), 0);
  EXPECT_EQ(copy.getFileName(), config.getFileName());
  EXPECT_EQ(copy.saveToString(false), expected.saveToString(false));
  // The source must keep its modifications; they are left out of the copy, not moved or removed.
  EXPECT_EQ(config.getNumberOfModifications(), 3);
}

// The text handed to normaliseSchemaLocation and the full pair it must return.
struct UmodLocationCase {
  const char* given;
  std::string expected;
};

class SchemaLocationTest : public ::testing::TestWithParam<UmodLocationCase> {};

// A schema location is a namespace and a place separated by white space, so a blank inside a path
// has to be escaped.
TEST_P(SchemaLocationTest, BecomesANamespaceAndLocationPair) {
  EXPECT_EQ(kx_umod_configfile::normaliseSchemaLocation(GetParam().given), GetParam().expected);
}

// Starts each expected value. Empty input gets the default relative path, "/opt/my schemas/u.xsd"
// gets %20 for its blank, and text that already begins with the namespace counts as finished, so "
// a b" stays as it is.
const std::string kUmodNs = kx_umod_configfile::kNamespace;
INSTANTIATE_TEST_SUITE_P(
    Texts, SchemaLocationTest,
    ::testing::Values(
        UmodLocationCase{"", kUmodNs + " ../html/xmlns/schema/unimod_2/unimod_2.xsd"},
        UmodLocationCase{"/opt/my schemas/u.xsd", kUmodNs + " /opt/my%20schemas/u.xsd"},
        UmodLocationCase{"http://www.korvex.org/xmlns/schema/unimod_2 a b", kUmodNs + " a b"}));

TEST(UmodConfigDefaults, NamesAndProcessInstances) {
  kx_umod_configfile config;
  config.setFileName(nullptr);
  // A null name is replaced by a fixed placeholder instead of being kept or rejected.
  EXPECT_EQ(config.getFileName(), "default_does_not_exist");
  config.setSchemaFileName("x.xsd");
  // An empty name takes back the one set before and returns to the default location.
  config.setSchemaFileName("");
  EXPECT_EQ(config.getSchemaLocation(), kx_umod_configfile::defaultSchemaLocation());
  // There are two instances for the process, and repeated calls return the same one. The check for
  // 0 modifications holds as long as nothing in the test process has read a file into it.
  EXPECT_NE(getUnimodFile(), getUnimodFileXL());
  EXPECT_EQ(getUnimodFile(), getUnimodFile());
  EXPECT_EQ(getUnimodFile()->getNumberOfModifications(), 0);
}

}  // namespace
}  // namespace tessolin
