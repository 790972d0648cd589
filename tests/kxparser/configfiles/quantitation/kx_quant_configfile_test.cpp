/*
 * Tests the quantitation configuration as a whole: building the list of schema locations, reading
 * with validation, finding methods by name and saving as version 2. The helpers readValidated and
 * readLenient set the file and schema names, call read() and leave the outcome in config.errs()
 * for the test to judge. The lenient schema lets faulty documents through to the reader's own
 * checks. Further tests tie the shipped files together: each method must survive a round trip, its
 * mod files must exist in the shipped Unimod, and xmllint must agree with the reader. The last
 * test fetches the configuration from a loopback server.
 */
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "shared_messages.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

using test::hasMessage;

// Message numbers expected in errs(): kRequiredField for the missing minorVersion, kQuantLoad for
// a failed or doubtful read, and kQuantSave for saving without a method.
constexpr int kRequiredField = 2052;
constexpr int kQuantLoad = 5120;
constexpr int kQuantSave = 5121;
// The namespace of a document decides which schema it is checked against, and a saved file carries
// the second one whatever was read.
constexpr const char* kNs1 = "http://www.korvex.org/xmlns/schema/quantitation_1";
constexpr const char* kNs2 = "http://www.korvex.org/xmlns/schema/quantitation_2";

std::string fixture(const std::string& name) {
  return korvex::test::testDataPath("kxparser/configfiles/quantitation/" + name).string();
}
// The shipped file and the schemas come from the source tree and not from the test data, so
// editing them can fail these tests.
std::string shippedFile() { return korvex::test::sourceTreePath("config/quantitation.xml"); }
// The version appears in both the directory and the file name: 1 gives
// quantitation_1/quantitation_1.xsd. The schema list relies on this pattern to get from one
// version's path to the other's.
std::string schema(int version) {
  const std::string n = std::to_string(version);
  return korvex::test::sourceTreePath("html/xmlns/schema/quantitation_" + n + "/quantitation_" +
                                      n + ".xsd");
}

// Read as the engine reads: both versions' schemas, from the version-1 path.
void readValidated(kx_quant_configfile& config, const std::string& path) {
  config.setFileName(path.c_str());
  config.setSchemaFileName(schema(1).c_str());
  config.read();
}

TEST(QuantConfigNamesTest, EmptyFileNameIsTheDefault) {
  kx_quant_configfile config;
  for (const char* name : {"", static_cast<const char*>(nullptr)}) {
    // Sets another name first, so that the default seen below must come from the next call and
    // cannot be left over from construction.
    config.setFileName("other.xml");
    config.setFileName(name);
    EXPECT_EQ(config.getFileName(), "quantitation.xml");
  }
  // A null schema name is accepted and gives an empty list, just as "" does in the cases below.
  config.setSchemaFileName(nullptr);
  EXPECT_EQ(config.getSchemaLocation(), "");
}

// A schema file name as the caller gives it, and the whole list expected from it: namespace and
// path alternating, separated by single spaces.
struct SchemaListCase {
  const char* schemaFileName;
  std::string list;
};

class QuantSchemaListTest : public ::testing::TestWithParam<SchemaListCase> {};

TEST_P(QuantSchemaListTest, BuildsTheNamespaceSchemaPairs) {
  kx_quant_configfile config;
  config.setSchemaFileName(GetParam().schemaFileName);
  EXPECT_EQ(config.getSchemaLocation(), GetParam().list);
}

// Both pairs with the relative paths; the list falls back on these for a namespace that the given
// value does not name.
const std::string kEnginePairs = std::string(kNs1) +
                                 " ../html/xmlns/schema/quantitation_1/quantitation_1.xsd " +
                                 kNs2 + " ../html/xmlns/schema/quantitation_2/quantitation_2.xsd";

// A version-1 path gives both pairs, the second with 1 replaced by 2 in the path, as
// "/mydir/quantitation_1.xsd" shows. A version-2 path gives its own pair alone. A name with
// neither version, "q.xsd", serves both namespaces. A value containing a space is kept as it
// stands and completed with the default pairs of the namespaces it lacks: the one naming the
// second namespace gains the first, and "/a b/quantitation_1.xsd" gains both.
INSTANTIATE_TEST_SUITE_P(
    Names, QuantSchemaListTest,
    ::testing::Values(
        SchemaListCase{"", ""},
        SchemaListCase{"../html/xmlns/schema/quantitation_1/quantitation_1.xsd", kEnginePairs},
        SchemaListCase{"../html/xmlns/schema/quantitation_2/quantitation_2.xsd",
                       std::string(kNs2) +
                           " ../html/xmlns/schema/quantitation_2/quantitation_2.xsd"},
        SchemaListCase{"q.xsd", std::string(kNs1) + " q.xsd " + kNs2 + " q.xsd"},
        SchemaListCase{"/a b/quantitation_1.xsd",
                       std::string("/a b/quantitation_1.xsd ") + kEnginePairs},
        SchemaListCase{"http://www.korvex.org/xmlns/schema/quantitation_2 /x/q2.xsd",
                       std::string(kNs2) + " /x/q2.xsd " + kNs1 +
                           " ../html/xmlns/schema/quantitation_1/quantitation_1.xsd"},
        SchemaListCase{"/my schemas/quantitation_2.xsd",
                       std::string("/my schemas/quantitation_2.xsd ") + kEnginePairs},
        SchemaListCase{"/my dir/quantitation_1.xsd",
                       std::string("/my dir/quantitation_1.xsd ") + kEnginePairs},
        SchemaListCase{"/mydir/quantitation_1.xsd",
                       std::string(kNs1) + " /mydir/quantitation_1.xsd " + kNs2 +
                           " /mydir/quantitation_2.xsd"}));

TEST(QuantSchemaListSpacesTest, SpacesOfAPathBecomeEscapes) {
  kx_quant_configfile config;
  config.setSchemaFileName("/no_space_here/quantitation_1.xsd");
  // The first space sits right behind the namespace, at the index equal to its length, so it is
  // the separator between namespace and path.
  EXPECT_EQ(config.getSchemaLocation().find(' ', 0), std::string(kNs1).size());
  config.setSchemaFileName("C:/x/quantitation_2.xsd");
  // A path that starts with a drive letter is treated like any other version-2 path and gives one
  // pair.
  EXPECT_EQ(config.getSchemaLocation(), std::string(kNs2) + " C:/x/quantitation_2.xsd");
}

TEST(QuantConfigReadTest, ShippedFileNamesEveryMethodIgnoringCase) {
  kx_quant_configfile config;
  readValidated(config, shippedFile());
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  // Bound to the shipped file: adding or removing a method there changes this count, and moving
  // one may change the index 6 used below.
  EXPECT_EQ(config.getNumberOfMethods(), 8);
  ASSERT_NE(config.getMethodByName("icat"), nullptr);
  EXPECT_EQ(config.getMethodByName("icat")->getName(), "ICAT");
  // Compares pointers, so the lookup by name must hand out the stored method itself and not an
  // equal copy.
  EXPECT_EQ(config.getMethodByName("LABEL-FREE AVERAGE"), config.getMethodByNumber(6));
  EXPECT_EQ(config.getMethodByName("Isobaric-4")->getNumberOfComponents(), 4);
  EXPECT_EQ(config.getMethodByName("none"), nullptr);
}

// Both spellings lead to the first method. The second stays in the list, as the count of 2 in the
// next test shows, but a lookup by name does not reach it.
TEST(QuantConfigReadTest, FirstOfTwoNamesDifferingInCaseWins) {
  kx_quant_configfile config;
  readValidated(config, fixture("names_in_two_cases.xml"));
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  EXPECT_EQ(config.getMethodByName("pair")->getDescription(), "first");
  EXPECT_EQ(config.getMethodByName("PAIR")->getDescription(), "first");
}

TEST(QuantConfigReadTest, ReadingTwiceLeavesEachMethodOnce) {
  kx_quant_configfile config;
  readValidated(config, fixture("names_in_two_cases.xml"));
  // The second read starts from an empty list; if it added to the first result, the count would be
  // 4.
  config.read();
  EXPECT_EQ(config.getNumberOfMethods(), 2);
}

// Validated against a schema that lets through what the reader must catch.
void readLenient(kx_quant_configfile& config, const std::string& path) {
  // The file is named quantitation_2.xsd, so by the rule of the schema list it is paired with the
  // second namespace alone.
  config.setFileName(path.c_str());
  config.setSchemaFileName(fixture("lenient/quantitation_2.xsd").c_str());
  config.read();
}

TEST(QuantConfigReadTest, RootWithoutMinorVersionFails) {
  kx_quant_configfile config;
  readLenient(config, fixture("no_minor_version.xml"));
  EXPECT_FALSE(config.errs().isOk());
  // Guards the index below: a failed read leaves at least the cause and the message about the
  // load.
  ASSERT_GE(config.errs().count(), 2);
  EXPECT_EQ(config.errs().numberAt(config.errs().count() - 1), kRequiredField);
  // Index -1 is not a shorthand for count() - 1. It gives the load failure, while the last index
  // gives the cause.
  EXPECT_EQ(config.errs().numberAt(-1), kQuantLoad);
}

// A warning is recorded without making isOk() false, so a caller who cares about an empty list has
// to look at the count or the messages.
TEST(QuantConfigReadTest, RootWithoutMethodIsOnlyAWarning) {
  kx_quant_configfile config;
  readLenient(config, fixture("no_method.xml"));
  EXPECT_TRUE(config.errs().isOk()) << config.errs().lastText();
  ASSERT_EQ(config.errs().count(), 1);
  EXPECT_EQ(config.errs().lastNumber(), kQuantLoad);
  EXPECT_EQ(config.getNumberOfMethods(), 0);
}

TEST(QuantConfigReadTest, VersionOneFileIsReadAndSavedAsVersionTwo) {
  kx_quant_configfile config;
  readValidated(config, fixture("version1.xml"));
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  // Reading keeps the version found in the file; the change to version 2 takes place in saving.
  EXPECT_EQ(config.getMajorVersion(), "1");
  const std::string text = config.saveToString();
  EXPECT_TRUE(config.errs().isOk()) << config.errs().lastText();
  EXPECT_NE(text.find("majorVersion=\"2\""), std::string::npos) << text;
  EXPECT_NE(text.find("minorVersion=\"4\""), std::string::npos);
  EXPECT_NE(text.find(std::string("xmlns=\"") + kNs2 + "\""), std::string::npos);
  // The location names the bare file, without the directory that the schema was read from.
  EXPECT_NE(text.find(std::string(kNs2) + " quantitation_2.xsd"), std::string::npos);
  EXPECT_EQ(text.find(kNs1), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // The first line feed must directly follow the first carriage return, so the first line end is a
  // CRLF and not a lone LF.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  // The precursor's settings went onto the integration.
  EXPECT_NE(text.find("allow_elution_shift=\"true\""), std::string::npos);
  EXPECT_EQ(text.find("<precursor all_charge_states"), std::string::npos);
}

// Each document is checked against the schema of its own namespace, which
// the reader names; a document refused by its schema still names it.
TEST(QuantConfigReadTest, TheSchemaOfTheDocumentsNamespaceIsNamed) {
  korvex::test::TempDir dir;
  std::string shipped;
  {
    std::ifstream in(shippedFile());
    shipped.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string bad = dir.path() / "bad_number.xml";
  std::string text = shipped;
  const std::size_t at = text.find("min_num_peptides=\"1\"");
  // Needed before the replacement: with npos as position, replace() would throw. It fails here as
  // soon as the shipped file loses this text.
  ASSERT_NE(at, std::string::npos);
  // "1x" is no number, so the schema refuses the document while the rest of it is still that of
  // the shipped file.
  text.replace(at, std::string("min_num_peptides=\"1\"").size(), "min_num_peptides=\"1x\"");
  korvex::test::writeFile(bad, text);
  const struct {
    std::string path;
    int version;
    bool ok;
  } cases[] = {{fixture("version1.xml"), 1, true}, {shippedFile(), 2, true}, {bad, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    kx_quant_configfile config;
    readValidated(config, c.path);
    EXPECT_EQ(config.errs().isOk(), c.ok) << config.errs().causeText();
    // The schema name passed in is that of version 1 in all three cases, so a result of version 2
    // must come from the document's namespace.
    EXPECT_EQ(config.getDocumentSchemaFile(), schema(c.version));
  }
}

// Saving without a method still returns a document; the missing methods show in the messages and
// not as an empty text.
TEST(QuantConfigSaveTest, NoMethodGivesAnEmptyRootAndAWarning) {
  kx_quant_configfile config;
  config.setSchemaFileName(schema(2).c_str());
  const std::string text = config.saveToString();
  EXPECT_NE(text.find("<quantitation"), std::string::npos);
  EXPECT_EQ(text.find("<method"), std::string::npos);
  EXPECT_TRUE(hasMessage(config.errs(), kQuantSave));
}

// Puts each shipped method alone into a new configuration, saves it, reads the result back with
// validation and saves again. Working on one method at a time lets a failure name the method at
// fault.
TEST(QuantConfigSaveTest, EachShippedMethodSurvivesReadSaveAndRead) {
  kx_quant_configfile shipped;
  readValidated(shipped, shippedFile());
  ASSERT_TRUE(shipped.errs().isOk()) << shipped.errs().lastText();
  korvex::test::TempDir dir;
  for (int i = 0; i < shipped.getNumberOfMethods(); ++i) {
    const kx_quant_method& method = *shipped.getMethodByNumber(i);
    kx_quant_configfile one;
    one.setSchemaFileName(schema(2).c_str());
    one.appendMethod(method);
    const std::string saved = one.saveToString();
    ASSERT_TRUE(one.errs().isOk()) << method.getName() << ": " << one.errs().lastText();

    korvex::test::writeFile(dir / "one.xml", saved);
    kx_quant_configfile again;
    readValidated(again, (dir / "one.xml").string());
    ASSERT_TRUE(again.errs().isOk()) << method.getName() << ": " << again.errs().lastText();
    // Reading set the version-1 path; going back to the name used for the first save keeps both
    // saves under the same settings, so a difference in the texts comes from the content.
    again.setSchemaFileName(schema(2).c_str());
    EXPECT_EQ(again.saveToString(), saved) << method.getName();
  }
}

// Every mod_file of the method, its components and their satellites.
std::vector<std::string> modFiles(const kx_quant_method& method) {
  std::vector<std::string> names;
  const auto add = [&names](const kx_quant_modgroup* group) {
    // A null group ends the loop before its first step, so callers may pass the group of a
    // satellite that has none.
    for (int i = 0; group != nullptr && i < group->getNumberOfModFiles(); ++i) {
      names.push_back(group->getModFile(i));
    }
  };
  for (int g = 0; g < method.getNumberOfModificationGroups(); ++g) {
    add(method.getModificationGroupByNumber(g));
  }
  for (int c = 0; c < method.getNumberOfComponents(); ++c) {
    const kx_quant_component& component = *method.getComponentByNumber(c);
    for (int g = 0; g < component.getNumberOfModificationGroups(); ++g) {
      add(component.getModificationGroupByNumber(g));
    }
    // Two things may be missing here: the satellite, checked on this line, and its group, which
    // the lambda handles.
    if (component.getSatellite() != nullptr) add(component.getSatellite()->getModificationGroup());
  }
  return names;
}

TEST(QuantConfigShippedTest, EveryModFileIsAModificationOfTheShippedUnimod) {
  kx_quant_configfile config;
  readValidated(config, shippedFile());
  kx_umod_configfile unimod;
  unimod.setFileName(korvex::test::sourceTreePath("config/unimod.xml").c_str());
  unimod.read();
  ASSERT_TRUE(unimod.errs().isOk()) << unimod.errs().lastText();
  int checked = 0;
  for (int i = 0; i < config.getNumberOfMethods(); ++i) {
    for (const std::string& name : modFiles(*config.getMethodByNumber(i))) {
      // The lookup gives an index, so 0 is a hit and a negative number means not found.
      EXPECT_GE(unimod.findModificationByModFileName(name.c_str()), 0) << name;
      ++checked;
    }
  }
  // Without this the loops would pass without checking a thing if the shipped file gave no
  // methods, as after a failed read.
  EXPECT_GT(checked, 10);
}

// The schema version is meant for xmllint, which is given one schema; the reader gets both and
// picks by namespace.
struct ValidationCase {
  const char* file;  // a fixture, or "shipped"
  int schemaVersion;
  bool valid;
};

class QuantSchemaValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(QuantSchemaValidationTest, ReaderAndXmllintAgree) {
  const ValidationCase& c = GetParam();
  const std::string path =
      std::string(c.file) == "shipped" ? shippedFile() : fixture(c.file);
  kx_quant_configfile config;
  readValidated(config, path);
  // A root without methods may leave isOk() true with a warning, so a document counts as valid for
  // the reader when it also yields a method.
  EXPECT_EQ(config.errs().isOk() && config.getNumberOfMethods() > 0, c.valid)
      << config.errs().lastText();

  // The shell answers nonzero when xmllint is not found. The skip comes after the reader's check,
  // so that half runs on machines without the tool too.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xmllint is not installed (scripts/install-deps installs it)";
  }
  // The quotes keep a path with spaces together as one argument, and the output is dropped because
  // the exit status alone is used.
  const std::string command = "xmllint --noout --schema '" + schema(c.schemaVersion) + "' '" +
                              path + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()) == 0, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QuantSchemaValidationTest,
    ::testing::Values(ValidationCase{"shipped", 2, true}, ValidationCase{"version1.xml", 1, true},
                      ValidationCase{"names_in_two_cases.xml", 2, true},
                      ValidationCase{"invalid_unknown_child.xml", 2, false},
                      ValidationCase{"invalid_two_kinds.xml", 2, false},
                      ValidationCase{"invalid_version1_attribute_in_version2.xml", 2, false},
                      ValidationCase{"invalid_no_method.xml", 2, false}));

// The configuration server's copy is asked for, not a file of that name.
TEST(QuantConfigRemoteTest, HttpsInCapitalsIsFetchedFromTheServer) {
  korvex::test::LoopbackHttpServer server;
  // The route has to match the request exactly, including the double slash that arises between the
  // base address and the script name.
  server.route("/cgi//get_params.pl?Show=KX_QUANTITATIONXML",
               korvex::test::LoopbackResponse::ok(
                   korvex::test::readFile(fixture("names_in_two_cases.xml"))));
  kx_quant_configfile config;
  const std::string plain = server.url("/cgi");
  // Replaces the four letters of the scheme by capitals and keeps the rest of the address; below,
  // five letters are cut for the longer scheme.
  readValidated(config, "HTTP" + plain.substr(4));
  EXPECT_TRUE(config.errs().isOk()) << config.errs().lastText();
  EXPECT_EQ(config.getNumberOfMethods(), 2);

  korvex::test::LoopbackHttpServer tls(korvex::test::LoopbackHttpServer::Mode::kTls);
  kx_quant_configfile secure;
  readValidated(secure, "HTTPS" + tls.url("/cgi").substr(5));
  // The server's certificate is not trusted: the fetch is refused, no file
  // of that name is looked for.
  EXPECT_FALSE(secure.errs().isOk());
  EXPECT_EQ(secure.errs().lastNumber(), kQuantLoad);
  // An error about a missing file would mean that the capital letters had made the address pass
  // for a local path.
  EXPECT_EQ(secure.errs().lastText().find("No such file"), std::string::npos)
      << secure.errs().lastText();
}

}  // namespace
}  // namespace tessolin
