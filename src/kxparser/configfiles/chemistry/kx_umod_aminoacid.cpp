/*
 * Moves an amino acid's state between memory, XML and a snapshot, and checks it against a schema.
 * Most values travel with a flag saying whether they were set, and the XML readers and writers get
 * both. The two validate methods hand saveToXml to validateSaved, so what is checked is what
 * saving would write. A new field has to be added to copyFrom, to both XML chains and to
 * snapshotFields, as each lists the fields by itself.
 */
#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_aminoacid::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_aminoacid::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_aminoacid::copyFrom(const kx_umod_aminoacid& other) {
  // Without this return copyItems would get one and the same list as source and target.
  if (&other == this) return;
  umod_xml::copyItems(m_elements, other.m_elements);
  m_title = other.m_title;
  m_titleSet = other.m_titleSet;
  m_threeLetter = other.m_threeLetter;
  m_threeLetterSet = other.m_threeLetterSet;
  m_fullName = other.m_fullName;
  m_fullNameSet = other.m_fullNameSet;
  m_avgeMass = other.m_avgeMass;
  m_avgeMassSet = other.m_avgeMassSet;
  m_monoMass = other.m_monoMass;
  m_monoMassSet = other.m_monoMassSet;
}

bool kx_umod_aminoacid::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) {
  auto load = [](kx_umod_elemref& ref, auto* h, const auto& e) { return ref.loadFromXml(h, e); };
  // The chain stops at the first failure, so after false the fields before it are already replaced
  // and those after it keep their old values.
  return umod_xml::readChildren(helper, element, "umod:element", m_elements, load) &&
         umod_xml::readText(helper, element, "title", m_title, m_titleSet) &&
         umod_xml::readText(helper, element, "three_letter", m_threeLetter, m_threeLetterSet) &&
         umod_xml::readText(helper, element, "full_name", m_fullName, m_fullNameSet) &&
         umod_xml::readMass(helper, element, "avge_mass", m_avgeMass, m_avgeMassSet) &&
         umod_xml::readMass(helper, element, "mono_mass", m_monoMass, m_monoMassSet);
}

bool kx_umod_aminoacid::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  auto save = [](const kx_umod_elemref& ref, auto* h, const auto& e) {
    return ref.saveToXml(h, e);
  };
  // The 4 and 6 are decimals: an average mass of 71.07793 goes out as 71.0779, so an XML round
  // trip can lose digits.
  return umod_xml::writeChildren(helper, element, "umod:element", m_elements, save) &&
         umod_xml::writeText(helper, element, "title", m_title, m_titleSet) &&
         umod_xml::writeText(helper, element, "three_letter", m_threeLetter, m_threeLetterSet) &&
         umod_xml::writeText(helper, element, "full_name", m_fullName, m_fullNameSet) &&
         umod_xml::writeDouble(helper, element, "avge_mass", m_avgeMass, 4, m_avgeMassSet) &&
         umod_xml::writeDouble(helper, element, "mono_mass", m_monoMass, 6, m_monoMassSet);
}

// Self is const when saving and not const when loading, so one list serves both directions and the
// order of reading cannot drift from the order of writing.
template <typename Self, typename Archive>
void kx_umod_aminoacid::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_elements, self.m_title, self.m_titleSet, self.m_threeLetter, self.m_threeLetterSet,
          self.m_fullName, self.m_fullNameSet, self.m_avgeMass, self.m_avgeMassSet, self.m_monoMass,
          self.m_monoMassSet);
}

void kx_umod_aminoacid::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_aminoacid::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

}  // namespace tessolin
