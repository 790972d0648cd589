/*
 * Takes a settings group through its three stages in the same order for loading and saving.
 * Because the stages are chained with &&, an overriding content hook runs only once the parameters
 * and attributes have succeeded, and may use the attributes already loaded.
 */
#include "kxparser/configfiles/quantitation/kx_quant_settings.h"

namespace tessolin {

std::string kx_quant_settings::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_settings::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_settings::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) {
  // The base class name is required: an unqualified call would find this method again and recurse
  // without end.
  return kx_quant_parameters::loadFromXml(helper, element) &&
         m_attributes.load(helper, element) && loadOwnContent(helper, element);
}

bool kx_quant_settings::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  return kx_quant_parameters::saveToXml(helper, element) && m_attributes.save(helper, element) &&
         saveOwnContent(helper, element);
}

// Default for a group without content of its own: it reads nothing but still passes on an error
// the helper holds.
bool kx_quant_settings::loadOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement&) {
  return helper->isOk();
}

bool kx_quant_settings::saveOwnContent(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement&) const {
  return helper->isOk();
}

}  // namespace tessolin
