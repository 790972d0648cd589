/*
 * Exercises the XML helper's reading side: typed access to attributes, text and children, and
 * loading from files and from memory buffers. Errors are not thrown but appended to a list by
 * number and text, and the helper counts as ok while that list is empty, so an expected error must
 * be cleared before a later success can show. The loading tests cover refusals too: malformed
 * text, paths other than regular files, document type declarations and schema hints in buffers.
 * The last tests turn to encodings, where attribute values and element text come back in different
 * ones.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_XMLMessages.h"

namespace kxparser_internal {
namespace {

using korvex::test::TempDir;

// Goes into both the documents and schemaLocation(); the two must agree for the schema to apply.
constexpr const char* kSettingsNamespace = "http://example.org/korvex/settings";

std::string schemaLocation() {
  return std::string(kSettingsNamespace) + " " +
         korvex::test::testDataPath("xml_utils/settings.xsd").string();
}

bool containsText(const tessolin::kx_errs& errs, const std::string& part) {
  for (int i = 1; i <= errs.count(); ++i) {
    if (errs.textAt(i).find(part) != std::string::npos) return true;
  }
  return false;
}

// A helper over one parsed, unvalidated document.
class ReadingTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here returns from load() only; the test body goes on with whatever root
  // it has.
  void load(const std::string& xml) {
    korvex::test::writeFile(m_dir / "test.xml", xml);
    ASSERT_TRUE(m_helper.loadFile((m_dir / "test.xml").c_str(), nullptr)) << m_errs.lastText();
    m_root = m_helper.getRootElement();
    ASSERT_FALSE(m_root.isNull());
  }

  TempDir m_dir;
  tessolin::kx_errs m_errs;
  // Declared after m_errs, whose address it takes, so that the list is built first and destroyed
  // last.
  kx_XMLHelper m_helper{&m_errs};
  kx_XMLElement m_root;
};

TEST_F(ReadingTest, AttributeFallsBackToChildElement) {
  load("<r a='1'><b>from child</b></r>");
  std::string value = "unchanged";
  // r has no attribute b, so the text of its child b is taken; hasAttribute below agrees with
  // that.
  EXPECT_TRUE(m_helper.readAttribute(m_root, "b", value, true));
  EXPECT_EQ(value, "from child");
  EXPECT_TRUE(m_helper.hasAttribute(m_root, "b"));
  EXPECT_EQ(m_helper.getAttribute(m_root, "a", true, "x"), "1");
  EXPECT_TRUE(m_errs.isOk());

  value = "unchanged";
  // The flag false makes the value optional: no message, and value is left untouched. With true,
  // as below, the default still comes back, but error 2052 is recorded and the helper is no longer
  // ok.
  EXPECT_FALSE(m_helper.readAttribute(m_root, "missing", value, false));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(m_errs.count(), 0);
  EXPECT_EQ(m_helper.getAttribute(m_root, "missing", true, "dflt"), "dflt");
  EXPECT_EQ(m_errs.lastNumber(), 2052);
  EXPECT_NE(m_errs.lastText().find("'missing'"), std::string::npos);
  EXPECT_FALSE(m_helper.isOk());
}

TEST_F(ReadingTest, NumericAttributes) {
  // Integers are read from the front: ' -7x' gives -7 with no message, its blank and trailing x
  // ignored. A value without leading digits, an empty one and one beyond 32 bits, such as
  // 99999999999, give the default 5 and message 2053.
  load("<r i='42' neg=' -7x' bad='abc' empty='' d='2.5e1' huge='99999999999'/>");
  struct IntCase {
    const char* name;
    int expected;
    int message;  // 0: none
  } intCases[] = {
      {"i", 42, 0},       {"neg", -7, 0},    {"bad", 5, 2053},
      {"empty", 5, 2053}, {"huge", 5, 2053}, {"absent", 5, 0},
  };
  for (const IntCase& c : intCases) {
    m_errs.clear();
    EXPECT_EQ(m_helper.getIntAttribute(m_root, c.name, false, 5), c.expected) << c.name;
    EXPECT_EQ(m_errs.lastNumber(), c.message) << c.name;
  }
  // Here an empty value gives the default without a message, unlike the integer reading above.
  struct DoubleCase {
    const char* name;
    double expected;
    int message;
  } doubleCases[] = {
      {"d", 25.0, 0}, {"i", 42.0, 0}, {"bad", 1.5, 2053}, {"empty", 1.5, 0}, {"absent", 1.5, 0},
  };
  for (const DoubleCase& c : doubleCases) {
    m_errs.clear();
    EXPECT_DOUBLE_EQ(m_helper.getDoubleAttribute(m_root, c.name, false, 1.5), c.expected) << c.name;
    EXPECT_EQ(m_errs.lastNumber(), c.message) << c.name;
  }
  m_errs.clear();
  m_helper.getIntAttribute(m_root, "bad", false, 0);
  EXPECT_NE(m_errs.lastText().find("Field 'bad' contains data in wrong format: abc"),
            std::string::npos)
      << m_errs.lastText();
}

TEST_F(ReadingTest, TextConversions) {
  load(
      "<r><t>TRUE</t><t>Yes</t><t>1</t><t>no</t><t/><t>2</t><t> 12.5 </t>"
      "<t>-9000000000</t><t>x</t></r>");
  std::vector<bool> bools;
  // Covers TRUE, Yes, 1, no, the empty element and 2. The first three are true, so capitals are
  // accepted; 2 is false, although it is a number other than zero.
  for (int i = 0; i < 6; ++i)
    bools.push_back(m_helper.getTextBool(m_helper.getChildElement(m_root, "t", i)));
  EXPECT_EQ(bools, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_EQ(m_helper.getTextInt(m_helper.getChildElement(m_root, "t", 6)), 12);
  EXPECT_DOUBLE_EQ(m_helper.getTextFloat(m_helper.getChildElement(m_root, "t", 6)), 12.5);
  // Below the 32-bit range, so it shows that the value does not pass through an int.
  EXPECT_EQ(m_helper.getTextInt64(m_helper.getChildElement(m_root, "t", 7)), -9000000000LL);
  // Text that is no number gives 0 and no error, while the attribute readers above report 2053.
  EXPECT_EQ(m_helper.getTextInt(m_helper.getChildElement(m_root, "t", 8)), 0);
  EXPECT_EQ(m_helper.getTextInt64(m_helper.getChildElement(m_root, "t", 8)), 0);
  EXPECT_TRUE(m_errs.isOk());
}

TEST_F(ReadingTest, ChildLookupAndCounting) {
  load("<r>text<a/><!-- c --><b/><a x='1'/>tail</r>");
  EXPECT_EQ(m_helper.countChildElements(m_root, "a"), 2);
  // An empty name, like nullptr below, matches any element: a, b and a make 3, with text and
  // comment left out.
  EXPECT_EQ(m_helper.countChildElements(m_root, ""), 3);
  EXPECT_EQ(m_helper.countChildElements(kx_XMLElement(), "a"), -1);
  EXPECT_EQ(m_helper.getElementName(m_helper.getChildElement(m_root, nullptr, 1)), "b");
  // The index counts from 0 among children of that name, so 1 is the second a though it is the
  // third element.
  EXPECT_TRUE(m_helper.hasChildElement(m_root, "a", 1));
  EXPECT_EQ(m_helper.getAttributeNames(m_helper.getChildElement(m_root, "a", 1)),
            std::vector<std::string>{"x"});
  EXPECT_TRUE(m_errs.isOk());

  // Asking whether a child exists is quiet; fetching one that is missing returns a null element
  // and records 2055.
  EXPECT_FALSE(m_helper.hasChildElement(m_root, "a", 2));
  EXPECT_EQ(m_errs.count(), 0);
  EXPECT_TRUE(m_helper.getChildElement(m_root, "a", 2).isNull());
  EXPECT_EQ(m_errs.lastNumber(), 2055);
  EXPECT_EQ(m_errs.lastText(), "Cannot find a element");
  // A null parent is answered quietly.
  m_errs.clear();
  EXPECT_TRUE(m_helper.getChildElement(kx_XMLElement(), "a", 0).isNull());
  EXPECT_EQ(m_errs.count(), 0);
}

TEST_F(ReadingTest, ChildListWalksOneName) {
  load("<r><a>1</a>x<b/><a>2</a><!--c--><a>3</a></r>");
  kx_XMLChildList list = m_helper.getChildList(m_root, "a");
  std::string seen;
  // listNext moves p on to the next a, past the text, the b and the comment in between.
  for (int p = m_helper.listFirst(list); !m_helper.listAtEnd(list, p); m_helper.listNext(list, p)) {
    seen += m_helper.getText(m_helper.listItem(list, p));
  }
  EXPECT_EQ(seen, "123");
  m_helper.releaseChildList(list);

  kx_XMLChildList none = m_helper.getChildList(m_root, "zzz");
  const int first = m_helper.listFirst(none);
  // With no match the first position is already the end position, length, so a loop like the one
  // above runs zero times.
  EXPECT_EQ(first, none.length);
  EXPECT_TRUE(m_helper.listAtEnd(none, first));

  kx_XMLChildList nullList = m_helper.getChildList(kx_XMLElement(), "a");
  EXPECT_EQ(m_helper.listFirst(nullList), 0);
  EXPECT_TRUE(m_helper.listAtEnd(nullList, 0));
}

TEST(XmlHelperParseTest, ParseErrorNamesFileLineAndColumn) {
  TempDir dir;
  const auto bad = dir / "bad.xml";
  korvex::test::writeFile(bad, "<r>\n  <a>\n</r>\n");
  korvex::test::writeFile(dir / "good.xml", "<r/>");
  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);

  EXPECT_FALSE(helper.loadFile(bad.c_str(), nullptr));
  ASSERT_GE(errs.count(), 1);
  EXPECT_EQ(errs.numberAt(1), 2049);
  const std::string text = errs.textAt(1);
  EXPECT_NE(text.find("bad.xml: line 3, col "), std::string::npos) << text;
  EXPECT_EQ(text.rfind("XML library failure with error: ", 0), 0u) << text;

  // The earlier entry stays in the list, so the helper stays not ok.
  EXPECT_FALSE(helper.loadFile((dir / "good.xml").c_str(), nullptr));
  errs.clear();
  EXPECT_TRUE(helper.isOk());
  // The root is there although loadFile returned false: the good file had been parsed, and only
  // the older error made the result negative.
  EXPECT_FALSE(helper.getRootElement().isNull());
}

TEST(XmlHelperParseTest, MissingFileAndMissingRoot) {
  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);
  EXPECT_FALSE(helper.loadFile("/nonexistent/korvex.xml", nullptr));
  EXPECT_EQ(errs.numberAt(1), kXmlLoadFailed);
  EXPECT_NE(errs.textAt(1).find("/nonexistent/korvex.xml"), std::string::npos) << errs.textAt(1);
  errs.clear();
  kx_XMLHelper fresh(&errs);
  EXPECT_TRUE(fresh.getRootElement().isNull());
  EXPECT_EQ(errs.lastNumber(), 2050);
}

// A path that is no regular file is refused unread, naming the path and
// what it is: the library would wait for ever on a FIFO without a writer and
// read a device without end.
TEST(XmlHelperParseTest, PathsThatAreNoRegularFilesAreRefusedUnread) {
  TempDir dir;
  const auto fifo = dir / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir / "folder.xml";
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {{fifo.string(), "it is not a regular file"},
                {"/dev/zero", "it is not a regular file"},
                {folder.string(), "it is a directory"}};
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path.path);
    tessolin::kx_errs errs;
    kx_XMLHelper helper(&errs);
    EXPECT_FALSE(helper.loadFile(path.path.c_str(), nullptr));
    EXPECT_FALSE(helper.isOk());
    ASSERT_EQ(errs.count(), 1);
    EXPECT_EQ(errs.numberAt(1), kXmlLoadFailed);
    EXPECT_NE(errs.textAt(1).find(path.path), std::string::npos) << errs.textAt(1);
    EXPECT_NE(errs.textAt(1).find(path.reason), std::string::npos) << errs.textAt(1);
  }
}

TEST(XmlHelperParseTest, BufferIsValidatedAgainstTheSchema) {
  const std::string ns = kSettingsNamespace;
  const std::string good =
      "<settings xmlns='" + ns + "'><item count='2'>a</item><item count='3'/></settings>";
  // Well-formed XML, so the refusal below can come from validation alone. The name given to the
  // buffer takes the place of a file name in the message.
  const std::string bad = "<settings xmlns='" + ns + "'><item count='two'>a</item></settings>";
  const std::string location = schemaLocation();

  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);
  EXPECT_TRUE(helper.loadBuffer("good-buffer", location.c_str(), good.data(),
                                static_cast<unsigned>(good.size())))
      << errs.lastText();
  EXPECT_EQ(helper.countChildElements(helper.getRootElement(), "item"), 2);

  EXPECT_FALSE(helper.loadBuffer("bad-buffer", location.c_str(), bad.data(),
                                 static_cast<unsigned>(bad.size())));
  EXPECT_EQ(errs.lastNumber(), 2049);
  EXPECT_NE(errs.lastText().find("bad-buffer: line 1"), std::string::npos) << errs.lastText();
}

TEST(XmlHelperParseTest, BufferFromOutsideLoadsNoExternalEntityOrDtd) {
  TempDir dir;
  korvex::test::writeFile(dir / "secret.txt", "top secret");
  korvex::test::writeFile(dir / "r.dtd", "<!ELEMENT r (#PCDATA)>");
  const std::string secret = (dir / "secret.txt").string();
  // The first document would pull a file's text in through an entity, the second a DTD from disk.
  // Both targets exist, so a missing file cannot be what makes the load fail.
  const std::vector<std::string> documents = {
      "<!DOCTYPE r [<!ENTITY s SYSTEM 'file://" + secret + "'>]><r>&s;</r>",
      "<!DOCTYPE r SYSTEM 'file://" + (dir / "r.dtd").string() + "'><r/>",
  };
  for (const std::string& xml : documents) {
    tessolin::kx_errs errs;
    kx_XMLHelper helper(&errs);
    EXPECT_FALSE(
        helper.loadBuffer("upload", nullptr, xml.data(), static_cast<unsigned>(xml.size())))
        << xml;
    EXPECT_TRUE(containsText(errs, "invalid document structure")) << xml;
    const kx_XMLElement root = helper.getRootElement();
    // A failed load may or may not leave a root; if there is one, it must not carry the file's
    // text.
    if (!root.isNull()) {
      EXPECT_EQ(helper.getText(root).find("secret"), std::string::npos);
    }
  }
}

// Schema hints in a document from outside fetch nothing: only the schemas the
// caller names are loaded.
TEST(XmlHelperParseTest, BufferFromOutsideFollowsNoSchemaHint) {
  korvex::test::LoopbackHttpServer server;
  // A real schema is served here, so following the hint would succeed and show up in the request
  // count.
  server.route(
      "/hint.xsd",
      korvex::test::LoopbackResponse::ok(
          "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:x'/>"));
  TempDir dir;
  korvex::test::writeFile(dir / "local.xsd",
                          "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>");
  const std::string ns = kSettingsNamespace;
  const std::string open =
      "<settings xmlns='" + ns + "' xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:";
  const std::string body = "><item count='2'>a</item></settings>";
  // loads is false where the hint names something the caller did not supply, be it over HTTP or on
  // the local disk. The last hint is for the namespace that the caller's own schema covers, so it
  // is passed over without that message and the document loads.
  struct Case {
    std::string hint;
    bool loads;
  } cases[] = {
      {"schemaLocation='urn:x " + server.url("/hint.xsd") + "'", false},
      {"noNamespaceSchemaLocation='" + (dir / "local.xsd").string() + "'", false},
      {"schemaLocation='" + ns + " " + server.url("/settings.xsd") + "'", true},
  };
  const std::string location = schemaLocation();
  for (const Case& c : cases) {
    const std::string xml = open + c.hint + body;
    tessolin::kx_errs errs;
    kx_XMLHelper helper(&errs);
    EXPECT_EQ(helper.loadBuffer("upload", location.c_str(), xml.data(),
                                static_cast<unsigned>(xml.size())),
              c.loads)
        << c.hint << ": " << errs.lastText();
    EXPECT_EQ(containsText(errs, "is not loaded for a document from outside"), !c.loads) << c.hint;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// Documents that cost time and memory out of all proportion to their size
// through entities. Each is refused at its document type declaration, before
// any entity is declared: the failure names line 1 or 2, and the process does
// not grow.
std::string oneLargeEntityUsedOften(int uses) {
  std::string xml =
      "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e '" + std::string(10000, 'x') + "'>]><r>";
  for (int i = 0; i < uses; ++i) xml += "&e;";
  return xml + "</r>";
}

// Each entity after e0 names the one before it ten times, so e0 has 10 characters, e1 100 and
// level n 10 to the power n + 1; the 12 levels used below would come to 10 to the power 13.
std::string nestedEntities(int levels) {
  std::string xml = "<!DOCTYPE r [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i <= levels; ++i) {
    const std::string prev = "&e" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    xml += "<!ENTITY e" + std::to_string(i) + " '" + body + "'>";
  }
  return xml + "]><r>&e" + std::to_string(levels) + ";</r>";
}

// ru_maxrss is a high-water mark, in kilobytes on Linux: it does not fall again, so a difference
// shows growth beyond the earlier peak and not memory in use.
long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(XmlHelperParseTest, DocumentTypeDeclarationIsRefusedByBothLoadPaths) {
  const struct {
    const char* name;
    std::string xml;
  } documents[] = {
      {"large-entity-40k", oneLargeEntityUsedOften(10000)},
      {"large-entity-80k", oneLargeEntityUsedOften(20000)},
      {"nested-entities", nestedEntities(12)},
      {"plain-doctype", "<!DOCTYPE r><r/>"},
  };
  TempDir dir;
  const long peakBefore = peakResidentKb();
  for (const auto& document : documents) {
    SCOPED_TRACE(document.name);
    const auto path = dir / (std::string(document.name) + ".xml");
    korvex::test::writeFile(path, document.xml);
    for (const bool fromFile : {true, false}) {
      tessolin::kx_errs errs;
      kx_XMLHelper helper(&errs, true);
      const bool loaded = fromFile ? helper.loadFile(path.c_str(), nullptr)
                                   : helper.loadBuffer(document.name, nullptr, document.xml.data(),
                                                       static_cast<unsigned>(document.xml.size()));
      EXPECT_FALSE(loaded) << (fromFile ? "file" : "buffer");
      ASSERT_GE(errs.count(), 1);
      EXPECT_EQ(errs.numberAt(1), 2049);
      const std::string text = errs.textAt(1);
      EXPECT_NE(text.find(fromFile ? path.string() : std::string(document.name)), std::string::npos)
          << text;
      EXPECT_NE(text.find("invalid document structure"), std::string::npos) << text;
      EXPECT_TRUE(text.find("line 1,") != std::string::npos ||
                  text.find("line 2,") != std::string::npos)
          << text;
    }
  }
  // Expanding any of them takes hundreds of megabytes.
  EXPECT_LT(peakResidentKb() - peakBefore, 64 * 1024);
}

TEST(XmlHelperParseTest, PredefinedAndCharacterReferencesStillRead) {
  const std::string xml = "<?xml version='1.0'?><settings xmlns='" +
                          std::string(kSettingsNamespace) +
                          "'><item count='1'>&amp;&#x42;&lt;</item></settings>";
  const std::string location = schemaLocation();
  TempDir dir;
  korvex::test::writeFile(dir / "r.xml", xml);
  for (const bool fromFile : {true, false}) {
    tessolin::kx_errs errs;
    kx_XMLHelper helper(&errs, true);
    ASSERT_TRUE(fromFile ? helper.loadFile((dir / "r.xml").c_str(), location.c_str())
                         : helper.loadBuffer("r", location.c_str(), xml.data(),
                                             static_cast<unsigned>(xml.size())))
        << errs.lastText();
    // The text sits in the item child, so getText gathers it from below the root. The hexadecimal
    // reference 42 is the letter B.
    EXPECT_EQ(helper.getText(helper.getRootElement()), "&B<");
  }
}

TEST(XmlHelperParseTest, Iso88591DocumentKeepsItsEncoding) {
  TempDir dir;
  const auto path = dir / "latin1.xml";
  // "caf\xE9" is café in ISO-8859-1.
  korvex::test::writeFile(path,
                          "<?xml version='1.0' encoding='ISO-8859-1'?>"
                          "<r name='caf\xE9'>caf\xE9</r>");
  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);
  ASSERT_TRUE(helper.loadFile(path.c_str(), nullptr)) << errs.lastText();
  EXPECT_EQ(helper.getEncoding(), "ISO-8859-1");
  const kx_XMLElement root = helper.getRootElement();
  // Attribute values come back in the document's own encoding, one byte for the é, while getText
  // returns UTF-8, two bytes. A caller that mixes both must convert.
  EXPECT_EQ(helper.getAttribute(root, "name", true, ""), "caf\xE9");
  EXPECT_EQ(helper.getText(root), "caf\xC3\xA9");

  // Written back, the document stays ISO-8859-1.
  helper.setAttribute(root, "other", "na\xEFve", true);
  std::string out;
  EXPECT_EQ(helper.toText("latin1", out), "");
  EXPECT_NE(out.find("encoding=\"ISO-8859-1\""), std::string::npos) << out;
  EXPECT_NE(out.find("other=\"na\xEFve\""), std::string::npos) << out;
  EXPECT_NE(out.find(">caf\xE9<"), std::string::npos) << out;
}

TEST(XmlHelperParseTest, NonAsciiFileName) {
  TempDir dir;
  // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
  // unsplit, the e of "es" would become part of \xA9.
  const auto path = dir /
                    "donn\xC3\xA9"
                    "es.xml";
  korvex::test::writeFile(path, "<r/>");
  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);
  EXPECT_TRUE(helper.loadFile(path.c_str(), nullptr)) << errs.lastText();
}

TEST(XmlHelperTest, StripNonAscii) {
  // Works byte by byte: both bytes of the UTF-8 é go, while 0x7F, the highest ASCII code, stays.
  EXPECT_EQ(kx_XMLHelper::stripNonAscii("a\xC3\xA9z\x7F"), "az\x7F");
}

}  // namespace
}  // namespace kxparser_internal
