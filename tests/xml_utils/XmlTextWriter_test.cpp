/*
 * Checks two layers of streaming XML output against exact expected text. The lower writer tracks
 * where in a document it stands, indents nested elements, escapes text and rejects calls out of
 * order with an assertion exception that leaves the output unchanged. The upper writer addresses
 * elements by handle: naming an outer element closes the deeper ones still open, so content must
 * come in document order. Output is read back after the writer is closed or destroyed, or after an
 * explicit flush.
 */
#include "xml_utils/XmlTextWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "pal/pal_exception.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_SaxWriter.h"
#include "xml_utils/kx_XMLHelper.h"

namespace kxparser_internal {
namespace {

TEST(XmlTextWriterTest, IndentsChildrenAndKeepsTextOnItsLine) {
  std::ostringstream out;
  {
    XmlTextWriter writer(out);
    writer.startElement("root");
    writer.attribute("id", "1");
    writer.simpleElement("child", "text");
    writer.startElement("empty");
    writer.attribute("a", "b");
    writer.endElement();
    writer.endElement();
    EXPECT_EQ(writer.state(), XmlTextWriter::kComplete);
  }
  EXPECT_EQ(out.str(),
            "<root id=\"1\">\n"
            "  <child>text</child>\n"
            "  <empty a=\"b\"/>\n"
            "</root>\n");
}

TEST(XmlTextWriterTest, EscapesQuotesOnlyInAttributes) {
  std::ostringstream out;
  {
    XmlTextWriter writer(out);
    writer.startElement("r");
    writer.attribute("v", "\"<&>");
    // The same four characters again: in text the quote stays as it is, the other three are
    // escaped.
    writer.text("\"<&>");
    writer.endElement();
  }
  EXPECT_EQ(out.str(), "<r v=\"&quot;&lt;&amp;&gt;\">\"&lt;&amp;&gt;</r>\n");
}

TEST(XmlTextWriterTest, IllegalCallsThrowAndWriteNothing) {
  struct Case {
    const char* what;
    // prepare makes legal calls up to the state in which call is refused.
    std::function<void(XmlTextWriter&)> prepare;
    std::function<void(XmlTextWriter&)> call;
    const char* message;
  } cases[] = {
      {"null tag", [](XmlTextWriter&) {}, [](XmlTextWriter& w) { w.startElement(nullptr); },
       "tag_name is NULL"},
      {"null attribute", [](XmlTextWriter& w) { w.startElement("r"); },
       [](XmlTextWriter& w) { w.attribute(nullptr, "x"); }, "attr_nm is NULL"},
      {"second root",
       [](XmlTextWriter& w) {
         w.startElement("r");
         w.endElement();
       },
       [](XmlTextWriter& w) { w.startElement("again"); }, "Invalid xml state/transition"},
      {"attribute after content",
       [](XmlTextWriter& w) {
         w.startElement("r");
         w.text("t");
       },
       [](XmlTextWriter& w) { w.attribute("a", "b"); }, "Invalid xml state/transition"},
      {"text before root", [](XmlTextWriter&) {}, [](XmlTextWriter& w) { w.text("t"); },
       "Invalid xml state/transition"},
      {"end without start", [](XmlTextWriter&) {}, [](XmlTextWriter& w) { w.endElement(); },
       "Invalid xml state/transition"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    XmlTextWriter writer(out, 0);
    c.prepare(writer);
    // Pushes out what prepare left pending; otherwise a part of its own output could appear later
    // and look like output of the refused call.
    writer.flush(true);
    const std::string before = out.str();
    try {
      c.call(writer);
      // Without this a call that throws nothing would pass unnoticed; ADD_FAILURE records it and
      // lets the other cases run.
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const NARROW_CHAR_PAL::AssertFailure& e) {
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
    writer.flush(true);
    EXPECT_EQ(out.str(), before) << c.what;
  }
}

TEST(SaxWriterTest, StreamsADocumentAndClosesElementsUpToTheTarget) {
  korvex::test::TempDir dir;
  const auto path = dir / "stream.xml";
  {
    kx_SaxWriter writer;
    ASSERT_TRUE(writer.open(path.string()));
    const kx_XMLElement root =
        writer.createDocumentNS("crosslinking", "urn:kxm", "kxm", "loc", "1", "");
    const kx_XMLElement method = writer.createChildElement(root, "kxm:method");
    writer.setAttribute(method, "name", std::string("a&b"), true);
    writer.setTextInt(writer.createChildElement(method, "kxm:n"), 5);
    // With false as last argument the value becomes a child element; with true, as for name above,
    // an attribute. It goes directly below method, so n has to close first.
    writer.setAttribute(method, "kxm:d", "x", false);
    // Text for the root closes the method element first.
    writer.setText(root, "tail");
    // close() also ends the root, whose end tag no call here asked for.
    EXPECT_TRUE(writer.close());
  }
  EXPECT_EQ(korvex::test::readFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kxm:crosslinking xmlns:kxm=\"urn:kxm\" majorVersion=\"1\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"loc\">\n"
            "  <kxm:method name=\"a&amp;b\">\n"
            "    <kxm:n>5</kxm:n>\n"
            "    <kxm:d>x</kxm:d>\n"
            "  </kxm:method>\n"
            "  tail\n"
            "</kxm:crosslinking>\n");
}

TEST(SaxWriterTest, ClosedWriterRefusesCalls) {
  kx_SaxWriter writer;
  EXPECT_FALSE(writer.isOpen());
  EXPECT_THROW(writer.createDocument("r", nullptr), NARROW_CHAR_PAL::AssertFailure);
  // A path that cannot be opened is reported by the return value, while using a writer that is not
  // open throws.
  EXPECT_FALSE(writer.open("/nonexistent-dir/x.xml"));
}

TEST(SaxWriterTest, HelperWritesThroughAnOpenStream) {
  korvex::test::TempDir dir;
  const auto path = dir / "helper.xml";
  tessolin::kx_errs errs;
  {
    kx_XMLHelper helper(&errs);
    // Once the helper's stream writer is open, the helper's ordinary calls write to the file.
    // Destroying the helper at the end of the block finishes the document, since nothing here
    // calls close().
    ASSERT_TRUE(helper.streamWriter().open(path.string()));
    const kx_XMLElement root = helper.createDocument("r", "r.xsd");
    helper.setIntAttribute(root, "n", 3, true);
    helper.setTextBool(helper.createChildElement(root, "b"), true);
  }
  EXPECT_EQ(korvex::test::readFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"r.xsd\" n=\"3\">\n"
            "  <b>true</b>\n"
            "</r>\n");
  EXPECT_TRUE(errs.isOk());
}

}  // namespace
}  // namespace kxparser_internal
