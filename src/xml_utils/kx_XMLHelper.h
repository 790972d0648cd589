// Reads, validates, builds, serialises and saves the parser library's XML
// files, turning every problem of the XML library into numbered messages on
// the caller's error list. Callers see no XML-library object: they work with
// element handles, child lists and strings, and test isOk. The library
// itself is in the XML module (kx_XmlModule.h), opened by the first helper
// that reads or builds a document; a helper that only streams
// (streamWriter) never opens it. When the module can't be opened, message
// 0x801 says why and the helper reports isOk false.
//
// A helper is short-lived: made on the stack with the caller's error list,
// used for one document, destroyed. It may hold a parsed document (loadFile,
// loadBuffer) and a built one (createDocument, createDocumentNS) at once:
// getRootElement reads the parsed one; writing, serialising and saving use the
// built one when there is one, else the parsed one. Handles stay valid until
// their document is released by the next load or build of its kind, or by the
// helper's destruction.
//
// Text: the program's own texts (element and attribute names, element text)
// are UTF-8. Attribute values are delivered in, and written from, the
// document's encoding (getEncoding: the input encoding of the last parsed
// document, "UTF-8" before any). Output is written in that encoding.
//
// While the streaming writer (streamWriter) has a file open, the building
// operations go to it instead of the DOM.
//
// One thread uses a helper at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_SaxWriter.h"
#include "xml_utils/kx_XmlErrorListSink.h"
#include "xml_utils/kx_XmlModule.h"
#include "xml_utils/kx_XmlWriter.h"

namespace tessolin {
class kx_errs;
}

namespace kxparser_internal {

class kx_XMLHelper : public kx_XmlWriter {
 public:
  // validate and createSchemaInfo apply to loadFile only.
  explicit kx_XMLHelper(tessolin::kx_errs* errs, bool validate = false,
                        bool createSchemaInfo = false);
  ~kx_XMLHelper() override;
  kx_XMLHelper(const kx_XMLHelper&) = delete;
  kx_XMLHelper& operator=(const kx_XMLHelper&) = delete;

  // --- Parsing. Both return isOk. schemaLocation: namespace / location pairs
  // separated by blanks (xsi:schemaLocation form); may be null. Both refuse
  // a document with a document type declaration (message 2049 naming the
  // file or buffer, "invalid document structure") before reading any of its
  // declarations, and both bound entity expansion. loadFile opens only a
  // regular file: a missing path, a FIFO, a device or a folder is refused
  // unread with message 0x809 naming the path and why ("it is not a regular
  // file", "it is a directory" or the system's reason).
  bool loadFile(const char* path, const char* schemaLocation);
  // Parses and always validates bytes (not copied) that may come from
  // outside: external entities and schemas other than those of
  // schemaLocation are never fetched (a reference to one, a schema hint of
  // the document included, is an error).
  // bufferId names the buffer in error texts.
  bool loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
                  unsigned length);

  // False after an XML error since the last parse, or while errs holds an
  // error (also one from before the helper was made).
  bool isOk() const override;
  const std::string& getEncoding() const;

  // --- Navigation.
  kx_XMLElement getRootElement();
  // The index-th (0-based) element child named name (any when null or empty);
  // message 2055 when there is none.
  kx_XMLElement getChildElement(const kx_XMLElement& parent, const char* name, int index = 0);
  bool hasChildElement(const kx_XMLElement& parent, const char* name, int index = 0);
  // -1 for a null parent.
  int countChildElements(const kx_XMLElement& parent, const char* name);
  kx_XMLChildList getChildList(const kx_XMLElement& parent, const char* name);
  int listFirst(const kx_XMLChildList& list);
  void listNext(const kx_XMLChildList& list, int& position);
  bool listAtEnd(const kx_XMLChildList& list, int position);
  kx_XMLElement listItem(const kx_XMLChildList& list, int position);
  void releaseChildList(kx_XMLChildList& list);
  // Qualified name; "" for a null handle.
  std::string getElementName(const kx_XMLElement& element);
  std::vector<std::string> getAttributeNames(const kx_XMLElement& element);
  static void assignElement(kx_XMLElement& to, const kx_XMLElement& from) { to = from; }
  static bool isNullElement(const kx_XMLElement& element) { return element.isNull(); }

  // --- Attribute values: the attribute, else the text of the first child
  // element of that name. A missing required value gives message 2052.
  bool readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
                     bool required);
  bool hasAttribute(const kx_XMLElement& element, const char* name);
  std::string getAttribute(const kx_XMLElement& element, const char* name, bool required,
                           const char* defaultValue);
  // A value that is not a number (or does not fit an int) gives message 2053
  // and defaultValue.
  int getIntAttribute(const kx_XMLElement& element, const char* name, bool required,
                      int defaultValue);
  // As getIntAttribute; an empty value gives defaultValue silently.
  double getDoubleAttribute(const kx_XMLElement& element, const char* name, bool required,
                            double defaultValue);
  // Whether value, read from the text of attribute name, is a mass in Da
  // (of an element, an amino acid, a modification's or a linker's delta, a
  // brick) that chemistry can reach: finite and within kMaxMassMagnitude
  // either side of 0 (Unimod's largest is below 4,000 Da). Otherwise adds
  // message 2053 whose value says where the text stands ("NaN in PATH line
  // 12": the line of the file's first such attribute).
  static constexpr double kMaxMassMagnitude = 1e5;
  bool checkMass(const char* name, const std::string& text, double value);

  // --- Element text (all text below the element), UTF-8.
  std::string getText(const kx_XMLElement& element);
  int getTextInt(const kx_XMLElement& element);
  double getTextFloat(const kx_XMLElement& element);
  std::int64_t getTextInt64(const kx_XMLElement& element);
  // True for "true", "yes" (any case) and "1".
  bool getTextBool(const kx_XMLElement& element);
  static std::string stripNonAscii(const std::string& s);

  // --- Building (kx_XmlWriter). A failure (a name the library refuses, text
  // that is not valid UTF-8, a null handle) adds message 2049 and gives a
  // null handle.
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

  // --- Output. toText and validateAgainstSchema return "" on success, else
  // the failure's text (not added to the list). Lines end with CR LF.
  std::string toText(const char* documentName, std::string& out);
  // Re-parses the serialised current document against schemaLocation; every
  // finding is a 2049 message and makes isOk false.
  std::string validateAgainstSchema(const char* documentName, const char* schemaLocation);
  // Writes a temporary file beside path, then renames it over path, so path
  // always holds either the old or the new document. Returns isOk.
  bool saveFile(const char* path);

  kx_SaxWriter& streamWriter() { return m_saxWriter; }

 private:
  // The whole of the regular file m_source names, read through the
  // platform's door; false, with message 0x809 giving why, otherwise. The
  // library would wait for ever on a FIFO without a writer and read an
  // endless device without end: it never opens the document itself.
  bool readWholeFile(std::string& bytes);
  // The module's document, made on first use; null (and the reason on the
  // error list) when the module can't be opened.
  kx_XmlDocument* document();

  tessolin::kx_errs* m_errs;
  kx_XmlErrorListSink m_sink;
  bool m_validate;
  bool m_createSchemaInfo;
  bool m_moduleMissing = false;
  // The last loadFile refused its path.
  bool m_readFailed = false;
  std::string m_source;  // the file or buffer loaded last, for messages
  std::unique_ptr<kx_XmlDocument> m_document;
  kx_SaxWriter m_saxWriter;
};

}  // namespace kxparser_internal
