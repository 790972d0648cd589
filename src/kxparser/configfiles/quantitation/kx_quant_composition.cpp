/*
 * Keeps a list of owned elements and moves it between memory and XML. Loading and saving the list
 * sit in two protected helpers, so that derived kinds can reuse them next to content of their own,
 * and the public load and save only wrap those helpers. Each element is filled here on reading but
 * writes itself on saving. Validation is run on what saveToXml produces.
 */
#include "kxparser/configfiles/quantitation/kx_quant_composition.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_composition::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_composition::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

const kx_quant_element* kx_quant_composition::getElement(int index) const {
  // The negative test must come before the cast below, as -1 turned into size_t would become a
  // huge index. On an empty list even index 0 gives null.
  if (index < 0 || index >= getNumberOfElements()) return nullptr;
  return m_elements[static_cast<size_t>(index)].get();
}

void kx_quant_composition::copyFrom(const kx_quant_composition& other) {
  umod_xml::copyItems(m_elements, other.m_elements);
}

bool kx_quant_composition::loadElementsFromXml(kxparser_internal::kx_XMLHelper* helper,
                                               const kxparser_internal::kx_XMLElement& element) {
  return umod_xml::readChildren(
      helper, element, "element", m_elements,
      [](kx_quant_element& item, auto* itemHelper, const auto& child) {
        std::string symbol;
        bool symbolSet = false;
        int number = kx_quant_element::kDefaultNumber;
        bool numberSet = false;
        if (!umod_xml::readText(itemHelper, child, "symbol", symbol, symbolSet) ||
            !umod_xml::readInt(itemHelper, child, "number", number, numberSet)) {
          return false;
        }
        // Values go through the setters because these also raise the flags, and only for
        // attributes that were found. A child with a symbol but no number thus keeps the count 1
        // with hasNumber false, and saving it does not add a number.
        if (symbolSet) item.setSymbol(symbol);
        if (numberSet) item.setNumber(number);
        return true;
      });
}

bool kx_quant_composition::saveElementsToXml(
    kxparser_internal::kx_XMLHelper* helper,
    const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeChildren(
      helper, element, "element", m_elements,
      [](const kx_quant_element& item, auto* itemHelper, const auto& child) {
        return item.saveToXml(itemHelper, child);
      });
}

bool kx_quant_composition::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) {
  return loadElementsFromXml(helper, element) && helper->isOk();
}

bool kx_quant_composition::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) const {
  return saveElementsToXml(helper, element);
}

}  // namespace tessolin
