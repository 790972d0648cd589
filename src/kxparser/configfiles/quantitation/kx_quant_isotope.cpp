/*
 * Loads, saves, copies and checks a pair of texts, each with its own presence flag. Loading clears
 * a text and its flag just before reading the child of that name, and saving goes by the flags
 * alone. Both validation calls hand validateSaved a callback to saveToXml, so a change to saving
 * also changes what is validated.
 */
#include "kxparser/configfiles/quantitation/kx_quant_isotope.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_isotope::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_isotope::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_quant_isotope::copyFrom(const kx_quant_isotope& other) {
  if (&other == this) return;
  m_old = other.m_old;
  m_oldSet = other.m_oldSet;
  m_new = other.m_new;
  m_newSet = other.m_newSet;
}

bool kx_quant_isotope::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                   const kxparser_internal::kx_XMLElement& element) {
  m_old.clear();
  m_oldSet = false;
  // Returning here leaves m_new and its flag as they were before the call, since they are reset
  // only further down.
  if (!umod_xml::readChildText(helper, element, "old", m_old, m_oldSet)) return false;
  m_new.clear();
  m_newSet = false;
  return umod_xml::readChildText(helper, element, "new", m_new, m_newSet);
}

bool kx_quant_isotope::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                 const kxparser_internal::kx_XMLElement& element) const {
  if (m_oldSet && !umod_xml::writeChildText(helper, element, "old", m_old)) return false;
  if (m_newSet && !umod_xml::writeChildText(helper, element, "new", m_new)) return false;
  return helper->isOk();
}

}  // namespace tessolin
