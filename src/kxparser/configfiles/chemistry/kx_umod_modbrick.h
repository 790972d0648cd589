// A modification brick of the Unimod configuration ("umod:brick"): a named
// building block of modification formulas with its element references and
// masses, written with four (average) and six (monoisotopic) decimals.
#pragma once

#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_IValidatable.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_umod_modbrick : public kx_xml_IValidatable {
 public:
  kx_umod_modbrick() = default;
  kx_umod_modbrick(const kx_umod_modbrick& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_modbrick& operator=(const kx_umod_modbrick& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_modbrick() override = default;

  std::string getSchemaTypeName() const override { return "umod:brick_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_modbrick& other);
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);

  const std::string& getTitle() const { return m_title; }
  double getAvgeMass() const { return m_avgeMass; }
  double getMonoMass() const { return m_monoMass; }
  int getNumberOfElements() const { return static_cast<int>(m_elements.size()); }

  // Both masses become the sums over the element references; the set flags
  // stay as they are.
  void recalculateMasses(const kx_umod_masslookup& lookup) {
    sumElementMasses(m_elements, lookup, m_monoMass, m_avgeMass);
  }

 private:
  kx_umod_elemrefs m_elements;
  std::string m_title;
  bool m_titleSet = false;
  std::string m_fullName;
  bool m_fullNameSet = false;
  double m_avgeMass = 0;
  bool m_avgeMassSet = false;
  double m_monoMass = 0;
  bool m_monoMassSet = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
