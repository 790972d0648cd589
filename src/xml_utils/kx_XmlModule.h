// The one seam between the programs and the XML library (Xerces-C). The
// library and the dozens of libraries it brings (a network client with its
// TLS stack, ICU) cost every process about 23 million instructions and 560
// page faults in the dynamic loader, while most runs (a search of an MGF
// file, a report page) never parse XML. So everything that touches the
// library lives in a module of its own, korvex-xml.so, opened on first use
// (kx_XmlModuleLoader.h); the programs hold only these interfaces.
//
// Both sides are built from one tree by one compiler: the interfaces pass
// standard-library types and are versioned by kXmlModuleInterface, which
// the module's entry point checks. An exception of the library never
// leaves the module: failures arrive as messages on a sink, as return
// values, or as parse errors.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml_utils/kx_XmlWriter.h"

namespace kxparser_internal {

// Raised when a member, type or meaning of anything below changes.
inline constexpr int kXmlModuleInterface = 2;

// The file the module is installed as, beside the programs.
inline constexpr const char* kXmlModuleFileName = "korvex-xml.so";

// Where the module's numbered messages go (the parser library's messages
// 0x801-0x810; first and second are the message's arguments, null where it
// has fewer).
class kx_XmlMessageSink {
 public:
  virtual void addMessage(int number, const char* first, const char* second) = 0;
  // False while the list holds an error.
  virtual bool isOk() const = 0;

 protected:
  ~kx_XmlMessageSink() = default;
};

// The children of one element, filtered by element name (empty: every
// element). Positions count all child nodes, so listFirst and listNext skip
// text, comments and elements of other names. The node list is live: it
// follows later changes of the document.
struct kx_XMLChildList {
  const void* nodes = nullptr;  // the library's node list; null for a null parent
  int length = 0;               // child nodes when the list was made
  std::string name;
  // The child nodes when the list was made, by position: the library's list
  // walks from the first child on every lookup, which makes a pass over a
  // large document quadratic.
  std::vector<const void*> children;
};

// A DOM document: the part of kx_XMLHelper that needs the library (see
// kx_XMLHelper.h for what each operation does); it is built through the
// writer interface.
class kx_XmlDocument : public kx_XmlWriter {
 public:
  // bytes: the whole file at path, as the platform's door read it; path
  // names the document, so that relative schema locations resolve beside it.
  virtual bool loadFile(const char* path, const char* schemaLocation, std::string_view bytes) = 0;
  virtual bool loadBuffer(const char* bufferId, const char* schemaLocation, const char* bytes,
                          unsigned length) = 0;
  bool isOk() const override = 0;
  virtual const std::string& getEncoding() const = 0;

  virtual kx_XMLElement getRootElement() = 0;
  virtual kx_XMLElement getChildElement(const kx_XMLElement& parent, const char* name,
                                        int index) = 0;
  virtual bool hasChildElement(const kx_XMLElement& parent, const char* name, int index) = 0;
  virtual int countChildElements(const kx_XMLElement& parent, const char* name) = 0;
  virtual kx_XMLChildList getChildList(const kx_XMLElement& parent, const char* name) = 0;
  virtual int listFirst(const kx_XMLChildList& list) = 0;
  virtual void listNext(const kx_XMLChildList& list, int& position) = 0;
  virtual bool listAtEnd(const kx_XMLChildList& list, int position) = 0;
  virtual kx_XMLElement listItem(const kx_XMLChildList& list, int position) = 0;
  virtual std::string getElementName(const kx_XMLElement& element) = 0;
  virtual std::vector<std::string> getAttributeNames(const kx_XMLElement& element) = 0;
  virtual bool readAttribute(const kx_XMLElement& element, const char* name, std::string& out,
                             bool required) = 0;
  virtual std::string getText(const kx_XMLElement& element) = 0;

  virtual std::string toText(const char* documentName, std::string& out) = 0;
  virtual std::string validateAgainstSchema(const char* documentName,
                                            const char* schemaLocation) = 0;
  virtual bool saveFile(const char* path) = 0;
};

// The attributes of one start tag.
class kx_XmlAttributes {
 public:
  // The value of the attribute with that local name; null when absent.
  virtual const char16_t* value(const char16_t* name) const = 0;
  // By position, in the order of the tag.
  virtual std::size_t count() const = 0;
  virtual const char16_t* localName(std::size_t index) const = 0;
  virtual const char16_t* value(std::size_t index) const = 0;

 protected:
  ~kx_XmlAttributes() = default;
};

// Where the parser is in the document, valid during a parse.
class kx_XmlPosition {
 public:
  virtual int line() const = 0;
  virtual int column() const = 0;

 protected:
  ~kx_XmlPosition() = default;
};

// The events of a streaming parse. Names are local names in UTF-16.
class kx_XmlSaxHandler {
 public:
  virtual void setPosition(const kx_XmlPosition* position) = 0;
  virtual void startDocument() = 0;
  virtual void endDocument() = 0;
  virtual void startElement(const char16_t* localName, const kx_XmlAttributes& attributes) = 0;
  virtual void endElement(const char16_t* localName) = 0;
  virtual void characters(const char16_t* text, std::size_t length) = 0;
  // An error of the document or of its parse (line and column -1 where
  // unknown); the parse may go on after one.
  virtual void parseError(const std::string& systemId, int line, int column,
                          const std::string& description) = 0;
  // A stopping error has been reported.
  virtual bool failed() const = 0;

 protected:
  ~kx_XmlSaxHandler() = default;
};

// How a document is parsed: validated against the installed schema at
// schemaPath (in schemaNamespace, or without a namespace when that is
// empty), or not validated when the path is empty.
struct kx_XmlSaxSettings {
  std::string schemaPath;
  std::string schemaNamespace;
};

enum class kx_XmlSaxOutcome {
  kParsed,          // read to the end or stopped; the handler has the errors
  kLibraryFailure,  // the library did not start or panicked: see the sink's last message
};

// The library's use, the installed schemas read so far and a parser per way
// of parsing, kept across the parses of one reader set. Never fetches
// anything a document names (DTD, external entity, schema hint); refuses a
// document type declaration; bounds entity expansion. One thread.
class kx_XmlSaxSession {
 public:
  virtual ~kx_XmlSaxSession() = default;
  virtual kx_XmlSaxOutcome parse(kx_XmlSaxHandler& handler, std::string_view document,
                                 const std::string& name, const kx_XmlSaxSettings& settings) = 0;
};

// The module's entry points, returned by its one exported function,
// kKorvexXmlModuleEntry.
struct kx_XmlModuleEntry {
  int interfaceVersion;
  // sink may be null; validate and createSchemaInfo apply to loadFile.
  std::unique_ptr<kx_XmlDocument> (*makeDocument)(kx_XmlMessageSink* sink, bool validate,
                                                  bool createSchemaInfo);
  // The library's start and its panics go to sink (not null), which must
  // outlive the session.
  std::unique_ptr<kx_XmlSaxSession> (*makeSaxSession)(kx_XmlMessageSink* sink);
};

// extern "C" const kx_XmlModuleEntry* korvex_xml_module(int interfaceVersion);
// null when the versions differ.
inline constexpr const char* kKorvexXmlModuleEntry = "korvex_xml_module";
using kx_XmlModuleEntryFunction = const kx_XmlModuleEntry* (*)(int interfaceVersion);

}  // namespace kxparser_internal
