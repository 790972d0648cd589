/*
 * Builds documents through kx_XMLHelper, then checks the elements in memory, the serialised text
 * and the files that saving leaves on disk. The usual path is to create a document for its root,
 * add children, attributes and text below it, and finally call toText or saveFile. Failures land
 * in the kx_errs object handed to the helper, so the tests read its last number and text and clear
 * it between deliberate errors. SaveFileTest adds a temporary directory whose listing shows
 * whether a stray file was left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"

namespace kxparser_internal {
namespace {

namespace fs = std::filesystem;
using korvex::test::TempDir;

// Directory iteration has no defined order, so the names are sorted to let tests compare them with
// a fixed list. A subdirectory counts as one entry and is not entered.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class WritingTest : public ::testing::Test {
 protected:
  // toText hands the document back through out and returns an empty string on success. EXPECT
  // rather than ASSERT is needed here, because a fatal assertion cannot be used in a function that
  // returns a value.
  std::string text() {
    std::string out;
    EXPECT_EQ(m_helper.toText("doc", out), "");
    return out;
  }

  // Declared before m_helper, which receives its address: members are destroyed in reverse order,
  // so the error object outlives the helper.
  tessolin::kx_errs m_errs;
  kx_XMLHelper m_helper{&m_errs};
};

TEST_F(WritingTest, CreateDocumentNsWithPrefix) {
  const kx_XMLElement root = m_helper.createDocumentNS(
      "crosslinking", "http://example.org/kxm", "kxm", "http://example.org/kxm kxm.xsd", "1", "1");
  ASSERT_FALSE(root.isNull());
  EXPECT_EQ(m_helper.getElementName(root), "kxm:crosslinking");
  // The exact count, together with the five names looked up below, rules out an additional
  // attribute.
  EXPECT_EQ(m_helper.getAttributeNames(root).size(), 5u);
  struct {
    const char* name;
    const char* value;
  } expected[] = {
      {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
      {"xsi:schemaLocation", "http://example.org/kxm kxm.xsd"},
      {"xmlns:kxm", "http://example.org/kxm"},
      {"majorVersion", "1"},
      {"minorVersion", "1"},
  };
  for (const auto& e : expected) {
    // "?" equals none of the expected values, so getting it back cannot pass for a match.
    EXPECT_EQ(m_helper.getAttribute(root, e.name, true, "?"), e.value) << e.name;
  }
  EXPECT_TRUE(m_helper.isOk()) << m_errs.lastText();
}

TEST_F(WritingTest, CreateDocumentNsWithoutPrefix) {
  const kx_XMLElement root =
      m_helper.createDocumentNS("quantitation", "http://example.org/kqm", "", "loc", "2", "0");
  EXPECT_EQ(m_helper.getElementName(root), "quantitation");
  EXPECT_EQ(m_helper.getAttribute(root, "xmlns", true, "?"), "http://example.org/kqm");
  // An empty prefix must give plain xmlns, not the prefixed form with nothing after the colon.
  EXPECT_FALSE(m_helper.hasAttribute(root, "xmlns:"));
}

TEST_F(WritingTest, CreateDocumentWithSchemaLocation) {
  const kx_XMLElement root = m_helper.createDocument("security", "security.xsd");
  EXPECT_EQ(m_helper.getAttribute(root, "xsi:noNamespaceSchemaLocation", true, ""), "security.xsd");
  // A second createDocument on the same helper replaces the first document. The "xsi" written for
  // security.xsd must therefore be gone, and a null location must not bring it back.
  m_helper.createDocument("plain", nullptr);
  EXPECT_EQ(text().find("xsi"), std::string::npos);
}

TEST_F(WritingTest, AttributesTextsAndChildValues) {
  const kx_XMLElement root = m_helper.createDocument("r", nullptr);
  // The last argument picks the form: true writes an attribute, false a child element holding the
  // value. That is why "name" is missing from the attribute names below and turns up as
  // <name>x</name>.
  m_helper.setAttribute(root, "name", "x", false);
  m_helper.setAttribute(root, "id", std::string("7"), true);
  m_helper.setIntAttribute(root, "n", -3, true);
  // Lambdas without captures convert to function pointers, so each row can carry its own setter.
  // The "u" row uses 2^64 - 1, the largest 64-bit unsigned value. The "big" row uses 2^200, which
  // a double holds exactly, so its 61 digits must be written out in full with two decimals and no
  // exponent.
  struct {
    const char* element;
    void (*write)(kx_XMLHelper&, const kx_XMLElement&);
    const char* expected;
  } cases[] = {
      {"d", [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setTextDouble(e, 1.5, 3); }, "1.500"},
      {"i", [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setTextInt(e, -12); }, "-12"},
      {"u",
       [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setTextUInt64(e, 18446744073709551615u); },
       "18446744073709551615"},
      {"b", [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setTextBool(e, false); }, "false"},
      {"big",
       [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setTextDouble(e, std::ldexp(1.0, 200), 2); },
       "1606938044258990275541962092341162602522202993782792835301376.00"},
      {"t", [](kx_XMLHelper& h, const kx_XMLElement& e) { h.setText(e, "a<b & caf\xC3\xA9"); },
       "a<b & caf\xC3\xA9"},
  };
  // All children are written before the first is read back, so each lookup has to find its element
  // by name among siblings.
  for (const auto& c : cases) c.write(m_helper, m_helper.createChildElement(root, c.element));
  for (const auto& c : cases) {
    EXPECT_EQ(m_helper.getText(m_helper.getChildElement(root, c.element, 0)), c.expected)
        << c.element;
  }
  EXPECT_EQ(m_helper.getAttributeNames(root), (std::vector<std::string>{"id", "n"}));
  EXPECT_EQ(m_helper.getText(m_helper.getChildElement(root, "name", 0)), "x");
  // getText gave the characters as they were set; the serialised form must carry the entities
  // instead, while the two UTF-8 bytes of the accented letter pass through unchanged.
  const std::string out = text();
  EXPECT_NE(out.find("<name>x</name>"), std::string::npos) << out;
  EXPECT_NE(out.find("a&lt;b &amp; caf\xC3\xA9"), std::string::npos) << out;
  EXPECT_TRUE(m_helper.isOk()) << m_errs.lastText();
}

TEST_F(WritingTest, BadInputIsReportedNotThrown) {
  const kx_XMLElement root = m_helper.createDocument("r", nullptr);
  // An XML name may neither start with a digit nor contain a space.
  EXPECT_TRUE(m_helper.createChildElement(root, "1 bad name").isNull());
  EXPECT_EQ(m_errs.lastNumber(), 2049);
  // The next failure has the same number, so without clearing, the old entry would satisfy the
  // check.
  m_errs.clear();
  // The byte 0xFF cannot occur anywhere in UTF-8.
  m_helper.setText(root, "bad \xFF byte");
  EXPECT_EQ(m_errs.lastNumber(), 2049);
  EXPECT_NE(m_errs.lastText().find("not valid UTF-8"), std::string::npos);
  m_errs.clear();
  m_helper.setText(kx_XMLElement(), "x");
  EXPECT_EQ(m_errs.lastNumber(), 2049);
}

TEST_F(WritingTest, TextEndsLinesWithCrLfAndIndents) {
  const kx_XMLElement root = m_helper.createDocument("r", nullptr);
  m_helper.setText(m_helper.createChildElement(m_helper.createChildElement(root, "a"), "b"), "v");
  const std::string out = text();
  // The comparison is exact, so it fixes the layout too: CRLF after each line, two spaces per
  // level, an element with only text on one line, and blank lines around the root's child but not
  // around the deeper one.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
            "<r>\r\n"
            "\r\n"
            "  <a>\r\n"
            "    <b>v</b>\r\n"
            "  </a>\r\n"
            "\r\n"
            "</r>\r\n")
      << out;
}

TEST_F(WritingTest, NoDocumentGivesEmptyText) {
  // The old content shows that out is overwritten even when there is no document, which is not
  // treated as an error.
  std::string out = "old";
  EXPECT_EQ(m_helper.toText("doc", out), "");
  EXPECT_EQ(out, "");
}

TEST_F(WritingTest, ValidateAgainstSchemaReportsFindings) {
  const std::string ns = "http://example.org/korvex/settings";
  // A schema location is a pair: the namespace, a space, then where its schema is found.
  const std::string location =
      ns + " " + korvex::test::testDataPath("xml_utils/settings.xsd").string();
  const kx_XMLElement root =
      m_helper.createDocumentNS("settings", ns.c_str(), "kqm", location.c_str(), "1", "0");
  const kx_XMLElement item = m_helper.createChildElement(root, "kqm:item");
  m_helper.setAttribute(item, "count", "3", true);
  // The empty return value does not mean that the document is valid. Findings go to the error
  // object, prefixed with the name passed as first argument.
  EXPECT_EQ(m_helper.validateAgainstSchema("settings.xml", location.c_str()), "");
  // The version attributes are not in the schema.
  EXPECT_FALSE(m_helper.isOk());
  EXPECT_NE(m_errs.lastText().find("settings.xml: line"), std::string::npos) << m_errs.lastText();
}

class SaveFileTest : public WritingTest {
 protected:
  // The root's name serves as a marker: tests look for it in the saved file to tell which document
  // was written.
  void build(const char* rootName) {
    const kx_XMLElement root = m_helper.createDocument(rootName, nullptr);
    m_helper.setText(m_helper.createChildElement(root, "v"), "1");
  }

  TempDir m_dir;
};

TEST_F(SaveFileTest, NewFileIsRenamedIntoPlace) {
  const fs::path target = m_dir / "new.xml";
  build("fresh");
  EXPECT_TRUE(m_helper.saveFile(target.c_str())) << m_errs.lastText();
  // Comparing the whole listing also proves that no temporary file remains beside the target.
  EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"new.xml"});
  EXPECT_NE(korvex::test::readFile(target).find("<fresh>"), std::string::npos);
}

TEST_F(SaveFileTest, ExistingFileIsReplaced) {
  const fs::path target = m_dir / "old.xml";
  korvex::test::writeFile(target, "old content");
  build("replacement");
  EXPECT_TRUE(m_helper.saveFile(target.c_str())) << m_errs.lastText();
  EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"old.xml"});
  EXPECT_NE(korvex::test::readFile(target).find("<replacement>"), std::string::npos);
}

// Permission bits rather than access rights decide, so a read-only file is
// protected even for root, which the tests run as.
TEST_F(SaveFileTest, WriteProtectedFileIsLeftAlone) {
  const fs::path target = m_dir / "protected.xml";
  korvex::test::writeFile(target, "old content");
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  build("r");
  EXPECT_FALSE(m_helper.saveFile(target.c_str()));
  // In these tests 2064 stands for a target that cannot be replaced, and 2049 for a temporary file
  // that cannot be created or a missing document.
  EXPECT_EQ(m_errs.lastNumber(), 2064);
  EXPECT_NE(m_errs.lastText().find("is write-protected"), std::string::npos) << m_errs.lastText();
  EXPECT_EQ(korvex::test::readFile(target), "old content");
  EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"protected.xml"});
}

// A directory that does not exist cannot take the temporary file, whoever
// writes: nothing is written, nothing is left behind.
TEST_F(SaveFileTest, UnwritableLocationReports2049AndLeavesNothing) {
  const fs::path target = m_dir / "missing" / "x.xml";
  build("r");
  EXPECT_FALSE(m_helper.saveFile(target.c_str()));
  EXPECT_EQ(m_errs.lastNumber(), 2049);
  EXPECT_NE(m_errs.lastText().find("cannot create"), std::string::npos) << m_errs.lastText();
  EXPECT_TRUE(filesIn(m_dir.path()).empty());
}

// A directory in the target's place makes the rename fail after the new
// document was written: the temporary file keeps it and is named.
TEST_F(SaveFileTest, FailedRenameKeepsTheTemporaryFile) {
  const fs::path target = m_dir / "taken";
  // The subdirectory makes the target a non-empty directory, which a rename cannot replace with a
  // file.
  fs::create_directories(target / "inside");
  build("kept");
  EXPECT_FALSE(m_helper.saveFile(target.c_str()));
  EXPECT_EQ(m_errs.lastNumber(), 2064);
  const std::vector<std::string> files = filesIn(m_dir.path());
  ASSERT_EQ(files.size(), 2u);
  // The listing holds the directory "taken" and the temporary file; whichever is not "taken" is
  // the latter. Its name must start with the target's name and a dot, which rfind with position 0
  // tests.
  const std::string temp = files[0] == "taken" ? files[1] : files[0];
  EXPECT_EQ(temp.rfind("taken.", 0), 0u);
  EXPECT_NE(m_errs.lastText().find("kept in " + (m_dir / temp).string()), std::string::npos)
      << m_errs.lastText();
  EXPECT_NE(korvex::test::readFile(m_dir / temp).find("<kept>"), std::string::npos);
}

TEST_F(SaveFileTest, NothingToSave) {
  // build was not called, so the helper has no document, and saving must fail before a file
  // appears.
  EXPECT_FALSE(m_helper.saveFile((m_dir / "x.xml").c_str()));
  EXPECT_EQ(m_errs.lastNumber(), 2049);
  EXPECT_TRUE(filesIn(m_dir.path()).empty());
}

}  // namespace
}  // namespace kxparser_internal
