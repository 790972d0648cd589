/*
 * Carries one correction between memory and XML: three optional attributes, each with a flag that
 * tells whether it was given, and the element's text as the value. Loading resets each attribute
 * before reading it, and saving passes the flags on to the write helpers. The value stays a string
 * throughout, so no number conversion can alter its digits. Validation works on the output of
 * saveToXml.
 */
#include "kxparser/configfiles/quantitation/kx_quant_correction.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_correction::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_correction::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_quant_correction::copyFrom(const kx_quant_correction& other) {
  if (&other == this) return;
  m_shift = other.m_shift;
  m_shiftSet = other.m_shiftSet;
  m_type = other.m_type;
  m_typeSet = other.m_typeSet;
  m_element = other.m_element;
  m_elementSet = other.m_elementSet;
  m_value = other.m_value;
}

bool kx_quant_correction::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                      const kxparser_internal::kx_XMLElement& element) {
  // The reset keeps a reused object from showing the attribute of an earlier load; -1 with the
  // flag off stands for no shift.
  m_shift = -1;
  m_shiftSet = false;
  if (!umod_xml::readInt(helper, element, "shift", m_shift, m_shiftSet)) return false;
  m_type.clear();
  m_typeSet = false;
  if (!umod_xml::readText(helper, element, "type", m_type, m_typeSet)) return false;
  m_element.clear();
  m_elementSet = false;
  if (!umod_xml::readText(helper, element, "element", m_element, m_elementSet)) return false;
  std::string value = helper->getText(element);
  if (!helper->isOk()) return false;
  // Assigned only after the helper has reported success, so a failed text read leaves the former
  // value, "0.0" in a new object.
  m_value = std::move(value);
  return true;
}

bool kx_quant_correction::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) const {
  if (!umod_xml::writeInt(helper, element, "shift", m_shift, m_shiftSet) ||
      !umod_xml::writeText(helper, element, "type", m_type, m_typeSet) ||
      !umod_xml::writeText(helper, element, "element", m_element, m_elementSet)) {
    return false;
  }
  helper->setText(element, m_value.c_str());
  return helper->isOk();
}

}  // namespace tessolin
