// The crosslinking configuration: the named crosslinking methods a search can
// select, read from an XML document (a local file or a configuration
// server's copy) and written back as text for the results file.
//
// Reading never throws: problems become numbered parser messages on the
// object's own error list, and the caller tests errs().isOk(). A failed read
// keeps the methods loaded before the failure. Messages accumulate and are
// never cleared here, so an error from read also fails a later saveToString.
//
// No locks: the process-wide instance is loaded on the main thread before any
// search thread starts and only read afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_crosslinking_configfile : public kx_errors {
 public:
  static constexpr const char* kNamespace = "http://www.korvex.org/xmlns/schema/crosslinking_1";
  static constexpr const char* kDefaultFileName = "crosslinking.xml";
  static constexpr const char* kDefaultSchemaFile =
      "../html/xmlns/schema/crosslinking_1/crosslinking_1.xsd";

  kx_crosslinking_configfile() = default;
  kx_crosslinking_configfile(const kx_crosslinking_configfile&) = delete;
  kx_crosslinking_configfile& operator=(const kx_crosslinking_configfile&) = delete;
  virtual ~kx_crosslinking_configfile() = default;

  // Deletes every method and resets the versions, encoding and validate
  // flag; the file name, schema location and connection settings stay.
  virtual void defaultValues();

  const std::string& getFileName() const { return m_fileName; }
  // A null or empty name restores "crosslinking.xml".
  void setFileName(const char* fileName);
  const std::string& getSchemaLocation() const { return m_schemaLocation; }
  // Stored unchanged; a null or empty text restores the default. A plain path
  // is made a namespace / location pair when used.
  void setSchemaFileName(const char* schemaFileName);
  void setConnectionSettings(const kx_connection_settings& settings) { m_settings = settings; }
  bool getValidate() const { return m_validate; }
  // Applies to local files; a remote document is always validated.
  void setValidate(bool validate) { m_validate = validate; }
  const std::string& getMajorVersion() const { return m_majorVersion; }
  const std::string& getMinorVersion() const { return m_minorVersion; }
  const std::string& getEncoding() const { return m_encoding; }

  // Replaces the methods by the document's (message 0x2100 on failure).
  void read();
  // The document, always written as version 1.1, into out; "" and false
  // after any failure (message 0x2101).
  bool saveToString(std::string& out, bool validate);

  int getNumberOfMethods() const { return static_cast<int>(m_methods.size()); }
  // The caller keeps 0 <= index < getNumberOfMethods().
  kx_crosslinking_method* getMethod(int index) const {
    return m_methods[static_cast<std::size_t>(index)].get();
  }
  // The first method whose name equals name ignoring case; null for a null or
  // empty name or when none matches.
  kx_crosslinking_method* getMethodByName(const char* name) const;
  // Appends a deep copy.
  void appendMethod(const kx_crosslinking_method& method);

  // The namespace / location pair that reading and validation use.
  static std::string normaliseSchemaLocation(const std::string& schemaLocation);
  static std::string defaultSchemaLocation();

 private:
  bool loadDocument(kxparser_internal::kx_XMLHelper& helper, const std::string& schemaLocation);
  bool loadMethods(kxparser_internal::kx_XMLHelper& helper);
  bool saveDocument(kxparser_internal::kx_XMLHelper& helper, bool validate) const;

  std::string m_fileName = kDefaultFileName;
  std::string m_schemaLocation = defaultSchemaLocation();
  kx_connection_settings m_settings;
  std::string m_majorVersion = "1";
  std::string m_minorVersion = "1";
  std::string m_encoding = "UTF-8";
  bool m_validate = true;
  std::vector<std::unique_ptr<kx_crosslinking_method>> m_methods;
};

}  // namespace tessolin
