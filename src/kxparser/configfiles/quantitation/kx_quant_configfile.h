// The quantitation configuration, by default quantitation.xml: the named
// quantitation methods a search may use, read from a local file or a
// configuration server (an "http:" or "https:" file name, any case), and
// written back as text for the results file's "quantitation" section.
//
// Nothing here throws or returns success: every problem is a numbered
// message on the object's error list, and a caller tests errs().isOk().
// Documents of version 1 and 2 are read, each validated against the schema
// of its root's namespace; a written document is always version 2.4.
//
// No locks: the engine's process-wide instance (getQuantConfigFile) is read
// on the thread that prepares the search, before any search thread starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/quantitation/kx_quant_method.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_quant_configfile : public kx_errors {
 public:
  static constexpr const char* kNamespace1 = "http://www.korvex.org/xmlns/schema/quantitation_1";
  static constexpr const char* kNamespace2 = "http://www.korvex.org/xmlns/schema/quantitation_2";
  static constexpr const char* kDefaultFileName = "quantitation.xml";
  static constexpr const char* kSchemaFile1 =
      "../html/xmlns/schema/quantitation_1/quantitation_1.xsd";
  static constexpr const char* kSchemaFile2 =
      "../html/xmlns/schema/quantitation_2/quantitation_2.xsd";

  kx_quant_configfile() = default;
  kx_quant_configfile(const kx_quant_configfile&) = delete;
  kx_quant_configfile& operator=(const kx_quant_configfile&) = delete;
  ~kx_quant_configfile() = default;

  // A null or empty name restores "quantitation.xml".
  void setFileName(const char* fileName);
  const std::string& getFileName() const { return m_fileName; }
  // A schema file, or a ready list of namespace / schema pairs (any text
  // with a space); null stores "". See getSchemaLocation.
  void setSchemaFileName(const char* schemaFileName);
  void setConnectionSettings(const kx_connection_settings& settings) { m_settings = settings; }
  // Of the last document read, kept for the record only.
  const std::string& getMajorVersion() const { return m_majorVersion; }
  const std::string& getMinorVersion() const { return m_minorVersion; }

  // Replaces the methods by the document's once it has been parsed; on any
  // failure message 5120 names the file, and the methods read before the
  // failing one stay. A document without a method gives 5120 alone.
  void read();

  int getNumberOfMethods() const { return static_cast<int>(m_methods.size()); }
  // Null when index is out of range.
  const kx_quant_method* getMethodByNumber(int index) const;
  // The first method whose name equals name, ASCII letters compared without
  // regard to case; null when none does. Owned here, valid until the next
  // read.
  const kx_quant_method* getMethodByName(const char* name) const;
  // Appends a deep copy.
  void appendMethod(const kx_quant_method& method);

  // The document of all methods, CR LF lines, checked against the schema
  // list. Message 5121 when the check or the writing fails; the text is
  // still returned after a failed check, "" after a failed writing.
  std::string saveToString();

  // The namespace / schema pairs the parser validates against, built from
  // the schema file name; every path with its spaces as "%20".
  std::string getSchemaLocation() const;
  // The schema file of the list for the namespace of the last document
  // read (spaces as they are), "" when the list has none for it or the
  // document had no root.
  std::string getDocumentSchemaFile() const;

 private:
  bool loadDocument(kxparser_internal::kx_XMLHelper& helper, const std::string& schemaLocation);
  bool loadFromDocument(kxparser_internal::kx_XMLHelper& helper);
  bool buildDocument(kxparser_internal::kx_XMLHelper& helper) const;

  std::vector<std::unique_ptr<kx_quant_method>> m_methods;
  std::string m_fileName = kDefaultFileName;
  std::string m_schemaFileName;
  kx_connection_settings m_settings;
  std::string m_majorVersion = "2";
  std::string m_minorVersion = "4";
  std::string m_documentNamespace;
};

// The engine's instance, made on first use (safely from any thread) and
// kept until the process ends.
kx_quant_configfile& getQuantConfigFile();

}  // namespace tessolin
