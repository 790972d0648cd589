// Construction, parsing and reading of documents; building and output are
// in kx_XercesDocumentWriting.cpp.
#include "xml_utils/xerces/kx_XercesDocument.h"

#include <functional>
#include <new>
#include <sstream>
#include <vector>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"
#include "xml_utils/xerces/kx_XMLErrorReporter.h"
#include "xml_utils/xerces/kx_XMLLibrary.h"
#include "xml_utils/xerces/kx_XMLMemHandler.h"
#include "xml_utils/xerces/kx_XercesSchemaSource.h"

namespace kxparser_internal {

using namespace xercesc;

namespace {

constexpr XMLSize_t kTranscoderBlockSize = 16384;
// Bounds entity expansion ("billion laughs"). Documents cannot declare
// entities since a document type declaration is refused outright; this is
// the second guard should that ever change.
constexpr XMLSize_t kEntityExpansionLimit = 100000;

// A DOM parser that refuses any document type declaration as a fatal error
// ("invalid document structure") as soon as it meets one, before reading its
// declarations. None of the system's XML files has one, and refusing it is
// what stops entity bombs: an expansion count does not bound the text a few
// large entities make.
class DoctypeRefusingParser : public XercesDOMParser {
 public:
  explicit DoctypeRefusingParser(MemoryManager* memoryManager)
      : XercesDOMParser(nullptr, memoryManager, nullptr) {
    getScanner()->setDisallowDTD(true);
  }
};

const DOMElement* asElement(const kx_XMLElement& handle) {
  return static_cast<const DOMElement*>(handle.node());
}

kx_XMLElement handleOf(const DOMNode* node) {
  if (node == nullptr || node->getNodeType() != DOMNode::ELEMENT_NODE) return kx_XMLElement();
  return kx_XMLElement(const_cast<DOMElement*>(static_cast<const DOMElement*>(node)));
}

bool nameMatches(const DOMNode* node, const xmltext::XString& name) {
  return name.empty() || XMLString::equals(node->getNodeName(), name.c_str());
}

bool isSchema(XMLResourceIdentifier::ResourceIdentifierType type) {
  return type == XMLResourceIdentifier::SchemaGrammar ||
         type == XMLResourceIdentifier::SchemaImport ||
         type == XMLResourceIdentifier::SchemaInclude ||
         type == XMLResourceIdentifier::SchemaRedefine;
}

// Reads the schemas an installed document is checked against through the
// file door; everything else as the library would.
class InstalledSchemaResolver : public XMLEntityResolver {
 public:
  explicit InstalledSchemaResolver(kx_XMLErrorReporter& reporter) : m_reporter(reporter) {}
  InputSource* resolveEntity(XMLResourceIdentifier* resource) override {
    if (!isSchema(resource->getResourceIdentifierType())) return nullptr;
    return schemaThroughTheDoor(
        *resource, [this](const std::string& text) { m_reporter.report(text.c_str()); });
  }

 private:
  kx_XMLErrorReporter& m_reporter;
};

// Refuses to fetch anything a document from outside names as an external
// entity, a DTD or a schema: it gets an empty replacement and the parse fails
// with a message naming it. Only the schemas the caller gave (and what they
// include or import) are loaded, so a schema hint in the document can
// neither reach another server nor read a local file.
class ExternalEntityBlocker : public XMLEntityResolver {
 public:
  // trustedSchemas: namespace / location pairs separated by blanks, or null.
  ExternalEntityBlocker(kx_XMLErrorReporter& reporter, const char* trustedSchemas)
      : m_reporter(reporter) {
    std::istringstream pairs(trustedSchemas != nullptr ? trustedSchemas : "");
    std::string name;
    std::string location;
    while (pairs >> name >> location) m_trustedSchemas.push_back(location);
  }

  InputSource* resolveEntity(XMLResourceIdentifier* resource) override {
    const std::string systemId = xmltext::toUtf8(resource->getSystemId());
    switch (resource->getResourceIdentifierType()) {
      case XMLResourceIdentifier::SchemaGrammar:
        for (const std::string& trusted : m_trustedSchemas) {
          if (systemId == trusted) return schemaThroughTheDoor(*resource, reportTo());
        }
        break;
      case XMLResourceIdentifier::SchemaImport:
      case XMLResourceIdentifier::SchemaInclude:
      case XMLResourceIdentifier::SchemaRedefine:
        // Named by a schema that was itself let through.
        return schemaThroughTheDoor(*resource, reportTo());
      default:
        break;
    }
    const std::string text = "external entity, DTD or schema '" + systemId +
                             "' is not loaded for a document from outside";
    m_reporter.report(text.c_str());
    // One blank rather than no bytes at all: the library leaks its
    // declaration of an external subset whose input is empty.
    static const XMLByte kBlank[1] = {' '};
    return new MemBufInputSource(kBlank, 1, resource->getSystemId(), false);
  }

 private:
  std::function<void(const std::string&)> reportTo() {
    return [this](const std::string& text) { m_reporter.report(text.c_str()); };
  }

  kx_XMLErrorReporter& m_reporter;
  std::vector<std::string> m_trustedSchemas;
};

}  // namespace

kx_XercesDocument::kx_XercesDocument(kx_XmlMessageSink* sink, bool validate,
                                     bool createSchemaInfo)
    : m_memoryManager(std::make_unique<kx_XMLMemHandler>()),
      m_reporter(std::make_unique<kx_XMLErrorReporter>(sink)),
      m_sink(sink),
      m_libraryUse(sink),
      m_validate(validate),
      m_createSchemaInfo(createSchemaInfo) {}

kx_XercesDocument::~kx_XercesDocument() {
  delete m_parser;
  m_parser = nullptr;
  releaseDocument();
  delete m_transcoder;
  m_transcoder = nullptr;
  m_entityBlocker.reset();
  m_securityManager.reset();
}

bool kx_XercesDocument::isOk() const {
  if (m_reporter->errorSeen()) return false;
  return m_sink == nullptr || m_sink->isOk();
}

void kx_XercesDocument::releaseDocument() {
  if (m_document != nullptr) m_document->release();
  m_document = nullptr;
}

DOMDocument* kx_XercesDocument::parsedDocument() const {
  return m_parser != nullptr ? m_parser->getDocument() : nullptr;
}

DOMDocument* kx_XercesDocument::currentDocument() const {
  return m_document != nullptr ? m_document : parsedDocument();
}

void kx_XercesDocument::makeParser(bool validate, bool fromOutside, const char* trustedSchemas) {
  delete m_parser;
  m_parser = nullptr;
  m_parser = new DoctypeRefusingParser(m_memoryManager.get());
  m_parser->setErrorHandler(m_reporter.get());
  m_parser->setLoadExternalDTD(false);
  m_parser->setDoNamespaces(validate);
  m_parser->setDoSchema(validate);
  m_parser->setValidationSchemaFullChecking(validate);
  m_parser->setValidationScheme(validate ? XercesDOMParser::Val_Always
                                         : XercesDOMParser::Val_Never);
  if (m_securityManager == nullptr) {
    m_securityManager = std::make_unique<SecurityManager>();
    m_securityManager->setEntityExpansionLimit(kEntityExpansionLimit);
  }
  m_parser->setSecurityManager(m_securityManager.get());
  if (fromOutside) {
    m_entityBlocker = std::make_unique<ExternalEntityBlocker>(*m_reporter, trustedSchemas);
  } else {
    m_entityBlocker = std::make_unique<InstalledSchemaResolver>(*m_reporter);
  }
  m_parser->setXMLEntityResolver(m_entityBlocker.get());
}

bool kx_XercesDocument::parse(const void* inputSource) {
  m_reporter->resetErrors();
  try {
    m_parser->parse(*static_cast<const InputSource*>(inputSource));
    if (DOMDocument* document = m_parser->getDocument()) {
      if (const XMLCh* encoding = document->getInputEncoding(); encoding != nullptr && *encoding) {
        m_encoding = xmltext::toUtf8(encoding);
      }
    }
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const DOMException& e) {
    XMLCh message[2048];
    DOMImplementation::loadDOMExceptionMsg(e.code, message, 2047);
    m_reporter->report(xmltext::toUtf8(message).c_str());
  } catch (const std::bad_alloc& e) {
    addMessage(kXmlOutOfMemory, e.what());
  } catch (const kx_XMLPanic&) {
    // Already reported by the panic handler.
  } catch (...) {
    m_reporter->report("unknown error");
  }
  return isOk();
}

bool kx_XercesDocument::loadFile(const char* path, const char* schemaLocation,
                                 std::string_view bytes) {
  try {
    makeParser(m_validate, false);
    m_parser->setExternalSchemaLocation(schemaLocation);
    m_parser->setCreateSchemaInfo(m_createSchemaInfo);
    // The bytes the caller read through the door it checked the file by: the
    // library never opens the document by name, where a file swapped in
    // meanwhile (a FIFO) would stop it. The system id is the file's full
    // path, as the library's own file source makes it, so that the schemas
    // the document names beside it are found.
    xmltext::XString systemId = xmltext::fromUtf8(path);
    if (XMLPlatformUtils::isRelative(systemId.c_str(), m_memoryManager.get())) {
      XMLCh* full = XMLPlatformUtils::getFullPath(systemId.c_str(), m_memoryManager.get());
      if (full != nullptr) {
        systemId = full;
        m_memoryManager->deallocate(full);
      }
    }
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                             systemId.c_str(), false, m_memoryManager.get());
    return parse(&source);
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    addMessage(kXmlOutOfMemory, e.what());
  }
  return isOk();
}

bool kx_XercesDocument::loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
                              unsigned length) {
  try {
    makeParser(true, true, schemaLocation);
    m_parser->setExternalSchemaLocation(schemaLocation);
    const xmltext::XString systemId = xmltext::fromUtf8(bufferId);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), length, systemId.c_str(),
                             false, m_memoryManager.get());
    return parse(&source);
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    addMessage(kXmlOutOfMemory, e.what());
  }
  return isOk();
}

kx_XMLElement kx_XercesDocument::getRootElement() {
  if (const DOMDocument* document = parsedDocument()) {
    for (const DOMNode* node = document->getFirstChild(); node != nullptr;
         node = node->getNextSibling()) {
      if (node->getNodeType() == DOMNode::ELEMENT_NODE) return handleOf(node);
    }
  }
  addMessage(kXmlNoRootElement);
  return kx_XMLElement();
}

const DOMNode* kx_XercesDocument::findChildElement(const kx_XMLElement& parent, const char* name,
                                              int index) {
  if (parent.isNull() || index < 0) return nullptr;
  const xmltext::XString wanted = xmltext::fromUtf8(name);
  for (const DOMNode* node = asElement(parent)->getFirstChild(); node != nullptr;
       node = node->getNextSibling()) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE || !nameMatches(node, wanted)) continue;
    if (index-- == 0) return node;
  }
  return nullptr;
}

kx_XMLElement kx_XercesDocument::getChildElement(const kx_XMLElement& parent, const char* name,
                                            int index) {
  if (parent.isNull()) return kx_XMLElement();
  const DOMNode* found = findChildElement(parent, name, index);
  if (found == nullptr) {
    addMessage(kXmlElementNotFound, name != nullptr ? name : "");
  }
  return handleOf(found);
}

bool kx_XercesDocument::hasChildElement(const kx_XMLElement& parent, const char* name, int index) {
  return findChildElement(parent, name, index) != nullptr;
}

int kx_XercesDocument::countChildElements(const kx_XMLElement& parent, const char* name) {
  if (parent.isNull()) return -1;
  const xmltext::XString wanted = xmltext::fromUtf8(name);
  int count = 0;
  for (const DOMNode* node = asElement(parent)->getFirstChild(); node != nullptr;
       node = node->getNextSibling()) {
    if (node->getNodeType() == DOMNode::ELEMENT_NODE && nameMatches(node, wanted)) ++count;
  }
  return count;
}

kx_XMLChildList kx_XercesDocument::getChildList(const kx_XMLElement& parent, const char* name) {
  kx_XMLChildList list;
  list.name = name != nullptr ? name : "";
  if (parent.isNull()) return list;
  const DOMNodeList* nodes = asElement(parent)->getChildNodes();
  list.nodes = nodes;
  for (const DOMNode* node = asElement(parent)->getFirstChild(); node != nullptr;
       node = node->getNextSibling()) {
    list.children.push_back(node);
  }
  list.length = static_cast<int>(list.children.size());
  return list;
}

namespace {

const DOMNode* childAt(const kx_XMLChildList& list, int position) {
  if (position < 0 || position >= static_cast<int>(list.children.size())) return nullptr;
  return static_cast<const DOMNode*>(list.children[static_cast<std::size_t>(position)]);
}

bool passesFilter(const kx_XMLChildList& list, const xmltext::XString& wanted, int position) {
  const DOMNode* node = childAt(list, position);
  return node != nullptr && node->getNodeType() == DOMNode::ELEMENT_NODE &&
         nameMatches(node, wanted);
}

}  // namespace

int kx_XercesDocument::listFirst(const kx_XMLChildList& list) {
  if (list.nodes == nullptr) return 0;
  int position = -1;
  listNext(list, position);
  return position;
}

void kx_XercesDocument::listNext(const kx_XMLChildList& list, int& position) {
  if (list.nodes == nullptr) return;
  const xmltext::XString wanted = xmltext::fromUtf8(list.name);
  do {
    ++position;
  } while (position < list.length && !passesFilter(list, wanted, position));
  if (position > list.length) position = list.length;
}

bool kx_XercesDocument::listAtEnd(const kx_XMLChildList& list, int position) {
  return list.nodes == nullptr || position >= list.length;
}

kx_XMLElement kx_XercesDocument::listItem(const kx_XMLChildList& list, int position) {
  if (list.nodes == nullptr || position < 0) return kx_XMLElement();
  return handleOf(childAt(list, position));
}

std::string kx_XercesDocument::getElementName(const kx_XMLElement& element) {
  if (element.isNull()) return std::string();
  return xmltext::toUtf8(asElement(element)->getTagName());
}

std::vector<std::string> kx_XercesDocument::getAttributeNames(const kx_XMLElement& element) {
  std::vector<std::string> names;
  if (element.isNull()) return names;
  const DOMNamedNodeMap* attributes = asElement(element)->getAttributes();
  if (attributes == nullptr) return names;
  for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
    names.push_back(xmltext::toUtf8(attributes->item(i)->getNodeName()));
  }
  return names;
}

XMLTranscoder* kx_XercesDocument::transcoder() {
  if (!m_transcoderTried) {
    m_transcoderTried = true;
    XMLTransService::Codes result = XMLTransService::Ok;
    m_transcoder = XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
        m_encoding.c_str(), result, kTranscoderBlockSize, m_memoryManager.get());
    m_transcoderResult = static_cast<int>(result);
    if (result != XMLTransService::Ok) {
      delete m_transcoder;
      m_transcoder = nullptr;
    }
  }
  return m_transcoder;
}

std::string kx_XercesDocument::toDocumentEncoding(const XMLCh* text) {
  XMLTranscoder* converter = transcoder();
  if (converter == nullptr || text == nullptr) return xmltext::toUtf8(text);
  // Characters the encoding cannot hold become its replacement character
  // rather than failing the whole value.
  std::string out;
  const XMLSize_t length = XMLString::stringLen(text);
  XMLByte buffer[4096];
  XMLSize_t done = 0;
  while (done < length) {
    XMLSize_t eaten = 0;
    const XMLSize_t produced = converter->transcodeTo(
        text + done, length - done, buffer, sizeof buffer, eaten, XMLTranscoder::UnRep_RepChar);
    out.append(reinterpret_cast<const char*>(buffer), produced);
    if (eaten == 0) break;
    done += eaten;
  }
  return out;
}

bool kx_XercesDocument::readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
                                 bool required) {
  if (!element.isNull() && name != nullptr) {
    const xmltext::XString wanted = xmltext::fromUtf8(name);
    const DOMElement* node = asElement(element);
    if (const DOMAttr* attribute = node->getAttributeNode(wanted.c_str())) {
      out = toDocumentEncoding(attribute->getValue());
      return true;
    }
    for (const DOMNode* child = node->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
      if (child->getNodeType() == DOMNode::ELEMENT_NODE &&
          XMLString::equals(child->getNodeName(), wanted.c_str())) {
        out = toDocumentEncoding(child->getTextContent());
        return true;
      }
    }
  }
  if (required) {
    addMessage(kXmlRequiredFieldMissing, name != nullptr ? name : "");
  }
  return false;
}

std::string kx_XercesDocument::getText(const kx_XMLElement& element) {
  if (element.isNull()) return std::string();
  return xmltext::toUtf8(asElement(element)->getTextContent());
}

}  // namespace kxparser_internal
