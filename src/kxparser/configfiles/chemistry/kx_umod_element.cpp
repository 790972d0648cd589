/*
 * Moves one element between XML attributes, snapshot bytes and memory, and validates it by way of
 * its XML form. Both XML loading and the mass setters go through parseMass, which keeps a mass's
 * text, value and set flag in step. Saving writes the text rather than the value, so the two must
 * agree. Loading and saving XML stop at the first failure.
 */
#include "kxparser/configfiles/chemistry/kx_umod_element.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"
#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "xml_utils/kx_XMLMessages.h"

namespace tessolin {

// Both validations hand validateSaved a callback that runs saveToXml, so what is checked is the
// element as it would be written; only the flag differs.
std::string kx_umod_element::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_umod_element::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_umod_element::copyFrom(const kx_umod_element& other) {
  if (&other == this) return;
  m_title = other.m_title;
  m_titleSet = other.m_titleSet;
  m_fullName = other.m_fullName;
  m_fullNameSet = other.m_fullNameSet;
  m_avgeMass = other.m_avgeMass;
  m_monoMass = other.m_monoMass;
}

bool kx_umod_element::parseMass(const std::string& text, Mass& mass) {
  double value = 0;
  int used = 0;
  // The %n conversion is not counted in the result, so 1 means a number was read. Returning here
  // leaves mass untouched, which the setters rely on.
  if (std::sscanf(text.c_str(), "%lf%n", &value, &used) != 1) return false;
  // The text written back states the mass the search uses: a plain decimal
  // number as it was written (a trailer after it left out), any other form
  // (an exponent, hex) as the value it was read as.
  std::string number = text.substr(0, static_cast<std::size_t>(used));
  // %lf skips leading blanks but %n counts them, so they are still in the cut text.
  const std::size_t first = number.find_first_not_of(" \t");
  number = first == std::string::npos ? std::string() : number.substr(first);
  // For example, "12.011 u" keeps "12.011", while "1.5e1" contains an e and becomes "15".
  if (number.empty() || number.find_first_not_of("0123456789.-+") != std::string::npos) {
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    // Fixed notation can outgrow the buffer: 1e100 needs 101 digits, so to_string takes over.
    number = written.ec == std::errc() ? std::string(digits, written.ptr) : std::to_string(value);
  }
  mass.text = number;
  mass.value = value;
  mass.set = true;
  return true;
}

bool kx_umod_element::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) {
  if (!umod_xml::readText(helper, element, "title", m_title, m_titleSet) ||
      !umod_xml::readText(helper, element, "full_name", m_fullName, m_fullNameSet)) {
    return false;
  }
  // Each mass is reset first, so reloading an object cannot keep an old mass when the attribute is
  // absent or unreadable.
  for (auto [name, mass] : {std::pair{"avge_mass", &m_avgeMass}, {"mono_mass", &m_monoMass}}) {
    *mass = Mass();
    std::string text;
    if (helper->readAttribute(element, name, text, false) && parseMass(text, *mass) &&
        !helper->checkMass(name, text, mass->value)) {
      return false;
    }
    // A false from readAttribute or parseMass skips the block above, so the helper's own state
    // decides whether that was an error.
    if (!helper->isOk()) return false;
  }
  return true;
}

bool kx_umod_element::saveToXml(kxparser_internal::kx_XmlWriter* helper,
                                const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeText(helper, element, "title", m_title, m_titleSet) &&
         umod_xml::writeText(helper, element, "full_name", m_fullName, m_fullNameSet) &&
         umod_xml::writeText(helper, element, "avge_mass", m_avgeMass.text, m_avgeMass.set) &&
         umod_xml::writeText(helper, element, "mono_mass", m_monoMass.text, m_monoMass.set);
}

bool kx_umod_element::setAvgeMass(const std::string& text, kx_errs* errs) {
  // Unlike loadFromXml, the setters do not call checkMass.
  if (parseMass(text, m_avgeMass)) return true;
  if (errs != nullptr)
    errs->addMessage(kxparser_internal::kXmlWrongFormat, "avge_mass", text.c_str());
  return false;
}

bool kx_umod_element::setMonoMass(const std::string& text, kx_errs* errs) {
  if (parseMass(text, m_monoMass)) return true;
  if (errs != nullptr)
    errs->addMessage(kxparser_internal::kXmlWrongFormat, "mono_mass", text.c_str());
  return false;
}

// Self is const when saving and mutable when loading. The field order is the byte layout, so
// changing it makes existing snapshots read wrongly.
template <typename Self, typename Archive>
void kx_umod_element::snapshotFields(Self& self, Archive& archive) {
  archive(self.m_title, self.m_titleSet, self.m_fullName, self.m_fullNameSet,
          self.m_avgeMass.text, self.m_avgeMass.value, self.m_avgeMass.set,
          self.m_monoMass.text, self.m_monoMass.value, self.m_monoMass.set);
}

void kx_umod_element::saveSnapshot(umod_snapshot::Writer& writer) const {
  snapshotFields(*this, writer);
}

void kx_umod_element::loadSnapshot(umod_snapshot::Reader& reader) { snapshotFields(*this, reader); }

}  // namespace tessolin
