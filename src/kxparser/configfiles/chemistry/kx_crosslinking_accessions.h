// The protein accessions a crosslinking method is restricted to
// ("kxm:accessions"). Each "kxm:accession" holds the accession as element
// text and, optionally, the sequence database it belongs to (DatabaseName).
// Loading and saving follow the other crosslinking element classes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

// One accession text with an optional database name. Its members are plain values, so the default
// copy operations give an independent object. A load replaces the whole content, and both load and
// save report failure by returning false.
class kx_crosslinking_accession : public kx_xml_IValidatable {
 public:
  kx_crosslinking_accession() = default;
  kx_crosslinking_accession(const kx_crosslinking_accession& other) = default;
  kx_crosslinking_accession& operator=(const kx_crosslinking_accession& other) = default;
  ~kx_crosslinking_accession() override = default;

  // Describes a single entry; the list class below returns a name that differs only by an "s", so
  // the two are easily confused.
  std::string getSchemaTypeName() const override { return "kxm:accessionType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // The helper must not be null, as it is dereferenced to read the element text.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  std::string getDatabaseName() const { return m_databaseName; }
  // Ask this, not whether getDatabaseName is empty: a name can be present and empty.
  bool hasDatabaseName() const { return m_databaseNameSet; }
  void setDatabaseName(const char* name);
  std::string getAccession() const { return m_accession; }
  // The accession has no presence flag, so null and an empty text are the same here, and saving
  // writes the element text in either case.
  void setAccession(const char* accession) { m_accession = accession != nullptr ? accession : ""; }

 private:
  std::string m_databaseName;
  // Kept apart from the string so that an attribute that was absent on loading can be told from an
  // empty one when saving.
  bool m_databaseNameSet = false;
  std::string m_accession;
};

// Owns its accessions and keeps them in the order they were appended. Copying is written out by
// hand because the unique_ptr items rule out the default copy operations; a new member must be
// added to both of them.
class kx_crosslinking_accessions : public kx_xml_IValidatable {
 public:
  kx_crosslinking_accessions() = default;
  kx_crosslinking_accessions(const kx_crosslinking_accessions& other);
  kx_crosslinking_accessions& operator=(const kx_crosslinking_accessions& other);
  ~kx_crosslinking_accessions() override = default;

  std::string getSchemaTypeName() const override { return "kxm:accessionsType"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  // Fills the list from the "kxm:accession" children, each loaded by the entry class's own
  // loadFromXml.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const;

  int getNumberOfAccessions() const { return static_cast<int>(m_accessions.size()); }
  // The caller keeps 0 <= index < getNumberOfAccessions().
  const kx_crosslinking_accession* getAccession(int index) const {
    // The pointer stays owned by the list, and the index is not checked against its size.
    return m_accessions[static_cast<std::size_t>(index)].get();
  }
  // Takes a copy and does not look for duplicates: appending the same accession twice gives two
  // entries.
  void appendAccession(const kx_crosslinking_accession& accession);

 private:
  // Each entry has its own heap object, so a pointer from getAccession stays valid when appending
  // makes the vector grow; it ends with the entry itself.
  std::vector<std::unique_ptr<kx_crosslinking_accession>> m_accessions;
};

}  // namespace tessolin
