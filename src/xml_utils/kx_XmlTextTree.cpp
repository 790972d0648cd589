/*
 * Builds a tree of element and text nodes and prints it recursively. A create call empties the
 * tree and makes the root; the other calls hang nodes below the elements handed out, and toText
 * walks the result from the root. All nodes live in m_nodes, while m_root, the child lists and the
 * returned elements only point into it. Calls on a null element do nothing, so a chain started
 * from a null parent has no effect.
 */
#include "xml_utils/kx_XmlTextTree.h"

#include <algorithm>

namespace kxparser_internal {

namespace {

constexpr const char* kLineEnd = "\r\n";

// The serialiser's escapes: the markup characters, and in attribute values
// also the quote and the white space that a reader would otherwise turn
// into spaces; '>' only in text.
void appendEscaped(const std::string& value, bool inAttribute, std::string& out) {
  for (const char c : value) {
    const char* escape = nullptr;
    switch (c) {
      case '&': escape = "&amp;"; break;
      case '<': escape = "&lt;"; break;
      case '>': escape = inAttribute ? nullptr : "&gt;"; break;
      case '"': escape = inAttribute ? "&quot;" : nullptr; break;
      case '\n': escape = inAttribute ? "&#xA;" : nullptr; break;
      case '\r': escape = inAttribute ? "&#xD;" : nullptr; break;
      case '\t': escape = inAttribute ? "&#x9;" : nullptr; break;
      default: break;
    }
    if (escape != nullptr) {
      out += escape;
    } else {
      out += c;
    }
  }
}

// The line end comes first, so this opens a new line: level 2 gives "\r\n" and four spaces.
void appendIndent(int level, std::string& out) {
  out += kLineEnd;
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace

kx_XmlTextTree::Node& kx_XmlTextTree::newNode(bool isText, std::string nameOrText) {
  Node& node = m_nodes.emplace_back();
  node.isText = isText;
  node.nameOrText = std::move(nameOrText);
  return node;
}

// Dereferences without a test, so callers check isNull first. The element must come from this
// tree's current document, since the cast can't tell.
kx_XmlTextTree::Node& kx_XmlTextTree::nodeOf(const kx_XMLElement& element) {
  return *static_cast<Node*>(element.node());
}

void kx_XmlTextTree::setOrReplace(Node& element, const std::string& name,
                                  const std::string& value) {
  auto& attributes = element.attributes;
  // The binary search relies on the attributes being sorted by name, and inserting at the found
  // place keeps them so. After createDocumentNS with a prefix the order is majorVersion,
  // minorVersion, xmlns:xsi, xsi:schemaLocation, whatever the order of the calls.
  const auto at = std::lower_bound(attributes.begin(), attributes.end(), name,
                                   [](const auto& attribute, const std::string& wanted) {
                                     return attribute.first < wanted;
                                   });
  if (at != attributes.end() && at->first == name) {
    at->second = value;
  } else {
    attributes.emplace(at, name, value);
  }
}

kx_XMLElement kx_XmlTextTree::createDocument(const char* rootName,
                                             const char* noNamespaceSchemaLocation) {
  // Destroys every node of an earlier document, so elements handed out for it must not be used any
  // more.
  m_nodes.clear();
  Node& root = newNode(false, orEmpty(rootName));
  m_root = &root;
  if (noNamespaceSchemaLocation != nullptr && *noNamespaceSchemaLocation != '\0') {
    setOrReplace(root, "xmlns:xsi", kSchemaInstanceNamespace);
    setOrReplace(root, "xsi:noNamespaceSchemaLocation", noNamespaceSchemaLocation);
  }
  return kx_XMLElement(&root);
}

kx_XMLElement kx_XmlTextTree::createDocumentNS(const char* rootName, const char* namespaceUri,
                                               const char* prefix, const char* schemaLocation,
                                               const char* majorVersion,
                                               const char* minorVersion) {
  m_nodes.clear();
  const bool prefixed = prefix != nullptr && *prefix != '\0';
  Node& root = newNode(false, prefixed ? orEmpty(prefix) + ":" + orEmpty(rootName)
                                       : orEmpty(rootName));
  m_root = &root;
  if (prefixed) {
    // The root's own namespace, declared by the serialiser ahead of the rest.
    std::string declaration = "xmlns:" + orEmpty(prefix) + "=\"";
    // Escaped here because print copies namespaceDeclaration as it stands, unlike attribute
    // values, which it escapes itself.
    appendEscaped(orEmpty(namespaceUri), true, declaration);
    root.namespaceDeclaration = declaration + "\"";
  } else {
    // Without a prefix the declaration is an ordinary attribute and is sorted among the others,
    // after majorVersion and minorVersion.
    setOrReplace(root, "xmlns", orEmpty(namespaceUri));
  }
  setOrReplace(root, "xmlns:xsi", kSchemaInstanceNamespace);
  setOrReplace(root, "xsi:schemaLocation", orEmpty(schemaLocation));
  setOrReplace(root, "majorVersion", orEmpty(majorVersion));
  setOrReplace(root, "minorVersion", orEmpty(minorVersion));
  return kx_XMLElement(&root);
}

kx_XMLElement kx_XmlTextTree::createChildElement(const kx_XMLElement& parent, const char* name) {
  if (parent.isNull()) return kx_XMLElement();
  Node& child = newNode(false, orEmpty(name));
  nodeOf(parent).children.push_back(&child);
  return kx_XMLElement(&child);
}

void kx_XmlTextTree::setAttribute(const kx_XMLElement& element, const char* name,
                                  const char* value, bool asAttribute) {
  if (element.isNull()) return;
  if (asAttribute) {
    setOrReplace(nodeOf(element), orEmpty(name), orEmpty(value));
    return;
  }
  // In this form a repeated name adds another child element, whereas an attribute of the same name
  // is replaced.
  setText(createChildElement(element, name), value);
}

void kx_XmlTextTree::setText(const kx_XMLElement& element, const char* text) {
  if (element.isNull()) return;
  // Text is added behind what the element already holds, not put in its place. An empty text still
  // makes a node, so the element prints as <a></a> and not as <a/>.
  nodeOf(element).children.push_back(&newNode(true, orEmpty(text)));
}

// Names are written unescaped, so they must already be valid XML names. A root a with one empty
// child b prints as "<a>", two line ends, two spaces, "<b/>", two line ends and "</a>"; below the
// root each pair is a single line end.
void kx_XmlTextTree::print(const Node& element, int level, std::string& out) {
  out += '<';
  out += element.nameOrText;
  if (!element.namespaceDeclaration.empty()) {
    out += ' ';
    out += element.namespaceDeclaration;
  }
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    appendEscaped(value, true, out);
    out += '"';
  }
  if (element.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  // The serialiser sets each of the root's children off by a blank line.
  const bool isRoot = level == 0;
  for (const Node* child : element.children) {
    if (child->isText) {
      appendEscaped(child->nameOrText, false, out);
    } else {
      if (isRoot) out += kLineEnd;
      appendIndent(level + 1, out);
      print(*child, level + 1, out);
    }
  }
  // The end tag moves to a line of its own only behind a child element. Behind text it follows
  // directly, since a line end there would become part of the text.
  if (!element.children.back()->isText) {
    if (isRoot) out += kLineEnd;
    appendIndent(level, out);
  }
  out += "</";
  out += element.nameOrText;
  out += '>';
}

std::string kx_XmlTextTree::toText() const {
  if (m_root == nullptr) return std::string();
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";
  out += kLineEnd;
  print(*m_root, 0, out);
  out += kLineEnd;
  return out;
}

}  // namespace kxparser_internal
