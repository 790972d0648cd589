/*
 * Validates a derived element by passing its virtual saveToXml to validateSaved as a callback,
 * with the flag alone separating the structure check from the full one.
 */
#include "kxparser/configfiles/quantitation/kx_quant_savable.h"

namespace tessolin {

std::string kx_quant_savable::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_savable::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

}  // namespace tessolin
