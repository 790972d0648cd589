// The frame shared by the XML peak-list readers (mzML, mzData, Bruker XML):
// the parse driver around the XML module's streaming parse
// (xml_utils/kx_XmlModule.h), the handler base class with the members every
// reader keeps, and the report of parse errors.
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
// The XML module is opened by the first parse; a module that can't be
// opened, or a library that can't start or panics, reaches the reader as
// message 436 with line and column -1.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_terms.h"
#include "kxparser/common/kx_errs.h"
#include "xml_utils/kx_XmlErrorListSink.h"
#include "xml_utils/kx_XmlModule.h"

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
class CSAXDispatcherAdaptor : public kxparser_internal::kx_XmlSaxHandler {
 public:
  using Attributes = kxparser_internal::kx_XmlAttributes;

  explicit CSAXDispatcherAdaptor(XmlReaderContext& context);
  virtual ~CSAXDispatcherAdaptor() = default;

  void setPosition(const kxparser_internal::kx_XmlPosition* position) override {
    m_position = position;
  }
  void startDocument() override {}
  void endDocument() override {}
  void startElement(const char16_t*, const Attributes&) override {}
  void endElement(const char16_t*) override {}
  void characters(const char16_t* chars, std::size_t length) override;
  void parseError(const std::string& systemId, int line, int column,
                  const std::string& description) override {
    reportSystemError(systemId, line, column, description);
  }

  // Message 436 with its four arguments; stops the reading.
  void reportSystemError(const std::string& systemId, int line, int column,
                         const std::string& description);
  // A stopping message has been reported.
  bool failed() const override { return m_failed; }

  // Peaks dropped for a non-finite m/z or intensity.
  int droppedValues = 0;

 protected:
  int line() const;
  int column() const;
  static std::string narrow(const char16_t* text);
  // An element's local name in UTF-8, valid until the next call.
  std::string_view elementName(const char16_t* localname);
  // The attribute's value; "" when it is absent.
  static std::string attribute(const Attributes& attrs, const char16_t* name);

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
  const kxparser_internal::kx_XmlPosition* m_position = nullptr;
  int m_state = 0;
  bool m_stop = false;

 private:
  bool m_failed = false;
  bool m_gathering = false;
  std::u16string m_text;
  std::string m_elementName;
};

// How a format is parsed: validated against schemaPath, in the namespace
// schemaNamespace or without a namespace when that is empty; not validated
// when the path is empty.
using XmlParseSettings = kxparser_internal::kx_XmlSaxSettings;

// The XML module's streaming session (the library's use, the schemas read
// so far and a parser per way of parsing) kept across the parses of one
// reader set: the library starts once, each installed schema is read and
// checked once, and a parser's scanner and validators are made once. The
// schemas are loaded only as the installed ones; nothing a document names
// joins them.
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
  // The library's start messages and panics, of which the last is
  // reported when the library fails; the module's errors when it can't be
  // opened.
  tessolin::kx_errs m_libraryErrors{2, true, 3};
  kxparser_internal::kx_XmlErrorListSink m_librarySink{&m_libraryErrors};
  std::unique_ptr<kxparser_internal::kx_XmlSaxSession> m_session;
};

// Parses document with reader in the context's session (or one of its
// own). False after a stopping message.
bool runXmlParse(CSAXDispatcherAdaptor& reader, std::string_view document,
                 const std::string& name, const XmlParseSettings& settings,
                 XmlParseSession* session = nullptr);

// The mzML and mzData end of a parse: warning 573 for dropped values.
void finishHeaderedParse(CSAXDispatcherAdaptor& reader, XmlReaderContext& context);

}  // namespace korvex
