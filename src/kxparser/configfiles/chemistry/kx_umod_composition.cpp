/*
 * Carries a formula, its text and its two masses between memory, XML and a snapshot, and can reset
 * them or pass over them. The public XML methods only forward to protected ones, which neutral
 * losses share for their composition part. Validation goes through saveToXml, so it judges the XML
 * that saving would produce. Snapshot saving, loading and skipping all run over the single field
 * list in snapshotFields.
 */
#include "kxparser/configfiles/chemistry/kx_umod_composition.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_composition::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_composition::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_composition::copyFrom(const kx_umod_composition& other) {
  // Copying onto itself would hand copyItems the same list as source and target.
  if (&other == this) return;
  umod_xml::copyItems(m_elements, other.m_elements);
  m_composition = other.m_composition;
  m_compositionSet = other.m_compositionSet;
  m_avgeMass = other.m_avgeMass;
  m_avgeMassSet = other.m_avgeMassSet;
  m_monoMass = other.m_monoMass;
  m_monoMassSet = other.m_monoMassSet;
}

// Gives the state of a newly constructed object: no elements, empty text, zero masses and every
// flag unset.
void kx_umod_composition::defaultValues() {
  m_elements.clear();
  m_composition.clear();
  m_compositionSet = false;
  m_avgeMass = 0;
  m_avgeMassSet = false;
  m_monoMass = 0;
  m_monoMassSet = false;
}

bool kx_umod_composition::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) {
  return loadCompositionFromXml(helper, element);
}

bool kx_umod_composition::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                    const kxparser_internal::kx_XMLElement& element) const {
  return saveCompositionToXml(helper, element);
}

bool kx_umod_composition::loadCompositionFromXml(kxparser_internal::kx_XMLHelper* helper,
                                                 const kxparser_internal::kx_XMLElement& element) {
  auto load = [](kx_umod_elemref& ref, auto* h, const auto& e) { return ref.loadFromXml(h, e); };
  // Reading ends at the first part that fails; parts read before it stay changed, so after false
  // the object may be a mix of old and new values.
  return umod_xml::readChildren(helper, element, "umod:element", m_elements, load) &&
         umod_xml::readText(helper, element, "composition", m_composition, m_compositionSet) &&
         umod_xml::readMass(helper, element, "avge_mass", m_avgeMass, m_avgeMassSet) &&
         umod_xml::readMass(helper, element, "mono_mass", m_monoMass, m_monoMassSet);
}

bool kx_umod_composition::saveCompositionToXml(
    kxparser_internal::kx_XmlWriter* helper,
    const kxparser_internal::kx_XMLElement& element) const {
  auto save = [](const kx_umod_elemref& ref, auto* h, const auto& e) {
    return ref.saveToXml(h, e);
  };
  // A monoisotopic mass of 15.9949146 is written with six decimals as 15.994915, while the average
  // mass gets four.
  return umod_xml::writeChildren(helper, element, "umod:element", m_elements, save) &&
         umod_xml::writeText(helper, element, "composition", m_composition, m_compositionSet) &&
         umod_xml::writeDouble(helper, element, "avge_mass", m_avgeMass, 4, m_avgeMassSet) &&
         umod_xml::writeDouble(helper, element, "mono_mass", m_monoMass, 6, m_monoMassSet);
}

// The order here is the byte order of the snapshot, so moving a field changes the layout for
// saving, loading and skipping alike.
template <typename Self, typename Archive>
void kx_umod_composition::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_elements, self.m_composition, self.m_compositionSet, self.m_avgeMass,
          self.m_avgeMassSet, self.m_monoMass, self.m_monoMassSet);
}

void kx_umod_composition::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_composition::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

void kx_umod_composition::skipSnapshot(umod_snapshot::Reader& reader) {
  // The empty object only supplies the field types to the shared list; no value of it is used as
  // data and none is changed. Because the Skimmer walks the same list as loadSnapshot, the reader
  // ends up at the same place, and a static object spares constructing one per call.
  static const kx_umod_composition kShape;
  umod_snapshot::Skimmer skimmer(reader);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
