/*
 * Handles a composition that carries one optional boolean attribute: loading, saving and
 * validation. The validators pass saveToXml to validateSaved as a callback, so they work on the
 * saved form of the object and not on its members directly; the boolean argument is their only
 * difference.
 */
#include "kxparser/configfiles/quantitation/kx_quant_pepneutralloss.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_pepneutralloss::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_pepneutralloss::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

bool kx_quant_pepneutralloss::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                          const kxparser_internal::kx_XMLElement& element) {
  if (!loadElementsFromXml(helper, element)) return false;
  // Value and presence mark are cleared together, so neither can carry over from an earlier load
  // into the attribute read below.
  m_required = false;
  m_requiredSet = false;
  return umod_xml::readBool(helper, element, "required", m_required, m_requiredSet);
}

bool kx_quant_pepneutralloss::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                        const kxparser_internal::kx_XMLElement& element) const {
  // The elements come first, the attribute after them.
  return saveElementsToXml(helper, element) &&
         umod_xml::writeBool(helper, element, "required", m_required, m_requiredSet);
}

}  // namespace tessolin
