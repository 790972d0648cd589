// Building, serialising, re-validating and saving documents.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/schema/SchemaSymbols.hpp>

#include "platform/regular_file.h"
#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"
#include "xml_utils/xerces/kx_XMLErrorReporter.h"
#include "xml_utils/xerces/kx_XMLMemHandler.h"
#include "xml_utils/xerces/kx_XercesDocument.h"

namespace kxparser_internal {

using namespace xercesc;

namespace {

constexpr XMLSize_t kInitialTextCapacity = 1023;
const XMLCh kCoreFeature[] = u"Core";
const XMLCh kLoadSaveFeature[] = u"LS";
const XMLCh kNewLine[] = u"\r\n";

DOMElement* asMutableElement(const kx_XMLElement& handle) {
  return static_cast<DOMElement*>(handle.node());
}

std::string domExceptionText(const DOMException& e) {
  XMLCh message[2048];
  DOMImplementation::loadDOMExceptionMsg(e.code, message, 2047);
  return xmltext::toUtf8(message);
}

// Raised inside a building operation for input the library would not take.
struct BuildError {
  std::string text;
};

// The text of the exception being handled; call only from inside a catch block.
std::string currentExceptionText() {
  try {
    throw;
  } catch (const BuildError& e) {
    return e.text;
  } catch (const DOMException& e) {
    return domExceptionText(e);
  } catch (const XMLException& e) {
    return xmltext::toUtf8(e.getMessage());
  } catch (const std::bad_alloc& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

xmltext::XString strictUtf8(const char* text) {
  xmltext::XString out;
  if (!xmltext::decodeUtf8(text, out)) {
    throw BuildError{std::string("text is not valid UTF-8: ") + text};
  }
  return out;
}

void requireElement(const kx_XMLElement& element) {
  if (element.isNull()) throw BuildError{"no element to write into"};
}

// Writes the serialised bytes to a file of our own opening, so that the path
// never passes through the library's local-code-page file names and every
// write failure is seen.
class FileTarget : public XMLFormatTarget {
 public:
  explicit FileTarget(const std::string& path)
      : m_file(korvex::platform::openFileStream(path.c_str(), "wb")) {
    if (m_file == nullptr) m_error = errno;
  }
  ~FileTarget() override {
    if (m_file != nullptr) std::fclose(m_file);
  }

  bool isOpen() const { return m_file != nullptr; }
  void writeChars(const XMLByte* const toWrite, const XMLSize_t count, XMLFormatter*) override {
    if (m_file == nullptr || m_error != 0) return;
    if (std::fwrite(toWrite, 1, count, m_file) != count) m_error = errno != 0 ? errno : EIO;
  }
  void flush() override {
    if (m_file != nullptr && m_error == 0 && std::fflush(m_file) != 0) m_error = errno;
  }
  // Closes the file; the first error of the whole write, 0 when none.
  int close() {
    if (m_file != nullptr) {
      if (std::fclose(m_file) != 0 && m_error == 0) m_error = errno != 0 ? errno : EIO;
      m_file = nullptr;
    }
    return m_error;
  }
  int error() const { return m_error; }

 private:
  std::FILE* m_file;
  int m_error = 0;
};

std::string errnoText(int error) {
  return "errno: " + std::to_string(error) + " [" + std::strerror(error) + "]";
}

// A failed filesystem call as errno, for the failure texts.
int errnoOf(const std::error_code& error) {
  return error.category() == std::generic_category() || error.category() == std::system_category()
             ? error.value()
             : EIO;
}

}  // namespace

template <typename Operation>
kx_XMLElement kx_XercesDocument::build(Operation operation) {
  try {
    return operation();
  } catch (const BuildError& e) {
    m_reporter->report(e.text.c_str());
  } catch (const DOMException& e) {
    m_reporter->report(domExceptionText(e).c_str());
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    addMessage(kXmlOutOfMemory, e.what());
  }
  return kx_XMLElement();
}

kx_XMLElement kx_XercesDocument::createDocument(const char* rootName,
                                           const char* noNamespaceSchemaLocation) {
  return build([&] {
    releaseDocument();
    DOMImplementation* core = DOMImplementationRegistry::getDOMImplementation(kCoreFeature);
    const xmltext::XString root = strictUtf8(rootName);
    m_document = core->createDocument(nullptr, root.c_str(), nullptr, m_memoryManager.get());
    DOMElement* element = m_document->getDocumentElement();
    if (noNamespaceSchemaLocation != nullptr && *noNamespaceSchemaLocation != '\0') {
      element->setAttributeNS(XMLUni::fgXMLNSURIName, u"xmlns:xsi", SchemaSymbols::fgURI_XSI);
      element->setAttributeNS(SchemaSymbols::fgURI_XSI, u"xsi:noNamespaceSchemaLocation",
                              strictUtf8(noNamespaceSchemaLocation).c_str());
    }
    return kx_XMLElement(element);
  });
}

kx_XMLElement kx_XercesDocument::createDocumentNS(const char* rootName, const char* namespaceUri,
                                             const char* prefix, const char* schemaLocation,
                                             const char* majorVersion, const char* minorVersion) {
  return build([&] {
    releaseDocument();
    DOMImplementation* core = DOMImplementationRegistry::getDOMImplementation(kCoreFeature);
    const bool prefixed = prefix != nullptr && *prefix != '\0';
    const xmltext::XString uri = strictUtf8(namespaceUri);
    const xmltext::XString prefixText = strictUtf8(prefix);
    if (prefixed) {
      const xmltext::XString name = prefixText + u":" + strictUtf8(rootName);
      m_document = core->createDocument(uri.c_str(), name.c_str(), nullptr, m_memoryManager.get());
    } else {
      m_document = core->createDocument(nullptr, strictUtf8(rootName).c_str(), nullptr,
                                        m_memoryManager.get());
    }
    DOMElement* element = m_document->getDocumentElement();
    element->setAttributeNS(XMLUni::fgXMLNSURIName, u"xmlns:xsi", SchemaSymbols::fgURI_XSI);
    element->setAttributeNS(SchemaSymbols::fgURI_XSI, u"xsi:schemaLocation",
                            strictUtf8(schemaLocation).c_str());
    if (prefixed) {
      element->setAttributeNS(XMLUni::fgXMLNSURIName, (u"xmlns:" + prefixText).c_str(),
                              uri.c_str());
    } else {
      element->setAttribute(u"xmlns", uri.c_str());
    }
    element->setAttribute(u"majorVersion", strictUtf8(majorVersion).c_str());
    element->setAttribute(u"minorVersion", strictUtf8(minorVersion).c_str());
    return kx_XMLElement(element);
  });
}

kx_XMLElement kx_XercesDocument::createChildElement(const kx_XMLElement& parent, const char* name) {
  return build([&] {
    requireElement(parent);
    DOMElement* child =
        asMutableElement(parent)->getOwnerDocument()->createElement(strictUtf8(name).c_str());
    asMutableElement(parent)->appendChild(child);
    return kx_XMLElement(child);
  });
}

xmltext::XString kx_XercesDocument::fromDocumentEncoding(const char* text) {
  XMLTranscoder* converter = transcoder();
  if (converter == nullptr) return strictUtf8(text);
  if (text == nullptr) return xmltext::XString();
  const XMLSize_t length = std::strlen(text);
  TranscodeFromStr converted(reinterpret_cast<const XMLByte*>(text), length, converter,
                             m_memoryManager.get());
  return xmltext::XString(converted.str(), converted.length());
}

void kx_XercesDocument::setAttribute(const kx_XMLElement& element, const char* name, const char* value,
                                bool asAttribute) {
  build([&] {
    requireElement(element);
    const xmltext::XString nameText = strictUtf8(name);
    const xmltext::XString valueText = fromDocumentEncoding(value);
    DOMElement* target = asMutableElement(element);
    if (asAttribute) {
      target->setAttribute(nameText.c_str(), valueText.c_str());
      return element;
    }
    DOMDocument* document = target->getOwnerDocument();
    DOMElement* child = document->createElement(nameText.c_str());
    target->appendChild(child);
    child->appendChild(document->createTextNode(valueText.c_str()));
    return kx_XMLElement(child);
  });
}

void kx_XercesDocument::setText(const kx_XMLElement& element, const char* text) {
  build([&] {
    requireElement(element);
    DOMElement* target = asMutableElement(element);
    target->appendChild(target->getOwnerDocument()->createTextNode(strictUtf8(text).c_str()));
    return element;
  });
}

bool kx_XercesDocument::serialise(void* target) {
  DOMDocument* document = currentDocument();
  if (document == nullptr) return true;
  auto* ls = static_cast<DOMImplementationLS*>(
      DOMImplementationRegistry::getDOMImplementation(kLoadSaveFeature));
  DOMLSSerializer* serializer = ls->createLSSerializer(m_memoryManager.get());
  DOMLSOutput* output = nullptr;
  bool written = false;
  try {
    serializer->setNewLine(kNewLine);
    DOMConfiguration* config = serializer->getDomConfig();
    config->setParameter(XMLUni::fgDOMErrorHandler,
                         static_cast<DOMErrorHandler*>(m_reporter.get()));
    if (config->canSetParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false)) {
      config->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false);
    }
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true)) {
      config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    }
    output = ls->createLSOutput(m_memoryManager.get());
    const xmltext::XString encoding = xmltext::fromUtf8(m_encoding);
    output->setEncoding(encoding.c_str());
    output->setByteStream(static_cast<XMLFormatTarget*>(target));
    written = serializer->write(document, output);
  } catch (...) {
    if (output != nullptr) output->release();
    serializer->release();
    throw;
  }
  output->release();
  serializer->release();
  return written;
}

std::string kx_XercesDocument::toText(const char* /*documentName*/, std::string& out) {
  try {
    MemBufFormatTarget target(kInitialTextCapacity, m_memoryManager.get());
    serialise(&target);
    out.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    return std::string();
  } catch (...) {
    return currentExceptionText();
  }
}

std::string kx_XercesDocument::validateAgainstSchema(const char* documentName,
                                                const char* schemaLocation) {
  try {
    MemBufFormatTarget target(kInitialTextCapacity, m_memoryManager.get());
    serialise(&target);
    const std::string savedEncoding = m_encoding;
    delete m_parser;
    m_parser = nullptr;
    m_parser = new XercesDOMParser(nullptr, m_memoryManager.get(), nullptr);
    m_parser->setErrorHandler(m_reporter.get());
    m_parser->setLoadExternalDTD(true);
    m_parser->setDoNamespaces(true);
    m_parser->setDoSchema(true);
    m_parser->setValidationSchemaFullChecking(true);
    m_parser->setValidationScheme(XercesDOMParser::Val_Auto);
    m_parser->setExternalSchemaLocation(schemaLocation);
    const xmltext::XString systemId = xmltext::fromUtf8(documentName);
    MemBufInputSource source(target.getRawBuffer(), target.getLen(), systemId.c_str(), false,
                             m_memoryManager.get());
    m_parser->parse(source);
    m_encoding = savedEncoding;
    return std::string();
  } catch (...) {
    return currentExceptionText();
  }
}

// The new document goes to a randomly named temporary file beside path and is
// renamed over path only once completely written. rename() replaces the
// target atomically, so readers find either the old or the new file, never
// none. A write-protected target is left alone as a refusal to overwrite it.
// When the rename itself fails, the temporary file is kept and named in the
// message: it holds the only copy of the new document.
bool kx_XercesDocument::saveFile(const char* path) {
  const std::string target = path != nullptr ? path : "";
  std::random_device device;
  std::mt19937 engine(device());
  std::uniform_int_distribution<int> draw(0, 864197532);
  const std::string tempPath = target + "." + std::to_string(123456789 + draw(engine)) + ".tmp";

  bool written = false;
  try {
    if (currentDocument() == nullptr) throw BuildError{"there is no document to save"};
    FileTarget file(tempPath);
    if (!file.isOpen()) {
      throw BuildError{"cannot create " + tempPath + " (" + errnoText(file.error()) + ")"};
    }
    const bool serialised = serialise(&file);
    if (const int error = file.close(); error != 0) {
      throw BuildError{"cannot write " + tempPath + " (" + errnoText(error) + ")"};
    }
    written = serialised;
  } catch (const BuildError& e) {
    m_reporter->report(e.text.c_str());
  } catch (const DOMException& e) {
    m_reporter->report(domExceptionText(e).c_str());
  } catch (const XMLException& e) {
    m_reporter->report(xmltext::toUtf8(e.getMessage()).c_str());
  } catch (const std::bad_alloc& e) {
    addMessage(kXmlOutOfMemory, e.what());
  } catch (...) {
    m_reporter->report("unknown error");
  }

  namespace fs = std::filesystem;
  bool keepTemp = false;
  if (written) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    const fs::perms writeBits =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (!ec && fs::is_regular_file(status) &&
        (status.permissions() & writeBits) == fs::perms::none) {
      const std::string text =
          target + " (" + target + " is write-protected, " + errnoText(EACCES) + ")";
      addMessage(kXmlSaveFailed, text.c_str());
      written = false;
    } else {
      fs::rename(tempPath, target, ec);
      if (ec) {
        const std::string text = target + " (rename " + target + " failed, return value: -1, " +
                                 errnoText(errnoOf(ec)) + "; the new document is kept in " +
                                 tempPath + ")";
        addMessage(kXmlSaveFailed, text.c_str());
        keepTemp = true;
      }
    }
  }
  if (!written && !keepTemp) {
    std::error_code ignored;
    fs::remove(tempPath, ignored);
  }
  return isOk();
}

}  // namespace kxparser_internal
