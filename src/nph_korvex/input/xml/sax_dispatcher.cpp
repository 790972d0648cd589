/*
 * Runs an XML parse and holds the bookkeeping the format readers build on. runXmlParse picks a
 * session, the session's module calls back into the reader, and the reader gathers text and peaks,
 * writes query lines with writeQuery and passes the pool on with handOver. Two flags carry trouble
 * through all of this: the stop flag makes the callbacks return at once, and the failed flag
 * decides what the parse returns.
 */
#include "nph_korvex/input/xml/sax_dispatcher.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/search_parameters.h"
#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"
#include "xml_utils/kx_XmlModuleLoader.h"

namespace korvex {

using kxparser_internal::xmltext::toUtf8;

namespace {

// The last message a list holds, for a panic or failed start.
std::string lastMessage(const tessolin::kx_errs& errs) {
  return errs.count() > 0 ? errs.lastText() : std::string("XML library failure");
}

}  // namespace

CSAXDispatcherAdaptor::CSAXDispatcherAdaptor(XmlReaderContext& context) : m_context(context) {}

void CSAXDispatcherAdaptor::characters(const char16_t* chars, std::size_t length) {
  // Whitespace between elements arrives here too, so characters count only between startText and
  // takeText.
  if (m_stop || !m_gathering) return;
  m_text.append(chars, length);
}

void CSAXDispatcherAdaptor::startText() {
  m_text.clear();
  m_gathering = true;
}

std::string CSAXDispatcherAdaptor::takeText() {
  m_gathering = false;
  const std::string text = toUtf8(m_text.c_str());
  m_text.clear();
  return text;
}

int CSAXDispatcherAdaptor::line() const {
  // Before a position has been set, line and column both read as 0.
  return m_position != nullptr ? m_position->line() : 0;
}

int CSAXDispatcherAdaptor::column() const {
  return m_position != nullptr ? m_position->column() : 0;
}

std::string CSAXDispatcherAdaptor::narrow(const char16_t* text) { return toUtf8(text); }

std::string_view CSAXDispatcherAdaptor::elementName(const char16_t* localname) {
  m_elementName.clear();
  kxparser_internal::xmltext::appendUtf8(localname, m_elementName);
  return m_elementName;
}

std::string CSAXDispatcherAdaptor::attribute(const Attributes& attrs, const char16_t* name) {
  return toUtf8(attrs.value(name));
}

void CSAXDispatcherAdaptor::noteReported(int number) {
  // Other messages leave both flags alone, so a reader that must end after one of them sets the
  // stop flag itself.
  if (isStoppingMessage(number)) {
    m_failed = true;
    m_stop = true;
  }
}

void CSAXDispatcherAdaptor::reportSystemError(const std::string& systemId, int line, int column,
                                              const std::string& description) {
  report(436, __LINE__, systemId, line, column, description);
}

void CSAXDispatcherAdaptor::addHeaderEntry(std::string name, std::string value) {
  SearchData& data = *m_context.query->data;
  // The count is kept beside the vector, so the two have to change together.
  data.entries.push_back(FormEntry{std::move(name), std::move(value), true});
  ++data.entryCount;
}

void CSAXDispatcherAdaptor::addAttribute(QueryParameters& attributes, int kind,
                                         const std::string& value) {
  if (!value.empty()) attributes.add(kind, value, -1);
}

void CSAXDispatcherAdaptor::dropNonFinite(std::vector<PeakRecord>& peaks) {
  // Peaks are counted as a difference in size: 100 peaks of which 3 hold a NaN leave 97 and add 3
  // to droppedValues, which runs on over the whole document.
  const std::size_t before = peaks.size();
  std::erase_if(peaks, [](const PeakRecord& peak) {
    return !std::isfinite(peak.mz) || !std::isfinite(peak.intensity);
  });
  droppedValues += static_cast<int>(before - peaks.size());
}

bool CSAXDispatcherAdaptor::writeQuery(double mz, const std::vector<int>& charges, double intensity,
                                       const std::vector<PeakRecord>& peaks,
                                       const QueryParameters* parameters, QueryLinePool& pool,
                                       bool rewind) {
  InputContext& input = *m_context.query->input;
  QueryTermInputs terms;
  terms.peptideTolerance = input.peptideTolerance();
  terms.peptideToleranceUnit = input.peptideToleranceUnit();
  terms.peaks = peaks;
  terms.parameters = parameters;
  terms.lineNumber = line();
  // A refusal is noted as number 60 without being reported here, so the flags change only if that
  // number is a stopping one. Callers must act on the false result and not hand the pool over.
  if (CUploadForm::writeQueryString(input, mz, charges, intensity, terms, pool, rewind) ==
      QueryWriteResult::kRefused) {
    noteReported(60);
    return false;
  }
  return true;
}

void CSAXDispatcherAdaptor::stopReading() {
  m_stop = true;
  m_failed = true;
}

bool CSAXDispatcherAdaptor::handOver(const QueryLinePool& pool) {
  // An unset function counts as a refusal; the test comes first because calling an empty
  // std::function throws.
  if (m_context.handOver && m_context.handOver(pool, line())) return true;
  stopReading();
  return false;
}

const std::vector<int>& CSAXDispatcherAdaptor::searchCharges() const {
  return m_context.query->search->charges;
}

int CSAXDispatcherAdaptor::searchKind() const { return m_context.query->search->searchKind; }

XmlParseSession::XmlParseSession() {
  if (const kxparser_internal::kx_XmlModuleEntry* module = kxparser_internal::xmlModule()) {
    // The session is given the sink's address, so the sink and its error list must outlive it. The
    // member order ensures that: m_session is declared last and therefore destroyed first.
    m_session = module->makeSaxSession(&m_librarySink);
  }
  // A message the library left itself is kept as the reason; the module's own error is fetched
  // only when the list is empty.
  if (m_session == nullptr && m_libraryErrors.count() == 0) {
    const std::string reason = kxparser_internal::xmlModuleError();
    m_libraryErrors.addMessage(kxparser_internal::kXmlLibraryFailure, reason.empty() ? "out of memory" : reason.c_str());
  }
}

XmlParseSession::~XmlParseSession() = default;

bool XmlParseSession::parse(CSAXDispatcherAdaptor& reader, std::string_view document,
                            const std::string& name, const XmlParseSettings& settings) {
  // Only a library failure is reported here, with the library's text in place of the document
  // name. For other outcomes the result rests on the reader's failed flag.
  if (m_session == nullptr ||
      m_session->parse(reader, document, name, settings) ==
          kxparser_internal::kx_XmlSaxOutcome::kLibraryFailure) {
    reader.reportSystemError(lastMessage(m_libraryErrors), -1, -1, "");
    return false;
  }
  return !reader.failed();
}

bool runXmlParse(CSAXDispatcherAdaptor& reader, std::string_view document, const std::string& name,
                 const XmlParseSettings& settings, XmlParseSession* session) {
  if (session != nullptr) return session->parse(reader, document, name, settings);
  // This session ends with the call, so the library start and loaded schemas aren't kept for the
  // next document.
  XmlParseSession own;
  return own.parse(reader, document, name, settings);
}

void finishHeaderedParse(CSAXDispatcherAdaptor& reader, XmlReaderContext& context) {
  if (reader.droppedValues > 0) {
    // The warning goes straight to reportSearchMessage and not through the reader's report, so it
    // can't change the reader's flags.
    reportSearchMessage(573, __LINE__, __FILE__, reader.droppedValues,
                        context.query->search->dataFileName);
  }
}

}  // namespace korvex
