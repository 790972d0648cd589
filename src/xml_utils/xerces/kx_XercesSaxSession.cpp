#include "xml_utils/xerces/kx_XercesSaxSession.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include "platform/regular_file.h"
#include "xml_utils/kx_XMLText.h"
#include "xml_utils/xerces/kx_XMLErrorReporter.h"
#include "xml_utils/xerces/kx_XMLLibrary.h"
#include "xml_utils/xerces/kx_XercesSchemaSource.h"

namespace kxparser_internal {

using xmltext::fromUtf8;
using xmltext::toUtf8;
using xmltext::XString;

// The parser frame: its types are members of the session, so they have
// linkage (a batched build warns of a member of an unnamed type).
namespace xml_parser_frame {

// Bounds the expansion of entities an internal subset declares.
constexpr XMLSize_t kEntityExpansionLimit = 100000;

// Hands the library's events to the handler of the document being parsed.
class HandlerBridge : public xercesc::DefaultHandler, public kx_XmlPosition {
 public:
  void setTarget(kx_XmlSaxHandler* target) {
    if (m_target != nullptr) m_target->setPosition(nullptr);
    m_target = target;
    m_locator = nullptr;
  }

  void setDocumentLocator(const xercesc::Locator* locator) override {
    m_locator = locator;
    if (m_target != nullptr) m_target->setPosition(this);
  }
  void startDocument() override { m_target->startDocument(); }
  void endDocument() override { m_target->endDocument(); }
  void startElement(const XMLCh*, const XMLCh* localname, const XMLCh*,
                    const xercesc::Attributes& attrs) override {
    const AttributesView view(attrs);
    m_target->startElement(localname, view);
  }
  void endElement(const XMLCh*, const XMLCh* localname, const XMLCh*) override {
    m_target->endElement(localname);
  }
  void characters(const XMLCh* chars, XMLSize_t length) override {
    m_target->characters(chars, length);
  }
  void error(const xercesc::SAXParseException& exc) override { reportParseError(exc); }
  void fatalError(const xercesc::SAXParseException& exc) override { reportParseError(exc); }
  void warning(const xercesc::SAXParseException&) override {}

  int line() const override {
    return m_locator != nullptr ? static_cast<int>(m_locator->getLineNumber()) : 0;
  }
  int column() const override {
    return m_locator != nullptr ? static_cast<int>(m_locator->getColumnNumber()) : 0;
  }

 private:
  class AttributesView : public kx_XmlAttributes {
   public:
    explicit AttributesView(const xercesc::Attributes& attributes) : m_attributes(attributes) {}
    const char16_t* value(const char16_t* name) const override {
      return m_attributes.getValue(name);
    }
    std::size_t count() const override { return m_attributes.getLength(); }
    const char16_t* localName(std::size_t index) const override {
      return m_attributes.getLocalName(index);
    }
    const char16_t* value(std::size_t index) const override { return m_attributes.getValue(index); }

   private:
    const xercesc::Attributes& m_attributes;
  };

  void reportParseError(const xercesc::SAXParseException& exc) {
    // The first error ends the reading; later ones of the same parse (the
    // parser goes on after a validation error) add nothing.
    if (m_target->failed()) return;
    m_target->parseError(toUtf8(exc.getSystemId()), static_cast<int>(exc.getLineNumber()),
                         static_cast<int>(exc.getColumnNumber()), toUtf8(exc.getMessage()));
  }

  kx_XmlSaxHandler* m_target = nullptr;
  const xercesc::Locator* m_locator = nullptr;
};

// Lets through only the schema the reader installed and the schemas it
// includes or imports; everything else the document names (DTD, external
// entity, schema hint) is refused as a parse error and replaced by a blank.
class InstalledSchemaOnly : public xercesc::XMLEntityResolver {
 public:
  explicit InstalledSchemaOnly(std::string schemaPath) : m_schemaPath(std::move(schemaPath)) {}

  // The handler of the document being parsed, which hears of each refusal.
  void setHandler(kx_XmlSaxHandler* handler) { m_handler = handler; }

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
        if (!m_schemaPath.empty()) {
          return schemaThroughTheDoor(*resource, [&](const std::string& text) {
            if (m_handler != nullptr) m_handler->parseError(systemId, lineOf(resource), -1, text);
          });
        }
        break;
      default:
        break;
    }
    const int line = lineOf(resource);
    if (m_handler != nullptr) {
      m_handler->parseError(systemId, line, -1, "an external DTD, entity or schema is not loaded");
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

  kx_XmlSaxHandler* m_handler = nullptr;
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

// What every parser of a session is given: the handler's bridge, the
// refusal of a document type, the bound on entities, the resolver.
struct ParserFrame {
  explicit ParserFrame(const std::string& schemaPath) : resolver(schemaPath) {
    security.setEntityExpansionLimit(kEntityExpansionLimit);
  }

  std::unique_ptr<xercesc::SAX2XMLReaderImpl> makeParser(kx_XmlSaxHandler& handler,
                                                         xercesc::MemoryManager& memory,
                                                         xercesc::XMLGrammarPool* grammars) {
    auto parser = std::make_unique<xercesc::SAX2XMLReaderImpl>(&memory, grammars);
    attach(*parser, &handler);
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

  // Gives parser's events to handler (none when null).
  void attach(xercesc::SAX2XMLReaderImpl& parser, kx_XmlSaxHandler* handler) {
    bridge.setTarget(handler);
    parser.setContentHandler(handler != nullptr ? &bridge : nullptr);
    parser.setErrorHandler(handler != nullptr ? &bridge : nullptr);
    resolver.setHandler(handler);
  }

  HandlerBridge bridge;
  DocumentTypeRefusal refusal;
  xercesc::SecurityManager security;
  InstalledSchemaOnly resolver;
};

// A parser kept for one way of parsing (schema and namespace): made with
// the first document parsed so, then lent to each handler in turn. Its
// scanner, validators and matchers are made once, not per document.
struct KeptParser {
  explicit KeptParser(const kx_XmlSaxSettings& settings) : frame(settings.schemaPath) {}

  ParserFrame frame;
  std::unique_ptr<xercesc::SAX2XMLReaderImpl> parser;
  // The schema location property's value, which the parser refers to.
  XString location;
};

// Lends a kept parser to a handler for one document.
class ParserLoan {
 public:
  ParserLoan(KeptParser& kept, kx_XmlSaxHandler& handler) : m_kept(kept) {
    m_kept.frame.attach(*m_kept.parser, &handler);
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

namespace {

using xml_parser_frame::KeptParser;
using xml_parser_frame::ParserFrame;
using xml_parser_frame::ParserLoan;

class XercesSaxSession : public kx_XmlSaxSession {
 public:
  explicit XercesSaxSession(kx_XmlMessageSink* sink) : m_use(sink) {}
  ~XercesSaxSession() override {
    // The parsers, then the grammars they use, go before the library ends.
    m_parsers.clear();
    m_schemas.clear();
  }

  kx_XmlSaxOutcome parse(kx_XmlSaxHandler& handler, std::string_view document,
                         const std::string& name, const kx_XmlSaxSettings& settings) override;

 private:
  KeptParser* parserFor(const kx_XmlSaxSettings& settings, kx_XmlSaxHandler& handler);
  xercesc::XMLGrammarPool* schemaPool(const std::string& path, kx_XmlSaxHandler& handler,
                                      ParserFrame& frame);

  // Forgets the parser for settings: one that a parse left by an exception
  // is not trusted with another document.
  void dropParser(const kx_XmlSaxSettings& settings) { m_parsers.erase(keyOf(settings)); }

  // The parsers' key of settings, made in a buffer kept for the next one.
  const std::string& keyOf(const kx_XmlSaxSettings& settings) {
    m_parserKey.assign(settings.schemaPath).append(1, '\n').append(settings.schemaNamespace);
    return m_parserKey;
  }

  // The system identifier (UTF-16) of documents named name: converted
  // again only when the name changes.
  const XString& systemIdOf(const std::string& name) {
    if (name != m_documentName) {
      m_documentName = name;
      m_documentSystemId = fromUtf8(name);
    }
    return m_documentSystemId;
  }

  bool holdsSchema(const std::string& path) const {
    const auto found = m_schemas.find(path);
    return found != m_schemas.end() && found->second != nullptr;
  }

  kx_XmlLibraryUse m_use;
  xml_parser_frame::BlockKeeper m_memory;
  std::map<std::string, std::unique_ptr<xercesc::XMLGrammarPool>> m_schemas;
  std::map<std::string, std::unique_ptr<KeptParser>> m_parsers;
  std::string m_parserKey;
  std::string m_documentName;
  XString m_documentSystemId;
};

// The parser for settings, made on first use; null (and the error reported)
// when its schema did not load.
KeptParser* XercesSaxSession::parserFor(const kx_XmlSaxSettings& settings,
                                        kx_XmlSaxHandler& handler) {
  const std::string& key = keyOf(settings);
  if (auto found = m_parsers.find(key); found != m_parsers.end()) return found->second.get();
  auto kept = std::make_unique<KeptParser>(settings);
  xercesc::XMLGrammarPool* grammars = nullptr;
  const bool validate = !settings.schemaPath.empty();
  if (validate) {
    grammars = schemaPool(settings.schemaPath, handler, kept->frame);
    if (grammars == nullptr) return nullptr;
  }
  kept->parser = kept->frame.makeParser(handler, m_memory, grammars);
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
  return m_parsers.emplace(key, std::move(kept)).first->second.get();
}

// The pool holding the installed schema at path, loaded by the first parse
// that needs it and locked then: a document adds nothing to it. Null (and
// the error reported) when the schema did not load.
xercesc::XMLGrammarPool* XercesSaxSession::schemaPool(const std::string& path,
                                                      kx_XmlSaxHandler& handler,
                                                      ParserFrame& frame) {
  std::unique_ptr<xercesc::XMLGrammarPool>& pool = m_schemas[path];
  if (pool != nullptr) return pool.get();
  auto loaded = std::make_unique<xercesc::XMLGrammarPoolImpl>(&m_memory);
  {
    // Read through the file door, never by the library by name; the
    // system id is the file's full path, so that what the schema includes
    // beside it is found.
    korvex::platform::RegularFileInput in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in.is_open()) bytes << in.rdbuf();
    if (!in.is_open() || in.bad()) {
      handler.parseError(path, 0, 0,
                         "cannot read the schema: " +
                             korvex::platform::openFailureReason(in.is_open() ? EIO : in.error()));
      m_schemas.erase(path);
      return nullptr;
    }
    const std::string text = std::move(bytes).str();
    const XString schema = fromUtf8(std::filesystem::absolute(path).lexically_normal().string());
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(),
                                      schema.c_str(), false, &m_memory);
    auto loader = frame.makeParser(handler, m_memory, loaded.get());
    frame.resolver.loadingInstalledSchema = true;
    loader->loadGrammar(source, xercesc::Grammar::SchemaGrammarType, true);
    frame.resolver.loadingInstalledSchema = false;
    frame.attach(*loader, nullptr);
  }
  if (handler.failed()) {
    m_schemas.erase(path);
    return nullptr;
  }
  // Locked only once no parser of it is left: a lock changes the pool's
  // string table under any parser made before.
  loaded->lockPool();
  pool = std::move(loaded);
  return pool.get();
}

kx_XmlSaxOutcome XercesSaxSession::parse(kx_XmlSaxHandler& handler, std::string_view document,
                                         const std::string& name,
                                         const kx_XmlSaxSettings& settings) {
  // A schema the session holds is not looked for again: its file is read
  // once.
  if (!settings.schemaPath.empty() && !holdsSchema(settings.schemaPath) &&
      !std::filesystem::is_regular_file(settings.schemaPath)) {
    handler.parseError(settings.schemaPath, 0, 0, "the schema file is not installed");
    return kx_XmlSaxOutcome::kParsed;
  }
  if (!m_use.ready()) return kx_XmlSaxOutcome::kLibraryFailure;
  bool thrown = true;
  try {
    KeptParser* kept = parserFor(settings, handler);
    if (kept == nullptr) return kx_XmlSaxOutcome::kParsed;
    ParserLoan loan(*kept, handler);
    const XString& systemId = systemIdOf(name);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()),
                                      document.size(), systemId.c_str(), false, &m_memory);
    kept->parser->parse(source);
    thrown = false;
  } catch (const xml_parser_frame::DocumentTypeRefused&) {
    handler.parseError(name, 0, 0, "a document type declaration is not accepted");
  } catch (const kx_XMLPanic&) {
    dropParser(settings);
    return kx_XmlSaxOutcome::kLibraryFailure;
  } catch (const xercesc::XMLException& e) {
    handler.parseError(name, static_cast<int>(e.getSrcLine()), -1, toUtf8(e.getMessage()));
  } catch (const xercesc::SAXException& e) {
    handler.parseError(name, -1, -1, toUtf8(e.getMessage()));
  }
  if (thrown) dropParser(settings);
  return kx_XmlSaxOutcome::kParsed;
}

}  // namespace

std::unique_ptr<kx_XmlSaxSession> makeXercesSaxSession(kx_XmlMessageSink* sink) {
  return std::make_unique<XercesSaxSession>(sink);
}

}  // namespace kxparser_internal
