// A Unimod composition: a formula as element references with its text and
// its average and monoisotopic masses. It is the delta of a modification, an
// Ignore entry, and the base of every neutral loss. Masses are written with
// four (average) and six (monoisotopic) decimals.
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

class kx_quant_component;
class kx_quant_composition;
class kx_umod_configfile;

class kx_umod_composition : public kx_xml_IValidatable {
 public:
  kx_umod_composition() = default;
  kx_umod_composition(const kx_umod_composition& other) : kx_xml_IValidatable() { copyFrom(other); }
  kx_umod_composition& operator=(const kx_umod_composition& other) {
    copyFrom(other);
    return *this;
  }
  ~kx_umod_composition() override = default;

  std::string getSchemaTypeName() const override { return "umod:composition_t"; }
  std::string validateStructure(const kx_xmlschema* schema) const override;
  std::string validateAll(const kx_xmlschema* schema) const override;

  void copyFrom(const kx_umod_composition& other);
  void defaultValues();
  bool loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                   const kxparser_internal::kx_XMLElement& element);
  bool saveToXml(kxparser_internal::kx_XmlWriter* helper,
                 const kxparser_internal::kx_XMLElement& element) const;
  // The same state as a snapshot's bytes (kx_umod_snapshot_io.h).
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  void loadSnapshot(umod_snapshot::Reader& reader);
  // Passes over that state in reader, building nothing (umod_snapshot::Skimmer).
  static void skipSnapshot(umod_snapshot::Reader& reader);

  int getNumberOfElements() const { return static_cast<int>(m_elements.size()); }
  // The caller keeps 0 <= index < getNumberOfElements().
  const kx_umod_elemref* getElement(int index) const {
    return m_elements[static_cast<std::size_t>(index)].get();
  }
  void appendElement(const kx_umod_elemref& element) {
    m_elements.push_back(std::make_unique<kx_umod_elemref>(element));
  }

  const std::string& getComposition() const { return m_composition; }
  void setComposition(const std::string& composition) {
    m_composition = composition;
    m_compositionSet = true;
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

  // Both masses become the sums over the element references; the set flags
  // stay as they are.
  void recalculateMasses(const kx_umod_masslookup& lookup) {
    sumElementMasses(m_elements, lookup, m_monoMass, m_avgeMass);
  }

  // Becomes the formula of a quantitation method's composition, its masses
  // (both marked set) summed from unimod's elements; the composition text
  // stays unset. False when unimod has no element of one of the symbols:
  // missingSymbol (when given) receives it and the masses are not to be used.
  bool setFromQuantComposition(const kx_quant_composition& composition,
                               const kx_umod_configfile& unimod,
                               std::string* missingSymbol = nullptr);
  // Recomputes both masses with the component's isotope substitutions (the
  // first substitution naming a symbol as the one it replaces gives the
  // element to use); set flags stay. Nothing changes without substitutions.
  // False, and nothing changed, when an element to use is missing from
  // unimod; missingSymbol receives its symbol.
  bool applyIsotopeSubstitutions(const kx_umod_configfile& unimod,
                                 const kx_quant_component& component,
                                 std::string* missingSymbol = nullptr);

 protected:
  // The composition part shared with neutral losses.
  bool loadCompositionFromXml(kxparser_internal::kx_XMLHelper* helper,
                              const kxparser_internal::kx_XMLElement& element);
  bool saveCompositionToXml(kxparser_internal::kx_XmlWriter* helper,
                            const kxparser_internal::kx_XMLElement& element) const;

 private:
  kx_umod_elemrefs m_elements;
  std::string m_composition;
  bool m_compositionSet = false;
  double m_avgeMass = 0;
  bool m_avgeMassSet = false;
  double m_monoMass = 0;
  bool m_monoMassSet = false;

  // Every field of the state, in snapshot order: one list for both ways.
  template <typename Self, typename Archive>
  static void snapshotFields(Self& self, Archive& archive);
};

}  // namespace tessolin
