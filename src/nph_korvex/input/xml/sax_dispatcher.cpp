#include "nph_korvex/input/xml/sax_dispatcher.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <vector>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include "kxparser/common/kx_errs.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/search_parameters.h"
#include "xml_utils/kx_XMLErrorReporter.h"
#include "xml_utils/kx_XMLLibrary.h"
#include "xml_utils/kx_XMLText.h"

namespace korvex {

using kxparser_internal::xmltext::fromUtf8;
using kxparser_internal::xmltext::toUtf8;
using kxparser_internal::xmltext::XString;

// The parser frame: its types are members of the session state, so they
// have linkage (a batched build warns of a member of an unnamed type).
namespace xml_parser_frame {

// Bounds the expansion of entities an internal subset declares.
constexpr XMLSize_t kEntityExpansionLimit = 100000;

// Lets through only the schema the reader installed and the schemas it
// includes or imports; everything else the document names (DTD, external
// entity, schema hint) is refused with message 436 and replaced by a blank.
class InstalledSchemaOnly : public xercesc::XMLEntityResolver {
 public:
  explicit InstalledSchemaOnly(std::string schemaPath) : m_schemaPath(std::move(schemaPath)) {}

  // The reader of the document being parsed, which hears of each refusal.
  void setReader(CSAXDispatcherAdaptor* reader) { m_reader = reader; }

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
    if (m_reader != nullptr) {
      m_reader->reportSystemError(systemId, line, -1,
                                  "an external DTD, entity or schema is not loaded");
    }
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

  CSAXDispatcherAdaptor* m_reader = nullptr;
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

}  // namespace xml_parser_frame

namespace {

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

std::string_view CSAXDispatcherAdaptor::elementName(const XMLCh* localname) {
  m_elementName.clear();
  kxparser_internal::xmltext::appendUtf8(localname, m_elementName);
  return m_elementName;
}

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

void CSAXDispatcherAdaptor::addHeaderEntry(std::string name, std::string value) {
  SearchData& data = *m_context.query->data;
  data.entries.push_back(FormEntry{std::move(name), std::move(value), true});
  ++data.entryCount;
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

namespace xml_parser_frame {

// What every parser of a session is given: the reader's handlers, the
// refusal of a document type, the bound on entities, the resolver.
struct ParserFrame {
  explicit ParserFrame(const std::string& schemaPath) : resolver(schemaPath) {
    security.setEntityExpansionLimit(kEntityExpansionLimit);
  }

  std::unique_ptr<xercesc::SAX2XMLReaderImpl> makeParser(CSAXDispatcherAdaptor& reader,
                                                         xercesc::MemoryManager& memory,
                                                         xercesc::XMLGrammarPool* grammars) {
    auto parser = std::make_unique<xercesc::SAX2XMLReaderImpl>(&memory, grammars);
    attach(*parser, &reader);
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

  // Gives parser's events to reader (none when null).
  void attach(xercesc::SAX2XMLReaderImpl& parser, CSAXDispatcherAdaptor* reader) {
    parser.setContentHandler(reader);
    parser.setErrorHandler(reader);
    resolver.setReader(reader);
  }

  DocumentTypeRefusal refusal;
  xercesc::SecurityManager security;
  InstalledSchemaOnly resolver;
};

// A parser kept for one way of parsing (schema and namespace): made with
// the first document parsed so, then lent to each reader in turn. Its
// scanner, validators and matchers are made once, not per document.
struct KeptParser {
  explicit KeptParser(const XmlParseSettings& settings) : frame(settings.schemaPath) {}

  ParserFrame frame;
  std::unique_ptr<xercesc::SAX2XMLReaderImpl> parser;
  // The schema location property's value, which the parser refers to.
  XString location;
};

// Lends a kept parser to a reader for one document.
class ParserLoan {
 public:
  ParserLoan(KeptParser& kept, CSAXDispatcherAdaptor& reader) : m_kept(kept) {
    m_kept.frame.attach(*m_kept.parser, &reader);
  }
  ~ParserLoan() { m_kept.frame.attach(*m_kept.parser, nullptr); }
  ParserLoan(const ParserLoan&) = delete;
  ParserLoan& operator=(const ParserLoan&) = delete;

 private:
  KeptParser& m_kept;
};

// The session's memory for the XML library: global new and delete (an
// allocation failure surfaces as std::bad_alloc), except that freed blocks
// are kept, up to a bound, for the next request of the same size class.
// The library makes and frees its reader buffers, names and
// identity-constraint matchers anew for every document and element; a
// session's later documents and elements reuse the earlier ones' blocks.
// Sizes are rounded up to a class (16-byte steps, then powers of two), so
// that names and texts of every length share a few lists found by index:
// after the first documents a parse asks the global heap for nothing.
class BlockKeeper : public xercesc::MemoryManager {
 public:
  BlockKeeper() = default;
  ~BlockKeeper() override {
    for (std::vector<void*>& blocks : m_kept) {
      for (void* block : blocks) ::operator delete(block);
    }
  }
  BlockKeeper(const BlockKeeper&) = delete;
  BlockKeeper& operator=(const BlockKeeper&) = delete;

  void* allocate(XMLSize_t size) override {
    const std::size_t sizeClass = classOf(size);
    if (sizeClass < kClassCount && !m_kept[sizeClass].empty()) {
      void* block = m_kept[sizeClass].back();
      m_kept[sizeClass].pop_back();
      m_keptBytes -= bytesOf(sizeClass);
      return static_cast<std::byte*>(block) + kHeader;
    }
    const std::size_t bytes = sizeClass < kClassCount ? bytesOf(sizeClass) : size;
    void* block = ::operator new(bytes + kHeader);
    *static_cast<std::size_t*>(block) = sizeClass;
    return static_cast<std::byte*>(block) + kHeader;
  }

  void deallocate(void* p) override {
    if (p == nullptr) return;
    void* block = static_cast<std::byte*>(p) - kHeader;
    const std::size_t sizeClass = *static_cast<const std::size_t*>(block);
    if (sizeClass < kClassCount && m_keptBytes + bytesOf(sizeClass) <= kMostKeptBytes) {
      m_kept[sizeClass].push_back(block);
      m_keptBytes += bytesOf(sizeClass);
      return;
    }
    ::operator delete(block);
  }

  xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }

 private:
  // Keeps the block's size class in front of it, with the alignment new
  // gives.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static constexpr std::size_t kMostKeptBytes = 4u << 20;
  // Classes of kStep bytes up to kFineBytes, then one per power of two up
  // to kLargestKeptBytes; a larger block is never kept.
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kFineBytes = 1024;
  static constexpr std::size_t kFineClasses = kFineBytes / kStep + 1;
  static constexpr std::size_t kLargestKeptBytes = 1u << 20;
  static constexpr std::size_t kClassCount =
      kFineClasses + std::bit_width(kLargestKeptBytes / kFineBytes) - 1;

  // The class of a request of size bytes; kClassCount and above: not kept.
  static std::size_t classOf(std::size_t size) {
    if (size <= kFineBytes) return (size + kStep - 1) / kStep;
    if (size > kLargestKeptBytes) return kClassCount;
    return kFineClasses - 1 + std::bit_width((size - 1) / kFineBytes);
  }
  // The bytes a block of sizeClass holds.
  static std::size_t bytesOf(std::size_t sizeClass) {
    if (sizeClass < kFineClasses) return sizeClass * kStep;
    return kFineBytes << (sizeClass - kFineClasses + 1);
  }

  std::array<std::vector<void*>, kClassCount> m_kept;
  std::size_t m_keptBytes = 0;
};

}  // namespace xml_parser_frame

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

using xml_parser_frame::KeptParser;
using xml_parser_frame::ParserFrame;
using xml_parser_frame::ParserLoan;

struct XmlParseSession::State {
  State() : use(&libraryErrors) {}
  ~State() {
    // The parsers, then the grammars they use, go before the library ends.
    parsers.clear();
    schemas.clear();
  }

  // The parser for settings, made on first use; null (and 436 reported)
  // when its schema did not load.
  KeptParser* parserFor(const XmlParseSettings& settings, CSAXDispatcherAdaptor& reader) {
    const std::string& key = keyOf(settings);
    if (auto found = parsers.find(key); found != parsers.end()) return found->second.get();
    auto kept = std::make_unique<KeptParser>(settings);
    xercesc::XMLGrammarPool* grammars = nullptr;
    const bool validate = !settings.schemaPath.empty();
    if (validate) {
      grammars = schemaPool(settings.schemaPath, reader, kept->frame);
      if (grammars == nullptr) return nullptr;
    }
    kept->parser = kept->frame.makeParser(reader, memory, grammars);
    if (validate) {
      if (settings.schemaNamespace.empty()) {
        kept->location = fromUtf8(settings.schemaPath);
        kept->parser->setProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                                  kept->location.data());
      } else {
        kept->location = fromUtf8(settings.schemaNamespace + " " + settings.schemaPath);
        kept->parser->setProperty(xercesc::XMLUni::fgXercesSchemaExternalSchemaLocation,
                                  kept->location.data());
      }
    }
    return parsers.emplace(key, std::move(kept)).first->second.get();
  }

  // Forgets the parser for settings: one that a parse left by an exception
  // is not trusted with another document.
  void dropParser(const XmlParseSettings& settings) {
    parsers.erase(keyOf(settings));
  }

  // The parsers' key of settings, made in a buffer kept for the next one.
  const std::string& keyOf(const XmlParseSettings& settings) {
    parserKey.assign(settings.schemaPath).append(1, '\n').append(settings.schemaNamespace);
    return parserKey;
  }

  // The system identifier (UTF-16) of documents named name: converted
  // again only when the name changes.
  const XString& systemIdOf(const std::string& name) {
    if (name != documentName) {
      documentName = name;
      documentSystemId = fromUtf8(name);
    }
    return documentSystemId;
  }

  bool holdsSchema(const std::string& path) const {
    const auto found = schemas.find(path);
    return found != schemas.end() && found->second != nullptr;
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
  xml_parser_frame::BlockKeeper memory;
  std::map<std::string, std::unique_ptr<xercesc::XMLGrammarPool>> schemas;
  std::map<std::string, std::unique_ptr<KeptParser>> parsers;
  std::string parserKey;
  std::string documentName;
  XString documentSystemId;
};

XmlParseSession::XmlParseSession() : m_state(std::make_unique<State>()) {}

XmlParseSession::~XmlParseSession() = default;

bool XmlParseSession::parse(CSAXDispatcherAdaptor& reader, std::string_view document,
                            const std::string& name, const XmlParseSettings& settings) {
  State& state = *m_state;
  // A schema the session holds is not looked for again: its file is read
  // once.
  if (!settings.schemaPath.empty() && !state.holdsSchema(settings.schemaPath) &&
      !std::filesystem::is_regular_file(settings.schemaPath)) {
    reader.reportSystemError(settings.schemaPath, 0, 0, "the schema file is not installed");
    return false;
  }
  if (!state.use.ready()) {
    reader.reportSystemError(lastMessage(state.libraryErrors), -1, -1, "");
    return false;
  }
  bool thrown = true;
  try {
    KeptParser* kept = state.parserFor(settings, reader);
    if (kept == nullptr) return false;
    ParserLoan loan(*kept, reader);
    const XString& systemId = state.systemIdOf(name);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()),
                                      document.size(), systemId.c_str(), false, &state.memory);
    kept->parser->parse(source);
    thrown = false;
  } catch (const xml_parser_frame::DocumentTypeRefused&) {
    reader.reportSystemError(name, 0, 0, "a document type declaration is not accepted");
  } catch (const kxparser_internal::kx_XMLPanic&) {
    reader.reportSystemError(lastMessage(state.libraryErrors), -1, -1, "");
  } catch (const xercesc::XMLException& e) {
    reader.reportSystemError(name, static_cast<int>(e.getSrcLine()), -1, toUtf8(e.getMessage()));
  } catch (const xercesc::SAXException& e) {
    reader.reportSystemError(name, -1, -1, toUtf8(e.getMessage()));
  }
  if (thrown) state.dropParser(settings);
  return !reader.failed();
}

bool runXmlParse(CSAXDispatcherAdaptor& reader, std::string_view document, const std::string& name,
                 const XmlParseSettings& settings, XmlParseSession* session) {
  if (session != nullptr) return session->parse(reader, document, name, settings);
  XmlParseSession own;
  return own.parse(reader, document, name, settings);
}

void finishHeaderedParse(CSAXDispatcherAdaptor& reader, XmlReaderContext& context) {
  if (reader.droppedValues > 0) {
    reportSearchMessage(573, __LINE__, __FILE__, reader.droppedValues,
                        context.query->search->dataFileName);
  }
}

}  // namespace korvex
