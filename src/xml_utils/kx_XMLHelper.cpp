// Construction, parsing and reading of kx_XMLHelper; building and output are
// in kx_XMLHelperWriting.cpp.
#include "xml_utils/kx_XMLHelper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <sstream>
#include <vector>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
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

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "xml_utils/kx_XMLErrorReporter.h"
#include "xml_utils/kx_XMLLibrary.h"
#include "xml_utils/kx_XMLMemHandler.h"
#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"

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

// "%d": leading blanks and a sign allowed, text after the number ignored. A
// number that does not fit an int is not read.
bool scanInt(const std::string& text, int& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool scanDouble(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double parsed = std::strtod(start, &end);
  if (end == start) return false;
  value = parsed;
  return true;
}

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
          if (systemId == trusted) return nullptr;
        }
        break;
      case XMLResourceIdentifier::SchemaImport:
      case XMLResourceIdentifier::SchemaInclude:
      case XMLResourceIdentifier::SchemaRedefine:
        // Named by a schema that was itself let through.
        return nullptr;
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
  kx_XMLErrorReporter& m_reporter;
  std::vector<std::string> m_trustedSchemas;
};

}  // namespace

kx_XMLHelper::kx_XMLHelper(tessolin::kx_errs* errs, bool validate, bool createSchemaInfo)
    : m_memoryManager(std::make_unique<kx_XMLMemHandler>()),
      m_reporter(std::make_unique<kx_XMLErrorReporter>(errs)),
      m_errs(errs),
      m_validate(validate),
      m_createSchemaInfo(createSchemaInfo) {
  tessolin::kx_parsermutexGuard guard(kx_XMLLibrary::mutex());
  kx_XMLLibrary::instance().registerUser(errs);
}

kx_XMLHelper::~kx_XMLHelper() {
  m_saxWriter.close();
  delete m_parser;
  m_parser = nullptr;
  releaseDocument();
  delete m_transcoder;
  m_transcoder = nullptr;
  m_entityBlocker.reset();
  m_securityManager.reset();
  tessolin::kx_parsermutexGuard guard(kx_XMLLibrary::mutex());
  kx_XMLLibrary::instance().unregisterUser(m_errs);
}

bool kx_XMLHelper::isOk() const {
  if (m_reporter->errorSeen()) return false;
  return m_errs == nullptr || m_errs->isOk();
}

void kx_XMLHelper::releaseDocument() {
  if (m_document != nullptr) m_document->release();
  m_document = nullptr;
}

DOMDocument* kx_XMLHelper::parsedDocument() const {
  return m_parser != nullptr ? m_parser->getDocument() : nullptr;
}

DOMDocument* kx_XMLHelper::currentDocument() const {
  return m_document != nullptr ? m_document : parsedDocument();
}

void kx_XMLHelper::makeParser(bool validate, bool fromOutside, const char* trustedSchemas) {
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
    m_parser->setXMLEntityResolver(m_entityBlocker.get());
  }
}

bool kx_XMLHelper::parse(const void* inputSource) {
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
    if (m_errs != nullptr) m_errs->addMessage(kXmlOutOfMemory, e.what());
  } catch (const kx_XMLPanic&) {
    // Already reported by the panic handler.
  } catch (...) {
    m_reporter->report("unknown error");
  }
  return isOk();
}

bool kx_XMLHelper::loadFile(const char* path, const char* schemaLocation) {
  try {
    makeParser(m_validate, false);
    m_parser->setExternalSchemaLocation(schemaLocation);
    m_parser->setCreateSchemaInfo(m_createSchemaInfo);
    const xmltext::XString systemId = xmltext::fromUtf8(path);
    LocalFileInputSource source(systemId.c_str(), m_memoryManager.get());
    return parse(&source);
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    if (m_errs != nullptr) m_errs->addMessage(kXmlOutOfMemory, e.what());
  }
  return isOk();
}

bool kx_XMLHelper::loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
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
    if (m_errs != nullptr) m_errs->addMessage(kXmlOutOfMemory, e.what());
  }
  return isOk();
}

kx_XMLElement kx_XMLHelper::getRootElement() {
  if (const DOMDocument* document = parsedDocument()) {
    for (const DOMNode* node = document->getFirstChild(); node != nullptr;
         node = node->getNextSibling()) {
      if (node->getNodeType() == DOMNode::ELEMENT_NODE) return handleOf(node);
    }
  }
  if (m_errs != nullptr) m_errs->addMessage(kXmlNoRootElement);
  return kx_XMLElement();
}

const DOMNode* kx_XMLHelper::findChildElement(const kx_XMLElement& parent, const char* name,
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

kx_XMLElement kx_XMLHelper::getChildElement(const kx_XMLElement& parent, const char* name,
                                            int index) {
  if (parent.isNull()) return kx_XMLElement();
  const DOMNode* found = findChildElement(parent, name, index);
  if (found == nullptr && m_errs != nullptr) {
    m_errs->addMessage(kXmlElementNotFound, name != nullptr ? name : "");
  }
  return handleOf(found);
}

bool kx_XMLHelper::hasChildElement(const kx_XMLElement& parent, const char* name, int index) {
  return findChildElement(parent, name, index) != nullptr;
}

int kx_XMLHelper::countChildElements(const kx_XMLElement& parent, const char* name) {
  if (parent.isNull()) return -1;
  const xmltext::XString wanted = xmltext::fromUtf8(name);
  int count = 0;
  for (const DOMNode* node = asElement(parent)->getFirstChild(); node != nullptr;
       node = node->getNextSibling()) {
    if (node->getNodeType() == DOMNode::ELEMENT_NODE && nameMatches(node, wanted)) ++count;
  }
  return count;
}

kx_XMLChildList kx_XMLHelper::getChildList(const kx_XMLElement& parent, const char* name) {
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

int kx_XMLHelper::listFirst(const kx_XMLChildList& list) {
  if (list.nodes == nullptr) return 0;
  int position = -1;
  listNext(list, position);
  return position;
}

void kx_XMLHelper::listNext(const kx_XMLChildList& list, int& position) {
  if (list.nodes == nullptr) return;
  const xmltext::XString wanted = xmltext::fromUtf8(list.name);
  do {
    ++position;
  } while (position < list.length && !passesFilter(list, wanted, position));
  if (position > list.length) position = list.length;
}

bool kx_XMLHelper::listAtEnd(const kx_XMLChildList& list, int position) {
  return list.nodes == nullptr || position >= list.length;
}

kx_XMLElement kx_XMLHelper::listItem(const kx_XMLChildList& list, int position) {
  if (list.nodes == nullptr || position < 0) return kx_XMLElement();
  return handleOf(childAt(list, position));
}

void kx_XMLHelper::releaseChildList(kx_XMLChildList& list) { list = kx_XMLChildList(); }

std::string kx_XMLHelper::getElementName(const kx_XMLElement& element) {
  if (element.isNull()) return std::string();
  return xmltext::toUtf8(asElement(element)->getTagName());
}

std::vector<std::string> kx_XMLHelper::getAttributeNames(const kx_XMLElement& element) {
  std::vector<std::string> names;
  if (element.isNull()) return names;
  const DOMNamedNodeMap* attributes = asElement(element)->getAttributes();
  if (attributes == nullptr) return names;
  for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
    names.push_back(xmltext::toUtf8(attributes->item(i)->getNodeName()));
  }
  return names;
}

XMLTranscoder* kx_XMLHelper::transcoder() {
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

std::string kx_XMLHelper::toDocumentEncoding(const XMLCh* text) {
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

bool kx_XMLHelper::readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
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
  if (required && m_errs != nullptr) {
    m_errs->addMessage(kXmlRequiredFieldMissing, name != nullptr ? name : "");
  }
  return false;
}

bool kx_XMLHelper::hasAttribute(const kx_XMLElement& element, const char* name) {
  std::string ignored;
  return readAttribute(element, name, ignored, false);
}

std::string kx_XMLHelper::getAttribute(const kx_XMLElement& element, const char* name,
                                       bool required, const char* defaultValue) {
  std::string value;
  if (readAttribute(element, name, value, required)) return value;
  return defaultValue != nullptr ? defaultValue : "";
}

int kx_XMLHelper::getIntAttribute(const kx_XMLElement& element, const char* name, bool required,
                                  int defaultValue) {
  std::string text;
  if (!readAttribute(element, name, text, required)) return defaultValue;
  int value = 0;
  if (scanInt(text, value)) return value;
  if (m_errs != nullptr) m_errs->addMessage(kXmlWrongFormat, name, text.c_str());
  return defaultValue;
}

double kx_XMLHelper::getDoubleAttribute(const kx_XMLElement& element, const char* name,
                                        bool required, double defaultValue) {
  std::string text;
  if (!readAttribute(element, name, text, required) || text.empty()) return defaultValue;
  double value = 0;
  if (scanDouble(text, value)) return value;
  if (m_errs != nullptr) m_errs->addMessage(kXmlWrongFormat, name, text.c_str());
  return defaultValue;
}

std::string kx_XMLHelper::getText(const kx_XMLElement& element) {
  if (element.isNull()) return std::string();
  return xmltext::toUtf8(asElement(element)->getTextContent());
}

int kx_XMLHelper::getTextInt(const kx_XMLElement& element) {
  int value = 0;
  return scanInt(getText(element), value) ? value : 0;
}

double kx_XMLHelper::getTextFloat(const kx_XMLElement& element) {
  const std::string text = getText(element);
  const char* start = text.c_str();
  char* end = nullptr;
  const float value = std::strtof(start, &end);
  return end == start ? 0.0 : static_cast<double>(value);
}

std::int64_t kx_XMLHelper::getTextInt64(const kx_XMLElement& element) {
  std::istringstream in(getText(element));
  std::int64_t value = 0;
  if (!(in >> value)) return 0;
  return value;
}

bool kx_XMLHelper::getTextBool(const kx_XMLElement& element) {
  const std::string text = getText(element);
  return tessolin::textcase::equalsIgnoreCase(text, "true") ||
         tessolin::textcase::equalsIgnoreCase(text, "yes") || text == "1";
}

std::string kx_XMLHelper::stripNonAscii(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return out;
}

}  // namespace kxparser_internal
