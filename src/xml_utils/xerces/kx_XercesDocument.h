// kx_XMLHelper's document on Xerces-C: parsing, reading, building,
// serialising and saving, with every problem of the library turned into
// numbered messages on the helper's sink. It may hold a parsed document
// (loadFile, loadBuffer) and a built one (createDocument, createDocumentNS)
// at once: getRootElement reads the parsed one; writing, serialising and
// saving use the built one when there is one, else the parsed one.
//
// One thread uses a document at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xml_utils/kx_XmlModule.h"
#include "xml_utils/xerces/kx_XMLLibrary.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
class XercesDOMParser;
class XMLTranscoder;
class SecurityManager;
class XMLEntityResolver;
XERCES_CPP_NAMESPACE_END

namespace kxparser_internal {

class kx_XMLErrorReporter;
class kx_XMLMemHandler;

class kx_XercesDocument : public kx_XmlDocument {
 public:
  kx_XercesDocument(kx_XmlMessageSink* sink, bool validate, bool createSchemaInfo);
  ~kx_XercesDocument() override;
  kx_XercesDocument(const kx_XercesDocument&) = delete;
  kx_XercesDocument& operator=(const kx_XercesDocument&) = delete;

  bool loadFile(const char* path, const char* schemaLocation, std::string_view bytes) override;
  bool loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
                  unsigned length) override;
  bool isOk() const override;
  const std::string& getEncoding() const override { return m_encoding; }

  kx_XMLElement getRootElement() override;
  kx_XMLElement getChildElement(const kx_XMLElement& parent, const char* name,
                                int index) override;
  bool hasChildElement(const kx_XMLElement& parent, const char* name, int index) override;
  int countChildElements(const kx_XMLElement& parent, const char* name) override;
  kx_XMLChildList getChildList(const kx_XMLElement& parent, const char* name) override;
  int listFirst(const kx_XMLChildList& list) override;
  void listNext(const kx_XMLChildList& list, int& position) override;
  bool listAtEnd(const kx_XMLChildList& list, int position) override;
  kx_XMLElement listItem(const kx_XMLChildList& list, int position) override;
  std::string getElementName(const kx_XMLElement& element) override;
  std::vector<std::string> getAttributeNames(const kx_XMLElement& element) override;
  bool readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
                     bool required) override;
  std::string getText(const kx_XMLElement& element) override;

  kx_XMLElement createDocument(const char* rootName,
                               const char* noNamespaceSchemaLocation) override;
  kx_XMLElement createDocumentNS(const char* rootName, const char* namespaceUri, const char* prefix,
                                 const char* schemaLocation, const char* majorVersion,
                                 const char* minorVersion) override;
  kx_XMLElement createChildElement(const kx_XMLElement& parent, const char* name) override;
  using kx_XmlWriter::setAttribute;
  void setAttribute(const kx_XMLElement& element, const char* name, const char* value,
                    bool asAttribute) override;
  void setText(const kx_XMLElement& element, const char* text) override;

  std::string toText(const char* documentName, std::string& out) override;
  std::string validateAgainstSchema(const char* documentName, const char* schemaLocation) override;
  bool saveFile(const char* path) override;

 private:
  XERCES_CPP_NAMESPACE::DOMDocument* currentDocument() const;
  XERCES_CPP_NAMESPACE::DOMDocument* parsedDocument() const;
  // Parses an InputSource with the parser made last; returns isOk.
  bool parse(const void* inputSource);
  // trustedSchemas: for a document from outside, the only schemas it may load.
  void makeParser(bool validate, bool fromOutside, const char* trustedSchemas = nullptr);
  void releaseDocument();
  // Attribute values in the document's encoding and back.
  std::string toDocumentEncoding(const XMLCh* text);
  std::basic_string<XMLCh> fromDocumentEncoding(const char* text);
  XERCES_CPP_NAMESPACE::XMLTranscoder* transcoder();
  // Serialises the current document into target (an XMLFormatTarget).
  bool serialise(void* target);
  // Runs a building operation, reporting the library's exceptions.
  template <typename Operation>
  kx_XMLElement build(Operation operation);
  const XERCES_CPP_NAMESPACE::DOMNode* findChildElement(const kx_XMLElement& parent,
                                                        const char* name, int index);
  void addMessage(int number, const char* first = nullptr, const char* second = nullptr) {
    if (m_sink != nullptr) m_sink->addMessage(number, first, second);
  }

  std::unique_ptr<kx_XMLMemHandler> m_memoryManager;
  std::unique_ptr<kx_XMLErrorReporter> m_reporter;
  kx_XmlMessageSink* m_sink;
  kx_XmlLibraryUse m_libraryUse;
  XERCES_CPP_NAMESPACE::XercesDOMParser* m_parser = nullptr;
  XERCES_CPP_NAMESPACE::DOMDocument* m_document = nullptr;
  std::string m_encoding = "UTF-8";
  XERCES_CPP_NAMESPACE::XMLTranscoder* m_transcoder = nullptr;
  int m_transcoderResult = 0;
  bool m_transcoderTried = false;
  bool m_validate;
  bool m_createSchemaInfo;
  std::unique_ptr<XERCES_CPP_NAMESPACE::SecurityManager> m_securityManager;
  std::unique_ptr<XERCES_CPP_NAMESPACE::XMLEntityResolver> m_entityBlocker;
};

}  // namespace kxparser_internal
