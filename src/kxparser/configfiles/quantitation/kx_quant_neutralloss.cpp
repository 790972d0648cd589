/*
 * Reads and writes a composition together with one optional boolean attribute, and checks it by
 * way of its own saving. Both validators hand validateSaved a callback that runs saveToXml, so a
 * change to the saved form also changes what they check; they differ only in the boolean they
 * pass.
 */
#include "kxparser/configfiles/quantitation/kx_quant_neutralloss.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_neutralloss::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_neutralloss::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_neutralloss::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) {
  if (!loadElementsFromXml(helper, element)) return false;
  // Reset only once the elements are in: a failed element load returns earlier and leaves the flag
  // from a previous load as it was.
  m_flag = false;
  m_flagSet = false;
  return umod_xml::readBool(helper, element, "flag", m_flag, m_flagSet);
}

bool kx_quant_neutralloss::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) const {
  // The elements come first, the attribute after them.
  return saveElementsToXml(helper, element) &&
         umod_xml::writeBool(helper, element, "flag", m_flag, m_flagSet);
}

}  // namespace tessolin
