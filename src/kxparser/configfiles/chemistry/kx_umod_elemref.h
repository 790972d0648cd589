// One element reference of a Unimod composition, amino acid or brick
// ("umod:element"): an element symbol and how many atoms of it. The count may
// be negative: a mass sum then subtracts that element's mass.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_quant_element;

class kx_umod_elemref : public kx_xml_IValidatable {
 public:
  kx_umod_elemref() = default;
  kx_umod_elemref(const kx_umod_elemref& other) : kx_xml_IValidatable() { copyFrom(other); }
  // The symbol and number of a quantitation method's element, each marked
  // set when given there. An element without a number counts one atom, as
  // in the quantitation document, though the number stays unset.
  explicit kx_umod_elemref(const kx_quant_element& element);
  kx_umod_elemref& operator=(const kx_umod_elemref& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_elemref() override = default;

  std::string getSchemaTypeName() const override { return "umod:elem_ref_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_elemref& other);
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing (umod_snapshot::Skimmer).
  static void skipSnapshot(umod_snapshot::Reader& reader);

  const std::string& getSymbol() const { return m_symbol; }
  void setSymbol(const std::string& symbol) {
    m_symbol = symbol;
    m_symbolSet = true;
  }
  bool hasSymbol() const { return m_symbolSet; }
  int getNumber() const { return m_number; }
  void setNumber(int number) {
    m_number = number;
    m_numberSet = true;
  }
  bool hasNumber() const { return m_numberSet; }

 private:
  std::string m_symbol;
  bool m_symbolSet = false;
  int m_number = 0;
  bool m_numberSet = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

using kx_umod_elemrefs = std::vector<std::unique_ptr<kx_umod_elemref>>;

// Finds the monoisotopic and average mass of the element with that symbol;
// false when there is none.
using kx_umod_masslookup =
    std::function<bool(const std::string& symbol, double& mono, double& avge)>;

// The masses of a formula: the sum of number x element mass over refs. A
// symbol that lookup does not know contributes nothing.
void sumElementMasses(const kx_umod_elemrefs& refs, const kx_umod_masslookup& lookup, double& mono,
                      double& avge);

}  // namespace tessolin
