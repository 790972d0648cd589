/*
 * Runs a list's own saveToXml, items included, inside validateSaved; the two methods differ only
 * in the flag that picks the shape check or the recursive one.
 */
#include "xml_utils/kx_xml_parameters.h"

#include "xml_utils/kx_xmlschema.h"

namespace tessolin {

std::string kx_xml_parameters::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_xml_parameters::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

}  // namespace tessolin
