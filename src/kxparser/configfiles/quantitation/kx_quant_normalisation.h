// The normalisation settings of a quantitation method ("normalisation"):
// parameters, a "method" attribute and optional lists of the peptides
// ("peptides") and proteins ("proteins") to normalise on. Only the first
// list of each kind is read.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/quantitation/kx_quant_attributes.h"
#include "kxparser/configfiles/quantitation/kx_quant_savable.h"
#include "kxparser/configfiles/quantitation/kx_quant_settings.h"

namespace tessolin {

// One entry of a normalisation list: a single optional text attribute.
class kx_quant_normalisation_entry : public kx_quant_savable {
 public:
  // Public and virtual, while the constructors are protected: entries are created only as one of
  // the derived types.
  ~kx_quant_normalisation_entry() override = default;

  // Not virtual, unlike saveToXml. The list template calls it on the concrete entry type, so no
  // dispatch through the base is needed.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element) {
    return m_attributes.load(helper, element);
  }
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override {
    return m_attributes.save(helper, element);
  }

  // Position 0 is the single row of the table that the derived constructor passed in.
  bool hasValue() const { return m_attributes.has(0); }
  const std::string& getValue() const { return m_attributes.text(0); }

 protected:
  // The derived class chooses the attribute by its table. The tables in use are namespace-level
  // constants, so the span stays valid for the life of every entry.
  explicit kx_quant_normalisation_entry(std::span<const quant_attributes::Field> field)
      : m_attributes(field) {}
  // Protected so that an entry cannot be copied as the bare base and lose its schema type name;
  // the derived types still copy publicly.
  kx_quant_normalisation_entry(const kx_quant_normalisation_entry&) = default;

 private:
  quant_attributes::Values m_attributes;
};

// "peptide", attribute "sequence".
class kx_quant_normalisation_peptide : public kx_quant_normalisation_entry {
 public:
  kx_quant_normalisation_peptide();
  std::string getSchemaTypeName() const override { return "kqm:peptideType"; }
};

// "protein", attribute "accession".
class kx_quant_normalisation_protein : public kx_quant_normalisation_entry {
 public:
  kx_quant_normalisation_protein();
  std::string getSchemaTypeName() const override { return "kqm:proteinType"; }
};

// The entries of one list, in document order; the list owns them.
template <typename Entry>
class kx_quant_normalisation_list : public kx_quant_savable {
 public:
  // Destroys the entries too, through the unique_ptr elements of the vector.
  ~kx_quant_normalisation_list() override = default;

  // Collects the children named by entryElementName and lets each entry load itself from its own
  // child element.
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element) {
    return umod_xml::readChildren(
        helper, element, entryElementName(), m_entries,
        [](Entry& entry, auto* entryHelper, const auto& child) {
          return entry.loadFromXml(entryHelper, child);
        });
  }
  // Mirror of loadFromXml: it uses the same element name, so what is written here can be found
  // again on reading.
  bool saveToXml(kxparser_internal::kx_XMLHelper* helper,
                 const kxparser_internal::kx_XMLElement& element) const override {
    return umod_xml::writeChildren(helper, element, entryElementName(), m_entries,
                                   [](const Entry& entry, auto* entryHelper, const auto& child) {
                                     return entry.saveToXml(entryHelper, child);
                                   });
  }

  // Signed to match the index of getEntry. With 3 entries the valid indexes are 0 to 2; an empty
  // list has none.
  int getNumberOfEntries() const { return static_cast<int>(m_entries.size()); }
  // Null when index is out of range.
  const Entry* getEntry(int index) const { return umod_xml::itemAt(m_entries, index); }

 protected:
  kx_quant_normalisation_list() = default;
  // A vector of unique_ptr cannot be copied by default, so the entries are duplicated one list to
  // the other. The base is default-constructed, which means nothing is taken from the base part of
  // the source.
  kx_quant_normalisation_list(const kx_quant_normalisation_list& other) : kx_quant_savable() {
    umod_xml::copyItems(m_entries, other.m_entries);
  }
  // Pure virtual here, so it must not be called from the list's constructors or destructor;
  // loading and saving call it on a complete object.
  virtual const char* entryElementName() const = 0;

 private:
  // Each entry has its own allocation, so a pointer from getEntry is not disturbed when the vector
  // itself moves its storage.
  std::vector<std::unique_ptr<Entry>> m_entries;
};

// Adds only the names to the shared list code: the schema type and the element name of the
// children.
class kx_quant_normalisation_peptides
    : public kx_quant_normalisation_list<kx_quant_normalisation_peptide> {
 public:
  kx_quant_normalisation_peptides() = default;
  kx_quant_normalisation_peptides(const kx_quant_normalisation_peptides&) = default;
  std::string getSchemaTypeName() const override { return "kqm:peptidesType"; }

 protected:
  // Used for both reading and writing; changing it alters which children are found as well as what
  // is saved.
  const char* entryElementName() const override { return "peptide"; }
};

class kx_quant_normalisation_proteins
    : public kx_quant_normalisation_list<kx_quant_normalisation_protein> {
 public:
  kx_quant_normalisation_proteins() = default;
  kx_quant_normalisation_proteins(const kx_quant_normalisation_proteins&) = default;
  std::string getSchemaTypeName() const override { return "kqm:proteinsType"; }

 protected:
  const char* entryElementName() const override { return "protein"; }
};

// The base class gets the attribute table at construction; this class adds the two lists through
// loadOwnContent and saveOwnContent.
class kx_quant_normalisation : public kx_quant_settings {
 public:
  kx_quant_normalisation();
  kx_quant_normalisation(const kx_quant_normalisation& other);
  kx_quant_normalisation& operator=(const kx_quant_normalisation& other);
  ~kx_quant_normalisation() override = default;

  std::string getSchemaTypeName() const override { return "kqm:normalisationType"; }

  // Null when the element had no such list.
  const kx_quant_normalisation_peptides* getPeptides() const { return m_peptides.get(); }
  // The list stays owned by this object. Assigning to the object replaces both lists, so pointers
  // obtained before that must not be used afterwards.
  const kx_quant_normalisation_proteins* getProteins() const { return m_proteins.get(); }

 protected:
  bool loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) override;
  bool saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                      const kxparser_internal::kx_XMLElement& element) const override;

 private:
  // Null means the list element was absent, which differs from a list that is there but has no
  // entries.
  std::unique_ptr<kx_quant_normalisation_peptides> m_peptides;
  std::unique_ptr<kx_quant_normalisation_proteins> m_proteins;
};

}  // namespace tessolin
