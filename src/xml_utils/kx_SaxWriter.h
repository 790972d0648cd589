// Streams a document straight to a file as its elements, attributes and text
// are created, without holding it in memory. Element handles point to the
// records of the open elements; creating a child of an element, or writing
// text into it, first closes every element opened inside it since. Calls in
// an illegal order (an attribute after content, a second root) throw
// NARROW_CHAR_PAL::AssertFailure from the text writer.
//
// No writer is open until open() succeeds; the owning helper builds a DOM
// document instead while it is closed.
#pragma once

#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "platform/regular_file.h"
#include "xml_utils/XmlTextWriter.h"
#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {

class kx_SaxWriter : public kx_XmlWriter {
 public:
  kx_SaxWriter() = default;
  // Closes every open element and the file.
  ~kx_SaxWriter() override;
  kx_SaxWriter(const kx_SaxWriter&) = delete;
  kx_SaxWriter& operator=(const kx_SaxWriter&) = delete;

  // Creates (truncates) path and writes the XML declaration; false when the
  // file cannot be created or a file is open already.
  bool open(const std::string& path);
  // Closes every open element, writes everything out and closes the file;
  // false when anything could not be written.
  bool close();
  bool isOpen() const { return m_text != nullptr; }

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

  // Ends the open elements up to, not including, element (all with a null
  // handle).
  void closeUpTo(const kx_XMLElement& element);

 private:
  struct ElementRecord {
    std::string name;
  };

  kx_XMLElement startElement(const std::string& name);
  XmlTextWriter& text();

  korvex::platform::RegularFileOutput m_file;
  std::list<ElementRecord> m_elements;
  std::unique_ptr<XmlTextWriter> m_text;
};

}  // namespace kxparser_internal
