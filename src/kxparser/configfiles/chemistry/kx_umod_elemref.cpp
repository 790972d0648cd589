/*
 * Reads, writes, copies and snapshots an element symbol with its atom count, and adds up masses
 * over a list of such pairs. Symbol and count each carry a flag telling whether they were given;
 * copying, XML and snapshots pass the flags along, while the mass sum looks only at the values.
 * Both validators hand saveToXml to validateSaved, so they judge what would be written.
 */
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

std::string kx_umod_elemref::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_elemref::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_elemref::copyFrom(const kx_umod_elemref& other) {
  if (&other == this) return;
  m_symbol = other.m_symbol;
  m_symbolSet = other.m_symbolSet;
  m_number = other.m_number;
  m_numberSet = other.m_numberSet;
}

bool kx_umod_elemref::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) {
  return umod_xml::readText(helper, element, "symbol", m_symbol, m_symbolSet) &&
         umod_xml::readInt(helper, element, "number", m_number, m_numberSet);
}

bool kx_umod_elemref::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeText(helper, element, "symbol", m_symbol, m_symbolSet) &&
         umod_xml::writeInt(helper, element, "number", m_number, m_numberSet);
}

void sumElementMasses(const kx_umod_elemrefs& refs, const kx_umod_masslookup& lookup, double& mono,
                      double& avge) {
  // The results are cleared first, so an empty list gives zero masses. With lookup masses of 1 and
  // 16, counts of 2 and 1 give 2 x 1 + 1 x 16 = 18.
  mono = 0;
  avge = 0;
  for (const auto& ref : refs) {
    double elementMono = 0;
    double elementAvge = 0;
    if (!lookup(ref->getSymbol(), elementMono, elementAvge)) continue;
    mono += ref->getNumber() * elementMono;
    avge += ref->getNumber() * elementAvge;
  }
}

template <typename Self, typename Archive>
void kx_umod_elemref::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_symbol, self.m_symbolSet, self.m_number, self.m_numberSet);
}

void kx_umod_elemref::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_elemref::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

void kx_umod_elemref::skipSnapshot(umod_snapshot::Reader& reader) {
  // One default object, built on the first call, supplies the fields to walk; its values do not
  // matter.
  static const kx_umod_elemref kShape;
  umod_snapshot::Skimmer skimmer(reader);
  snapshotFields(kShape, skimmer);
}

}  // namespace tessolin
