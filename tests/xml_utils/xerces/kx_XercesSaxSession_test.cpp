/*
 * Parses small documents through a SAX session and checks what reaches the handler.
 * RecordingHandler turns the events into strings, so a test compares a whole parse with one list.
 * The tests cover the order and positions of events, a panic thrown from inside a callback, and
 * malformed input.
 */
#include "xml_utils/xerces/kx_XercesSaxSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_utils/kx_XMLText.h"
#include "xml_utils/xerces/kx_XMLErrorReporter.h"
#include "xml_utils/xerces/kx_XMLLibrary.h"

namespace kxparser_internal {
namespace {

// Records the events as text; throws the library's panic at the document's
// start when asked, as the panic handler does.
class RecordingHandler : public kx_XmlSaxHandler {
 public:
  // The pointer is kept and read again at each start tag, so one position object must stay valid
  // and current during the parse.
  void setPosition(const kx_XmlPosition* position) override { m_position = position; }
  void startDocument() override {
    if (panicAtStart) throw kx_XMLPanic();
  }
  void endDocument() override {}
  void startElement(const char16_t* localName, const kx_XmlAttributes& attributes) override {
    std::string event = "<" + xmltext::toUtf8(localName);
    for (std::size_t i = 0; i < attributes.count(); ++i) {
      event += " " + xmltext::toUtf8(attributes.localName(i)) + "=" +
               xmltext::toUtf8(attributes.value(i));
    }
    // The same attribute is looked up by name as well as by index, so an id of 1 shows up twice,
    // as "id=1" and as "id:1".
    if (const char16_t* id = attributes.value(u"id")) event += " id:" + xmltext::toUtf8(id);
    event += " line " + std::to_string(m_position != nullptr ? m_position->line() : 0);
    events.push_back(event);
  }
  void endElement(const char16_t* localName) override {
    events.push_back("/" + xmltext::toUtf8(localName));
  }
  void characters(const char16_t* text, std::size_t length) override {
    // The length marks the end of the text, so it is copied into a string first, which gives
    // toUtf8 a terminated one.
    events.push_back("'" + xmltext::toUtf8(std::u16string(text, length).c_str()) + "'");
  }
  void parseError(const std::string&, int line, int column,
                  const std::string& description) override {
    errors.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + description);
  }
  // One recorded error is enough to count as failed; the last test depends on this.
  bool failed() const override { return !errors.empty(); }

  bool panicAtStart = false;
  std::vector<std::string> events;
  std::vector<std::string> errors;

 private:
  const kx_XmlPosition* m_position = nullptr;
};

TEST(XercesSaxSessionTest, HandsEveryEventWithItsPositionToTheHandler) {
  kx_XmlMessageRecord messages;
  auto session = makeXercesSaxSession(&messages);
  RecordingHandler handler;
  EXPECT_EQ(session->parse(handler, "<a id=\"1\" x=\"\xC3\xA9\">\n<b>t</b></a>", "doc.xml", {}),
            kx_XmlSaxOutcome::kParsed);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"<a id=1 x=\xC3\xA9 id:1 line 1", "'\n'",
                                                       "<b line 2", "'t'", "/b", "/a"}));
  EXPECT_TRUE(handler.errors.empty());
}

TEST(XercesSaxSessionTest, PanicIsALibraryFailureAndTheNextParseWorks) {
  kx_XmlMessageRecord messages;
  auto session = makeXercesSaxSession(&messages);
  RecordingHandler panicking;
  panicking.panicAtStart = true;
  // The exception thrown in startDocument must come back as an outcome and not leave parse; the
  // same session is then used again.
  EXPECT_EQ(session->parse(panicking, "<pklist/>", "any.xml", {}),
            kx_XmlSaxOutcome::kLibraryFailure);
  RecordingHandler next;
  EXPECT_EQ(session->parse(next, "<pklist/>", "any.xml", {}), kx_XmlSaxOutcome::kParsed);
  // The start and the end of pklist; the document's own start and end record nothing.
  EXPECT_EQ(next.events.size(), 2u);
}

TEST(XercesSaxSessionTest, ErrorsReachTheHandlerOnlyUntilItFails) {
  kx_XmlMessageRecord messages;
  auto session = makeXercesSaxSession(&messages);
  RecordingHandler handler;
  // Malformed input still counts as parsed: the error goes to the handler and not into the
  // outcome.
  EXPECT_EQ(session->parse(handler, "<a><b></a>", "broken.xml", {}), kx_XmlSaxOutcome::kParsed);
  EXPECT_EQ(handler.errors.size(), 1u);
}

}  // namespace
}  // namespace kxparser_internal
