/*
 * Loads, saves and validates an element made of its own text plus an optional site and position,
 * each with a flag that records whether it was given. Loading takes the text first, whereas saving
 * sets it last, after both optional values have been written.
 */
#include "kxparser/configfiles/quantitation/kx_quant_unmodified.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_unmodified::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_unmodified::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_unmodified::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) {
  m_text = helper->getText(element);
  // On failure m_text has already been assigned, while site and position still hold their earlier
  // values.
  if (!helper->isOk()) return false;
  m_site.clear();
  m_siteSet = false;
  m_position.clear();
  m_positionSet = false;
  return umod_xml::readText(helper, element, "site", m_site, m_siteSet) &&
         umod_xml::readText(helper, element, "position", m_position, m_positionSet);
}

bool kx_quant_unmodified::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) const {
  // The flags go along with the strings, since an empty string alone does not show whether the
  // value was given.
  if (!umod_xml::writeText(helper, element, "site", m_site, m_siteSet) ||
      !umod_xml::writeText(helper, element, "position", m_position, m_positionSet)) {
    return false;
  }
  helper->setText(element, m_text.c_str());
  return helper->isOk();
}

}  // namespace tessolin
