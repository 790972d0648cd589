/*
 * Writes one element reference as its symbol and number attributes and validates itself through
 * that same output. Each attribute is passed on with its flag, so a count that merely defaulted to
 * 1 stays distinct from a 1 that was given.
 */
#include "kxparser/configfiles/quantitation/kx_quant_element.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_element::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_element::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_element::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                 const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeText(helper, element, "symbol", m_symbol, m_symbolSet) &&
         umod_xml::writeInt(helper, element, "number", m_number, m_numberSet);
}

}  // namespace tessolin
