// An amino acid of the Unimod configuration ("umod:aa"): its one-letter code
// (title), three-letter code, full name, formula as element references and
// its masses, written with four (average) and six (monoisotopic) decimals.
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

class kx_umod_aminoacid : public kx_xml_IValidatable {
 public:
  kx_umod_aminoacid() = default;
  kx_umod_aminoacid(const kx_umod_aminoacid& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_aminoacid& operator=(const kx_umod_aminoacid& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_aminoacid() override = default;

  std::string getSchemaTypeName() const override { return "umod:aa_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_aminoacid& other);
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);

  const std::string& getTitle() const { return m_title; }
  void setTitle(const std::string& title) {
    m_title = title;
    m_titleSet = true;
  }
  const std::string& getThreeLetter() const { return m_threeLetter; }
  void setThreeLetter(const std::string& threeLetter) {
    m_threeLetter = threeLetter;
    m_threeLetterSet = true;
  }
  const std::string& getFullName() const { return m_fullName; }
  void setFullName(const std::string& fullName) {
    m_fullName = fullName;
    m_fullNameSet = true;
  }
  double getAvgeMass() const { return m_avgeMass; }
  void setAvgeMass(double mass) {
    m_avgeMass = mass;
    m_avgeMassSet = true;
  }
  double getMonoMass() const { return m_monoMass; }
  void setMonoMass(double mass) {
    m_monoMass = mass;
    m_monoMassSet = true;
  }

  int getNumberOfElements() const { return static_cast<int>(m_elements.size()); }
  // The caller keeps 0 <= index < getNumberOfElements().
  const kx_umod_elemref* getElement(int index) const {
    return m_elements[static_cast<std::size_t>(index)].get();
  }
  void appendElement(const kx_umod_elemref& element) {
    m_elements.push_back(std::make_unique<kx_umod_elemref>(element));
  }

  // Both masses become the sums over the element references; the set flags
  // stay as they are.
  void recalculateMasses(const kx_umod_masslookup& lookup) {
    sumElementMasses(m_elements, lookup, m_monoMass, m_avgeMass);
  }

 private:
  kx_umod_elemrefs m_elements;
  std::string m_title;
  bool m_titleSet = false;
  std::string m_threeLetter;
  bool m_threeLetterSet = false;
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
