/*
 * Checks reading, querying and saving of a whole crosslinking configuration, either from sample
 * data or from small XML texts built by document(). The fixture writes such a text into a
 * temporary directory, hands its path and the schema to a kx_crosslinking_configfile and calls
 * read(); the tests then look at the methods, the error list or the saved text. Failures are told
 * apart by the numbers left in errs(), since read() itself is called without looking at a result.
 * Parameterised suites reuse the fixture for tables of documents and of file names. Names and the
 * schema location have to be set before read().
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"

#include <gtest/gtest.h>

#include <string>

#include "shared_messages.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

constexpr int kCrosslinkingLoadFailed = 0x2100;
constexpr int kCrosslinkingSaveFailed = 0x2101;
using test::kInvalidUrl;
// Bound to the kxm prefix in the documents and also the first half of the expected schema
// locations, so changing it affects the parsing and the location tests alike.
constexpr const char* kCrosslinkingNs = "http://www.korvex.org/xmlns/schema/crosslinking_1";

using test::hasMessage;

std::string crosslinkingSchemaFile() {
  return korvex::test::testDataPath("kxparser/configfiles/crosslinking_1.xsd").string();
}

// Uses root for both the start and the end tag, so a different root name still gives well-formed
// XML. The kxm prefix is bound in either case, which lets body use kxm elements under a root such
// as kxm:other.
std::string document(const std::string& rootAttributes, const std::string& body,
                     const std::string& root = "kxm:crosslinking") {
  return "<?xml version='1.0' encoding='UTF-8'?><" + root + " xmlns:kxm='" + kCrosslinkingNs +
         "' " + rootAttributes + ">" + body + "</" + root + ">";
}

class CrosslinkingConfigTest : public ::testing::Test {
 protected:
  // Both names are set before read(), which takes no arguments and works from what the object
  // holds.
  void readPath(kx_crosslinking_configfile& config, const std::string& path) {
    config.setFileName(path.c_str());
    config.setSchemaFileName(crosslinkingSchemaFile().c_str());
    config.read();
  }
  // Each call writes to the same file in m_dir, so a second call in one test replaces the first
  // text and the configuration sees new content under an unchanged path.
  void readText(kx_crosslinking_configfile& config, const std::string& xml, bool validate) {
    korvex::test::writeFile(m_dir / "crosslinking.xml", xml);
    config.setValidate(validate);
    readPath(config, (m_dir / "crosslinking.xml").string());
  }

  korvex::test::TempDir m_dir;
};

TEST_F(CrosslinkingConfigTest, ReadsMethodsAndFindsThemIgnoringCase) {
  kx_crosslinking_configfile config;
  readPath(config, korvex::test::testDataPath("kxparser/configfiles/crosslinking_small.xml"));
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  ASSERT_EQ(config.getNumberOfMethods(), 2);
  EXPECT_EQ(config.getEncoding(), "UTF-8");
  // Compares pointers, not contents: the lookup has to return the very object that getMethod()
  // gives for that index.
  EXPECT_EQ(config.getMethodByName("dss"), config.getMethod(0));
  EXPECT_EQ(config.getMethodByName("BARE"), config.getMethod(1));
  EXPECT_EQ(config.getMethodByName("Other"), nullptr);
  EXPECT_EQ(config.getMethodByName(""), nullptr);
  // A null name is accepted as input and gives no match, just like an empty or an unknown one.
  EXPECT_EQ(config.getMethodByName(nullptr), nullptr);
  EXPECT_EQ(config.getMethod(0)->getLinkers()->getLinker(0)->getNumberOfMonolinks(), 2);
}

// One document and the outcome of reading it. The label becomes part of the test name, so it has
// to be unique in the table and free of blanks and punctuation.
struct DocumentCase {
  const char* label;
  std::string xml;
  bool validate;
  bool ok;
  int methods;
};

class CrosslinkingDocumentTest : public CrosslinkingConfigTest,
                                 public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(CrosslinkingDocumentTest, Reads) {
  kx_crosslinking_configfile config;
  readText(config, GetParam().xml, GetParam().validate);
  EXPECT_EQ(config.errs().isOk(), GetParam().ok) << config.errs().lastText();
  // Ties the message to the outcome in both directions: a failed read has to leave the load
  // number, and a good one must not.
  EXPECT_EQ(hasMessage(config.errs(), kCrosslinkingLoadFailed), !GetParam().ok);
  EXPECT_EQ(config.getNumberOfMethods(), GetParam().methods);
}

// The two version attributes are required even with validation off: NoMajorVersion holds one
// method, yet the read fails and 0 methods remain. The root name is not checked without
// validation, so kxm:other still gives its 2 methods. An empty but versioned document is valid and
// simply has no methods.
INSTANTIATE_TEST_SUITE_P(
    Documents, CrosslinkingDocumentTest,
    ::testing::Values(
        DocumentCase{"NoMethods", document("majorVersion='1' minorVersion='1'", ""), true, true, 0},
        DocumentCase{"NoMajorVersion", document("minorVersion='1'", "<kxm:method name='a'/>"),
                     false, false, 0},
        DocumentCase{"NoMinorVersion", document("majorVersion='1'", "<kxm:method name='a'/>"),
                     false, false, 0},
        DocumentCase{"SchemaRejectsMissingVersion", document("majorVersion='1'", ""), true, false,
                     0},
        DocumentCase{"OtherRootName",
                     document("majorVersion='3' minorVersion='0'",
                              "<kxm:method name='a'/><kxm:method name='b'/>", "kxm:other"),
                     false, true, 2},
        DocumentCase{"NotXml", "<kxm:crosslinking", false, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// If a second read added to the list, the count would be 2 and method 0 would still be "a"; the
// result 1 and "b" shows that the old list is dropped first.
TEST_F(CrosslinkingConfigTest, ReadingAgainReplacesTheMethods) {
  kx_crosslinking_configfile config;
  readText(config, document("majorVersion='1' minorVersion='1'", "<kxm:method name='a'/>"), true);
  readText(config, document("majorVersion='1' minorVersion='1'", "<kxm:method name='b'/>"), true);
  ASSERT_EQ(config.getNumberOfMethods(), 1);
  EXPECT_EQ(config.getMethod(0)->getName(), "b");
}

// The input says version 2.5 and getMajorVersion() reports the "2" that was read, but saving
// writes 1 and 1. The empty strategy and the empty scope are in the input so that the round trip
// also covers values that are present but blank.
TEST_F(CrosslinkingConfigTest, SavedTextIsVersionOneOneAndReadsBackTheSame) {
  kx_crosslinking_configfile config;
  readText(config,
           document("majorVersion='2' minorVersion='5'",
                    "<kxm:method name='m' strategy=''><kxm:accessions>"
                    "<kxm:accession DatabaseName='D'>P1</kxm:accession></kxm:accessions>"
                    "<kxm:scope/></kxm:method>"),
           true);
  ASSERT_TRUE(config.errs().isOk()) << config.errs().lastText();
  EXPECT_EQ(config.getMajorVersion(), "2");
  std::string text;
  ASSERT_TRUE(config.saveToString(text, true)) << config.errs().lastText();
  EXPECT_NE(text.find("majorVersion=\"1\""), std::string::npos);
  EXPECT_NE(text.find("minorVersion=\"1\""), std::string::npos);
  EXPECT_NE(text.find(std::string(kCrosslinkingNs) + " crosslinking_1.xsd"), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);

  kx_crosslinking_configfile again;
  // Reads the saved text with validation on, so the output has to satisfy the schema as well as
  // parse.
  readText(again, text, true);
  ASSERT_TRUE(again.errs().isOk()) << again.errs().lastText();
  std::string textAgain;
  ASSERT_TRUE(again.saveToString(textAgain, true));
  // Comparing the second save with the first, not with the input, leaves out the version and
  // layout changes that the first save makes on purpose.
  EXPECT_EQ(textAgain, text);
}

// Renaming the local method after the append must not reach the stored one. It is then found as
// "mine" and saved as "Mine", so the lookup ignores case while the spelling is kept.
TEST_F(CrosslinkingConfigTest, AppendedMethodIsACopy) {
  kx_crosslinking_configfile config;
  kx_crosslinking_method method;
  method.setName("Mine");
  config.appendMethod(method);
  method.setName("Changed");
  EXPECT_NE(config.getMethodByName("mine"), nullptr);
  std::string text;
  ASSERT_TRUE(config.saveToString(text, false));
  EXPECT_NE(text.find("<kxm:method name=\"Mine\"/>"), std::string::npos);
}

TEST_F(CrosslinkingConfigTest, SaveFailuresLeaveNoText) {
  kx_crosslinking_configfile unwritable;
  kx_crosslinking_method method;
  // A lone 0xff byte is not valid UTF-8, which makes the method impossible to write as XML.
  method.setName("\xff");
  unwritable.appendMethod(method);
  // Starts with content so that the check for an empty string proves that a failed save clears the
  // caller's text.
  std::string text = "stale";
  EXPECT_FALSE(unwritable.saveToString(text, false));
  EXPECT_EQ(text, "");
  EXPECT_EQ(unwritable.errs().lastNumber(), kCrosslinkingSaveFailed);

  // An earlier read failure fails every later save.
  kx_crosslinking_configfile failedRead;
  readText(failedRead, "not xml", false);
  EXPECT_FALSE(failedRead.saveToString(text, false));
  EXPECT_EQ(failedRead.errs().lastNumber(), kCrosslinkingSaveFailed);
}

struct CrosslinkingLocationCase {
  const char* given;
  std::string normalised;
};

// An empty location gives the default path, and a plain path gets the namespace in front with its
// blank turned into %20. A value that already starts with the namespace is taken as a finished
// pair, so the blank in "my file.xsd" stays as it is.
TEST(CrosslinkingSchemaLocation, IsANamespaceLocationPair) {
  const std::string ns = kCrosslinkingNs;
  const CrosslinkingLocationCase cases[] = {
      {"", ns + " ../html/xmlns/schema/crosslinking_1/crosslinking_1.xsd"},
      {"/a b/x.xsd", ns + " /a%20b/x.xsd"},
      {"http://www.korvex.org/xmlns/schema/crosslinking_1 my file.xsd", ns + " my file.xsd"},
  };
  for (const CrosslinkingLocationCase& c : cases) {
    EXPECT_EQ(kx_crosslinking_configfile::normaliseSchemaLocation(c.given), c.normalised)
        << c.given;
  }
  kx_crosslinking_configfile config;
  config.setSchemaFileName("/a b/x.xsd");
  // The getter returns a given name exactly as set, without namespace or escaping; a null name, by
  // contrast, yields the normalised default pair.
  EXPECT_EQ(config.getSchemaLocation(), "/a b/x.xsd");
  config.setSchemaFileName(nullptr);
  EXPECT_EQ(config.getSchemaLocation(), cases[0].normalised);
  config.setFileName("");
  EXPECT_EQ(config.getFileName(), "crosslinking.xml");
}

struct CrosslinkingSourceCase {
  const char* fileName;
  bool remote;
};

class CrosslinkingSourceTest : public CrosslinkingConfigTest,
                               public ::testing::WithParamInterface<CrosslinkingSourceCase> {};

// The scheme is recognised without regard to case, as HTTPS:x shows, and a bare "http:" is enough
// to count as remote. An absolute path that doesn't exist fails too, but without the URL message.
TEST_P(CrosslinkingSourceTest, UrlsGoToTheConfigurationServer) {
  kx_crosslinking_configfile config;
  config.setValidate(false);
  config.setFileName(GetParam().fileName);
  config.read();
  EXPECT_FALSE(config.errs().isOk());
  EXPECT_EQ(hasMessage(config.errs(), kInvalidUrl), GetParam().remote);
  // The load failure has to be the last message even for URLs, so the more specific kInvalidUrl
  // comes before it in the list.
  EXPECT_EQ(config.errs().lastNumber(), kCrosslinkingLoadFailed);
  EXPECT_EQ(config.errs().lastText(),
            std::string("Failed to load crosslinking configuration file: ") + GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(Names, CrosslinkingSourceTest,
                         ::testing::Values(CrosslinkingSourceCase{"http:", true},
                                           CrosslinkingSourceCase{"HTTPS:x", true},
                                           CrosslinkingSourceCase{"/no/such/crosslinking.xml",
                                                                  false}));

}  // namespace
}  // namespace tessolin
