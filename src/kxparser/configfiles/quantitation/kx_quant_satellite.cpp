/*
 * Loads, saves, copies and validates an element whose only content is one optional modification
 * group, with a null pointer standing for "no group". Both validations save through the same
 * saveToXml and differ only in the flag given to validateSaved.
 */
#include "kxparser/configfiles/quantitation/kx_quant_satellite.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_satellite::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_satellite::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

void kx_quant_satellite::copyFrom(const kx_quant_satellite& other) {
  if (&other == this) return;
  // Makes a separate group for this object; a source without one clears the target's group.
  m_group = other.m_group ? std::make_unique<kx_quant_modgroup>(*other.m_group) : nullptr;
}

bool kx_quant_satellite::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) {
  // Dropped first, so each failure below leaves the satellite without a group instead of with an
  // old one.
  m_group.reset();
  // A missing child is not an error: the result is then just the helper's state.
  if (!helper->hasChildElement(element, "modifications", 0)) return helper->isOk();
  const kxparser_internal::kx_XMLElement child =
      helper->getChildElement(element, "modifications", 0);
  if (!helper->isOk()) return false;
  auto group = std::make_unique<kx_quant_modgroup>();
  if (!group->loadFromXml(helper, child) || !helper->isOk()) return false;
  // Taken over only after a complete read, so a half-read group is never kept.
  m_group = std::move(group);
  return true;
}

bool kx_quant_satellite::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                   const kxparser_internal::kx_XMLElement& element) const {
  if (m_group) {
    const kxparser_internal::kx_XMLElement child =
        helper->createChildElement(element, "modifications");
    if (child.isNull() || !helper->isOk() || !m_group->saveToXml(helper, child)) return false;
  }
  return helper->isOk();
}

}  // namespace tessolin
