// A document built in memory through the writer interface and printed as
// the helper's pretty-printing serialiser prints a DOM document (kx_XMLHelper
// with toText): the XML declaration, each element on a line of its own
// indented by two spaces a level, attributes in the order of their names,
// text inline, "\r\n" between lines. Unlike the helper it needs no start of
// the XML library and validates nothing, so a document whose contents are
// already known to be valid (read from a validated file) is written for a
// fraction of the cost. Values are copied byte for byte: the caller passes
// UTF-8.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {

class kx_XmlTextTree : public kx_XmlWriter {
 public:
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

  // The whole document; "" before a document was started.
  std::string toText() const;

 private:
  struct Node {
    bool isText = false;
    std::string nameOrText;
    // Element only: the namespace declaration the serialiser writes first,
    // then the attributes, kept in the order of their names.
    std::string namespaceDeclaration;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<const Node*> children;
  };

  Node& newNode(bool isText, std::string nameOrText);
  static Node& nodeOf(const kx_XMLElement& element);
  static void setOrReplace(Node& element, const std::string& name, const std::string& value);
  static void print(const Node& element, int level, std::string& out);

  std::deque<Node> m_nodes;  // stable addresses: handles point into it
  const Node* m_root = nullptr;
};

}  // namespace kxparser_internal
