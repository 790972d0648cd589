#include "nph_korvex/input/xml/sax_dispatcher.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <map>
#include <string_view>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/validators/common/Grammar.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "kxparser/common/kx_errs.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "xml_utils/kx_XMLErrorReporter.h"
#include "xml_utils/kx_XMLLibrary.h"
#include "xml_utils/kx_XMLMemHandler.h"
#include "xml_utils/kx_XMLText.h"

namespace korvex {

using kxparser_internal::xmltext::fromUtf8;
using kxparser_internal::xmltext::toUtf8;
using kxparser_internal::xmltext::XString;

namespace {

// Bounds the expansion of entities an internal subset declares.
constexpr XMLSize_t kEntityExpansionLimit = 100000;

// Lets through only the schema the reader installed and the schemas it
// includes or imports; everything else the document names (DTD, external
// entity, schema hint) is refused with message 436 and replaced by a blank.
class InstalledSchemaOnly : public xercesc::XMLEntityResolver {
 public:
  InstalledSchemaOnly(CSAXDispatcherAdaptor& reader, std::string schemaPath)
      : m_reader(reader), m_schemaPath(std::move(schemaPath)) {}

  xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override {
    const std::string systemId = toUtf8(resource->getSystemId());
    // The loading names the installed schema as an outside entity.
    if (loadingInstalledSchema && systemId == m_schemaPath) return nullptr;
    switch (resource->getResourceIdentifierType()) {
      case xercesc::XMLResourceIdentifier::SchemaGrammar:
        if (!m_schemaPath.empty() && systemId == m_schemaPath) return nullptr;
        break;
      case xercesc::XMLResourceIdentifier::SchemaImport:
      case xercesc::XMLResourceIdentifier::SchemaInclude:
      case xercesc::XMLResourceIdentifier::SchemaRedefine:
        // Named by the installed schema, the only one let through.
        if (!m_schemaPath.empty()) return nullptr;
        break;
      default:
        break;
    }
    const int line = lineOf(resource);
    m_reader.reportSystemError(systemId, line, -1,
                               "an external DTD, entity or schema is not loaded");
    static const XMLByte kBlank[1] = {' '};
    return new xercesc::MemBufInputSource(kBlank, 1, resource->getSystemId(), false);
  }

  // While the installed schema itself is loaded, before the document.
  bool loadingInstalledSchema = false;

 private:
  static int lineOf(const xercesc::XMLResourceIdentifier* resource) {
    const xercesc::Locator* locator = resource->getLocator();
    return locator != nullptr ? static_cast<int>(locator->getLineNumber()) : -1;
  }

  CSAXDispatcherAdaptor& m_reader;
  std::string m_schemaPath;
};

// Whether the document's prolog (before its first element) holds a
// document type declaration. The parser is never given such a document: a
// DTD could name outside files and declare entities, and the library leaks
// the declaration of an external subset it is refused.
// Thrown from the document type event. A declaration is refused wherever
// it stands (after any amount of blanks, comments or instructions), before
// the parser reads one entity of it: no entity can then be expanded, so the
// text the reader receives is bounded by the upload itself.
struct DocumentTypeRefused {};

class DocumentTypeRefusal : public xercesc::DefaultHandler {
 public:
  void startDTD(const XMLCh*, const XMLCh*, const XMLCh*) override { throw DocumentTypeRefused(); }
};

// The last message a list holds, for a panic or failed start.
std::string lastMessage(const tessolin::kx_errs& errs) {
  return errs.count() > 0 ? errs.lastText() : std::string("XML library failure");
}

}  // namespace

CSAXDispatcherAdaptor::CSAXDispatcherAdaptor(XmlReaderContext& context) : m_context(context) {}

void CSAXDispatcherAdaptor::characters(const XMLCh* chars, XMLSize_t length) {
  if (m_stop || !m_gathering) return;
  m_text.append(reinterpret_cast<const char16_t*>(chars), length);
}

void CSAXDispatcherAdaptor::startText() {
  m_text.clear();
  m_gathering = true;
}

std::string CSAXDispatcherAdaptor::takeText() {
  m_gathering = false;
  const std::string text = toUtf8(reinterpret_cast<const XMLCh*>(m_text.c_str()));
  m_text.clear();
  return text;
}

int CSAXDispatcherAdaptor::line() const {
  return m_locator != nullptr ? static_cast<int>(m_locator->getLineNumber()) : 0;
}

int CSAXDispatcherAdaptor::column() const {
  return m_locator != nullptr ? static_cast<int>(m_locator->getColumnNumber()) : 0;
}

std::string CSAXDispatcherAdaptor::narrow(const XMLCh* text) { return toUtf8(text); }

std::string CSAXDispatcherAdaptor::attribute(const xercesc::Attributes& attrs,
                                             const char16_t* name) {
  return toUtf8(attrs.getValue(reinterpret_cast<const XMLCh*>(name)));
}

void CSAXDispatcherAdaptor::noteReported(int number) {
  if (isStoppingMessage(number)) {
    m_failed = true;
    m_stop = true;
  }
}

void CSAXDispatcherAdaptor::reportSystemError(const std::string& systemId, int line, int column,
                                              const std::string& description) {
  report(436, __LINE__, systemId, line, column, description);
}

void CSAXDispatcherAdaptor::reportParseError(const xercesc::SAXParseException& exc) {
  // The first error ends the search; later ones of the same parse (the
  // parser goes on after a validation error) add nothing.
  if (m_failed) return;
  reportSystemError(toUtf8(exc.getSystemId()), static_cast<int>(exc.getLineNumber()),
                    static_cast<int>(exc.getColumnNumber()), toUtf8(exc.getMessage()));
}

void CSAXDispatcherAdaptor::addAttribute(QueryParameters& attributes, int kind,
                                         const std::string& value) {
  if (!value.empty()) attributes.add(kind, value, -1);
}

void CSAXDispatcherAdaptor::dropNonFinite(std::vector<PeakRecord>& peaks) {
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
  if (m_context.handOver && m_context.handOver(pool, line())) return true;
  stopReading();
  return false;
}

const std::vector<int>& CSAXDispatcherAdaptor::searchCharges() const {
  return m_context.query->search->charges;
}

int CSAXDispatcherAdaptor::searchKind() const { return m_context.query->search->searchKind; }

namespace {

// What every parser of a session is given: the reader's handlers, the
// refusal of a document type, the bound on entities, the resolver.
struct ParserFrame {
  ParserFrame(CSAXDispatcherAdaptor& reader, const std::string& schemaPath)
      : resolver(reader, schemaPath) {
    security.setEntityExpansionLimit(kEntityExpansionLimit);
  }

  std::unique_ptr<xercesc::SAX2XMLReaderImpl> makeParser(CSAXDispatcherAdaptor& reader,
                                                         xercesc::MemoryManager& memory,
                                                         xercesc::XMLGrammarPool* grammars) {
    auto parser = std::make_unique<xercesc::SAX2XMLReaderImpl>(&memory, grammars);
    parser->setContentHandler(&reader);
    parser->setErrorHandler(&reader);
    parser->setLexicalHandler(&refusal);
    const bool validate = grammars != nullptr;
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    parser->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, validate);
    parser->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
    parser->setFeature(xercesc::XMLUni::fgXercesSchema, validate);
    parser->setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, validate);
    parser->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    parser->setFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, validate);
    parser->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    parser->setXMLEntityResolver(&resolver);
    return parser;
  }

  DocumentTypeRefusal refusal;
  xercesc::SecurityManager security;
  InstalledSchemaOnly resolver;
};

}  // namespace

// Registration with the process's record of Xerces-C use while it lives
// (outside the file's unnamed namespace: a session's state holds one).
class XmlLibraryUse {
 public:
  explicit XmlLibraryUse(tessolin::kx_errs* errs) : m_errs(errs) {
    tessolin::kx_parsermutexGuard guard(kxparser_internal::kx_XMLLibrary::mutex());
    kxparser_internal::kx_XMLLibrary::instance().registerUser(m_errs);
    m_ready = kxparser_internal::kx_XMLLibrary::instance().initialised();
  }
  ~XmlLibraryUse() {
    tessolin::kx_parsermutexGuard guard(kxparser_internal::kx_XMLLibrary::mutex());
    kxparser_internal::kx_XMLLibrary::instance().unregisterUser(m_errs);
  }
  XmlLibraryUse(const XmlLibraryUse&) = delete;
  XmlLibraryUse& operator=(const XmlLibraryUse&) = delete;
  bool ready() const { return m_ready; }

 private:
  tessolin::kx_errs* m_errs;
  bool m_ready = false;
};

struct XmlParseSession::State {
  State() : use(&libraryErrors) {}
  ~State() {
    // The grammars go before the library ends.
    schemas.clear();
  }

  // The pool holding the installed schema at path, loaded by the first
  // parse that needs it and locked then: a document adds nothing to it.
  // Null (and 436 reported) when the schema did not load.
  xercesc::XMLGrammarPool* schemaPool(const std::string& path, CSAXDispatcherAdaptor& reader,
                                      ParserFrame& frame) {
    std::unique_ptr<xercesc::XMLGrammarPool>& pool = schemas[path];
    if (pool != nullptr) return pool.get();
    auto loaded = std::make_unique<xercesc::XMLGrammarPoolImpl>(&memory);
    {
      auto loader = frame.makeParser(reader, memory, loaded.get());
      const XString schema = fromUtf8(path);
      frame.resolver.loadingInstalledSchema = true;
      loader->loadGrammar(schema.c_str(), xercesc::Grammar::SchemaGrammarType, true);
      frame.resolver.loadingInstalledSchema = false;
    }
    if (reader.failed()) {
      schemas.erase(path);
      return nullptr;
    }
    // Locked only once no parser of it is left: a lock changes the pool's
    // string table under any parser made before.
    loaded->lockPool();
    pool = std::move(loaded);
    return pool.get();
  }

  tessolin::kx_errs libraryErrors{2, true, 3};
  XmlLibraryUse use;
  kxparser_internal::kx_XMLMemHandler memory;
  std::map<std::string, std::unique_ptr<xercesc::XMLGrammarPool>> schemas;
};

XmlParseSession::XmlParseSession() : m_state(std::make_unique<State>()) {}

XmlParseSession::~XmlParseSession() = default;

bool XmlParseSession::parse(CSAXDispatcherAdaptor& reader, std::string_view document,
                            const std::string& name, const XmlParseSettings& settings) {
  if (!settings.schemaPath.empty() && !std::filesystem::is_regular_file(settings.schemaPath)) {
    reader.reportSystemError(settings.schemaPath, 0, 0, "the schema file is not installed");
    return false;
  }
  State& state = *m_state;
  if (!state.use.ready()) {
    reader.reportSystemError(lastMessage(state.libraryErrors), -1, -1, "");
    return false;
  }
  try {
    ParserFrame frame(reader, settings.schemaPath);
    const bool validate = !settings.schemaPath.empty();
    xercesc::XMLGrammarPool* grammars = nullptr;
    if (validate) {
      grammars = state.schemaPool(settings.schemaPath, reader, frame);
      if (grammars == nullptr) return false;
    }
    auto parser = frame.makeParser(reader, state.memory, grammars);
    XString location;
    if (validate) {
      if (settings.schemaNamespace.empty()) {
        location = fromUtf8(settings.schemaPath);
        parser->setProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                            location.data());
      } else {
        location = fromUtf8(settings.schemaNamespace + " " + settings.schemaPath);
        parser->setProperty(xercesc::XMLUni::fgXercesSchemaExternalSchemaLocation, location.data());
      }
    }
    const XString systemId = fromUtf8(name);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()),
                                      document.size(), systemId.c_str(), false, &state.memory);
    parser->parse(source);
  } catch (const DocumentTypeRefused&) {
    reader.reportSystemError(name, 0, 0, "a document type declaration is not accepted");
  } catch (const kxparser_internal::kx_XMLPanic&) {
    reader.reportSystemError(lastMessage(state.libraryErrors), -1, -1, "");
  } catch (const xercesc::XMLException& e) {
    reader.reportSystemError(name, static_cast<int>(e.getSrcLine()), -1, toUtf8(e.getMessage()));
  } catch (const xercesc::SAXException& e) {
    reader.reportSystemError(name, -1, -1, toUtf8(e.getMessage()));
  }
  return !reader.failed();
}

bool runXmlParse(CSAXDispatcherAdaptor& reader, std::string_view document,
                 const std::string& name, const XmlParseSettings& settings,
                 XmlParseSession* session) {
  if (session != nullptr) return session->parse(reader, document, name, settings);
  XmlParseSession own;
  return own.parse(reader, document, name, settings);
}

void finishHeaderedParse(CSAXDispatcherAdaptor& reader, XmlReaderContext& context) {
  if (reader.droppedValues > 0) {
    reportSearchMessage(573, __LINE__, __FILE__, reader.droppedValues,
                        context.query->search->dataFileName);
  }
  SearchData& data = *context.query->data;
  for (std::size_t i = 0; i < reader.entryNames.size(); ++i) {
    data.entries.push_back(FormEntry{reader.entryNames[i], reader.entryValues[i], true});
    ++data.entryCount;
  }
}

}  // namespace korvex
