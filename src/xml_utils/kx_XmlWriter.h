// The writer interface of the parser library's XML files. Element classes
// build their XML through it without knowing whether a DOM document is being
// built in memory (kx_XMLHelper) or text is streamed straight to a file
// (kx_SaxWriter). Elements are named by kx_XMLElement handles, plain values
// that the writer that made them interprets; a null handle names no element.
// The formatting operations here (numbers, booleans, string values) only
// format and call setText or setAttribute, so they work on every writer.
#pragma once

#include <cstdint>
#include <string>

namespace kxparser_internal {

// One element of a writer's or helper's current document, or none. Stays
// valid until that document is released; copying is cheap.
class kx_XMLElement {
 public:
  kx_XMLElement() = default;
  explicit kx_XMLElement(void* node) : m_node(node) {}

  void* node() const { return m_node; }
  bool isNull() const { return m_node == nullptr; }
  friend bool operator==(const kx_XMLElement&, const kx_XMLElement&) = default;

 private:
  void* m_node = nullptr;
};

// The namespace a document's xsi:schemaLocation attributes are bound to.
inline constexpr const char* kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The writers take C strings in which null stands for empty text.
inline std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

class kx_XmlWriter {
 public:
  virtual ~kx_XmlWriter() = default;

  // Starts a document whose root has no namespace; a location that is neither
  // null nor empty is written as xsi:noNamespaceSchemaLocation. Returns the
  // root.
  virtual kx_XMLElement createDocument(const char* rootName,
                                       const char* noNamespaceSchemaLocation) = 0;
  // Starts a document whose root is prefix:rootName in namespaceUri (plain
  // rootName with a default namespace when prefix is null or empty), carrying
  // the schema location and the format's version numbers. Returns the root.
  virtual kx_XMLElement createDocumentNS(const char* rootName, const char* namespaceUri,
                                         const char* prefix, const char* schemaLocation,
                                         const char* majorVersion, const char* minorVersion) = 0;
  // Appends a new element named name (prefix included) as parent's last child.
  virtual kx_XMLElement createChildElement(const kx_XMLElement& parent, const char* name) = 0;
  // With asAttribute, sets the attribute name = value; without, appends a
  // child element name holding value as its text.
  virtual void setAttribute(const kx_XMLElement& element, const char* name, const char* value,
                            bool asAttribute) = 0;
  virtual void setAttribute(const kx_XMLElement& element, const char* name,
                            const std::string& value, bool asAttribute);
  // value as "%d", then setAttribute.
  void setIntAttribute(const kx_XMLElement& element, const char* name, int value,
                       bool asAttribute);
  // precision digits after the decimal point ("%.*f").
  virtual void setTextDouble(const kx_XMLElement& element, double value, int precision);
  virtual void setTextInt(const kx_XMLElement& element, int value);
  virtual void setTextUInt64(const kx_XMLElement& element, std::uint64_t value);
  // "true" or "false".
  virtual void setTextBool(const kx_XMLElement& element, bool value);
  // Appends text to the element's content.
  virtual void setText(const kx_XMLElement& element, const char* text) = 0;
  // False once something could not be written; a writer that reports
  // failures by throwing is always ok.
  virtual bool isOk() const { return true; }
};

}  // namespace kxparser_internal
