/*
 * Holds a parameter's two optional attributes and its text value and moves them between memory and
 * XML. A flag beside each attribute records its presence, so an empty attribute and an absent one
 * stay distinct through loading, copying and saving. Both validations go through the derived
 * class's saveToXml, so they judge the same XML that saving gives.
 */
#include "xml_utils/kx_xml_parameter.h"

#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xmlschema.h"

namespace tessolin {

using kxparser_internal::orEmpty;

std::string kx_xml_parameter::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_xml_parameter::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_xml_parameter::assignFrom(const kx_xml_parameter& other) {
  if (&other == this) return;
  m_name = other.m_name;
  m_nameSet = other.m_nameSet;
  m_description = other.m_description;
  m_descriptionSet = other.m_descriptionSet;
  m_value = other.m_value;
}

void kx_xml_parameter::clear() {
  clearName();
  clearDescription();
  m_value.clear();
}

void kx_xml_parameter::clearName() {
  m_name.clear();
  m_nameSet = false;
}

void kx_xml_parameter::clearDescription() {
  m_description.clear();
  m_descriptionSet = false;
}

void kx_xml_parameter::setName(const char* name) {
  m_name = orEmpty(name);
  m_nameSet = true;
}

void kx_xml_parameter::setDescription(const char* description) {
  m_description = orEmpty(description);
  m_descriptionSet = true;
}

void kx_xml_parameter::setValue(const char* value) { m_value = orEmpty(value); }

bool kx_xml_parameter::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                   const kxparser_internal::kx_XMLElement& element) {
  // Dropped before the test, so an element without the attribute leaves hasName() false instead of
  // keeping a name from an earlier load.
  clearName();
  if (helper->hasAttribute(element, "name")) {
    setName(helper->getAttribute(element, "name", false, "").c_str());
    // The name is already stored here, so a false return can leave it set.
    if (!helper->isOk()) return false;
  }
  clearDescription();
  if (helper->hasAttribute(element, "description")) {
    setDescription(helper->getAttribute(element, "description", false, "").c_str());
    if (!helper->isOk()) return false;
  }
  // Emptied before the read, so a failing getText leaves "" and not the previous value.
  setValue("");
  const std::string text = helper->getText(element);
  if (helper->isOk()) setValue(text.c_str());
  return helper->isOk();
}

bool kx_xml_parameter::_saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  // The flag decides, not the text: after setName(nullptr) the name is "" but set, and the
  // attribute is still handed to the helper.
  if (m_nameSet) {
    helper->setAttribute(element, "name", m_name, true);
    if (!helper->isOk()) return false;
  }
  if (m_descriptionSet) {
    helper->setAttribute(element, "description", m_description, true);
    if (!helper->isOk()) return false;
  }
  helper->setText(element, m_value.c_str());
  return helper->isOk();
}

}  // namespace tessolin
