// The frame shared by the XML peak-list readers (mzML, mzData, Bruker XML):
// the parse driver around Xerces-C's SAX2 reader, the handler base class
// with the members every reader keeps, and the report of parse errors.
//
// A reader follows the document element by element, keeps one spectrum at a
// time and hands each finished spectrum's query lines to the upload through
// XmlReaderContext::handOver. Element text is gathered over every
// `characters` callback of the element and used at its end: the parser may
// split one element's text (at a character reference, a comment or its own
// buffer boundary).
//
// The parse never fetches anything the document names: no DTD, no external
// entity and no schema hint. Only the installed schema (and what it
// includes) is loaded, and entity expansion is bounded. A missing schema
// stops the search with message 436 naming its path before anything is
// read.
//
// The Xerces-C library is started and ended through the XML helper
// library's use record (xml_utils/kx_XMLLibrary.h); its panic reaches the
// reader as message 436 with line and column -1.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_terms.h"

namespace korvex {

struct QueryContext;
class XmlParseSession;

// What a reader needs of the search around it.
struct XmlReaderContext {
  // The search parameters, the search data record and the input context.
  QueryContext* query = nullptr;
  // Hands a pool's query lines to the upload (the peak-list dispatch's
  // addQueryFromPeaks) with the document line; false stops the reading.
  std::function<bool(const QueryLinePool&, int)> handOver;
  // The driver's CGI directory; the schemas lie under its "../html".
  std::string cgiDirectory = "../../cgi";
  // The library use and loaded schemas kept across parses; null: the parse
  // makes its own.
  XmlParseSession* session = nullptr;
};

// The common base of the readers.
class CSAXDispatcherAdaptor : public xercesc::DefaultHandler {
 public:
  explicit CSAXDispatcherAdaptor(XmlReaderContext& context);

  void setDocumentLocator(const xercesc::Locator* locator) override { m_locator = locator; }
  void characters(const XMLCh* chars, XMLSize_t length) override;
  void error(const xercesc::SAXParseException& exc) override { reportParseError(exc); }
  void fatalError(const xercesc::SAXParseException& exc) override { reportParseError(exc); }
  void warning(const xercesc::SAXParseException&) override {}

  // Message 436 with its four arguments; stops the reading.
  void reportSystemError(const std::string& systemId, int line, int column,
                         const std::string& description);
  // A stopping message has been reported.
  bool failed() const { return m_failed; }

  // Peaks dropped for a non-finite m/z or intensity.
  int droppedValues = 0;

 protected:
  int line() const;
  int column() const;
  static std::string narrow(const XMLCh* text);
  // An element's local name in UTF-8, valid until the next call.
  std::string_view elementName(const XMLCh* localname);
  // The attribute's value; "" when it is absent.
  static std::string attribute(const xercesc::Attributes& attrs, const char16_t* name);

  // Reports message number; a stopping one sets the stop flag.
  template <typename... Args>
  void report(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number, int sourceLine,
              const Args&... args) {
    reportSearchMessage<Args...>(number, sourceLine, __FILE__, args...);
    noteReported(number.value());
  }
  void noteReported(int number);

  // Starts gathering the current element's text; takeText ends it.
  void startText();
  std::string takeText();
  bool gathering() const { return m_gathering; }

  // Appends a header entry to the form fields (as taken from the file).
  void addHeaderEntry(std::string name, std::string value);
  // Adds an attribute of the query line; an empty value adds nothing.
  static void addAttribute(QueryParameters& attributes, int kind, const std::string& value);
  // Removes every peak whose m/z or intensity is not finite, counting them.
  void dropNonFinite(std::vector<PeakRecord>& peaks);
  // Writes one query line into pool (rewound first when asked); false when
  // the writer refused the line.
  bool writeQuery(double mz, const std::vector<int>& charges, double intensity,
                  const std::vector<PeakRecord>& peaks, const QueryParameters* parameters,
                  QueryLinePool& pool, bool rewind);
  // The upload refused a hand-over: the reading stops and has failed.
  void stopReading();
  // Hands pool over; false (and the stop flag) when the upload refuses.
  bool handOver(const QueryLinePool& pool);
  const std::vector<int>& searchCharges() const;
  int searchKind() const;

  XmlReaderContext& m_context;
  const xercesc::Locator* m_locator = nullptr;
  int m_state = 0;
  bool m_stop = false;

 private:
  void reportParseError(const xercesc::SAXParseException& exc);

  bool m_failed = false;
  bool m_gathering = false;
  std::u16string m_text;
  std::string m_elementName;
};

// How a format is parsed.
struct XmlParseSettings {
  // Validation against schemaPath: in the namespace schemaNamespace, or
  // without a namespace when that is empty. No validation when the path is
  // empty.
  std::string schemaPath;
  std::string schemaNamespace;
};

// The XML library's use, the schemas read so far and a parser per way of
// parsing, kept across the parses of one reader set: the library starts
// once, each installed schema is read and checked once, and a parser's
// scanner and validators are made once. The schemas are loaded only as the
// installed ones; nothing a document names joins them.
class XmlParseSession {
 public:
  XmlParseSession();
  ~XmlParseSession();
  XmlParseSession(const XmlParseSession&) = delete;
  XmlParseSession& operator=(const XmlParseSession&) = delete;

  // Parses document (UTF-8), named name in messages, with reader. False
  // after a stopping message.
  bool parse(CSAXDispatcherAdaptor& reader, std::string_view document, const std::string& name,
             const XmlParseSettings& settings);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Parses document with reader in the context's session (or one of its
// own). False after a stopping message.
bool runXmlParse(CSAXDispatcherAdaptor& reader, std::string_view document,
                 const std::string& name, const XmlParseSettings& settings,
                 XmlParseSession* session = nullptr);

// The mzML and mzData end of a parse: warning 573 for dropped values.
void finishHeaderedParse(CSAXDispatcherAdaptor& reader, XmlReaderContext& context);

}  // namespace korvex
