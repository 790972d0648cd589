/*
 * Moves a locally defined modification between XML and memory, and makes deep copies of it.
 * Loading replaces specificities, delta, ignored compositions and title in that order and stops at
 * the first failure, so the later parts then keep their earlier content. Saving writes the title
 * first and the child elements after it, and validation works through the same save path.
 */
#include "kxparser/configfiles/quantitation/kx_quant_localdef.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_localdef::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_localdef::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

const kx_quant_specificity* kx_quant_localdef::getSpecificity(int index) const {
  // The range test has to come before the cast, because -1 as size_t would be a huge index. With
  // two specificities, 0 and 1 are valid and 2 gives null.
  if (index < 0 || index >= getNumberOfSpecificities()) return nullptr;
  return m_specificities[static_cast<size_t>(index)].get();
}

const kx_quant_composition* kx_quant_localdef::getIgnored(int index) const {
  if (index < 0 || index >= getNumberOfIgnored()) return nullptr;
  return m_ignored[static_cast<size_t>(index)].get();
}

void kx_quant_localdef::copyFrom(const kx_quant_localdef& other) {
  if (&other == this) return;
  umod_xml::copyItems(m_specificities, other.m_specificities);
  // The copy gets a composition of its own, and a source without a delta also removes the one held
  // here.
  m_delta = other.m_delta ? std::make_unique<kx_quant_composition>(*other.m_delta) : nullptr;
  umod_xml::copyItems(m_ignored, other.m_ignored);
  m_title = other.m_title;
  m_titleSet = other.m_titleSet;
}

bool kx_quant_localdef::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                    const kxparser_internal::kx_XMLElement& element) {
  const auto load = [](auto& item, auto* itemHelper, const auto& child) {
    return item.loadFromXml(itemHelper, child);
  };
  if (!umod_xml::readChildren(helper, element, "specificity", m_specificities, load)) return false;

  // Only the first delta counts.
  m_delta.reset();
  if (helper->hasChildElement(element, "delta", 0)) {
    const kxparser_internal::kx_XMLElement child = helper->getChildElement(element, "delta", 0);
    if (!helper->isOk()) return false;
    // Filled as a local object and moved in only on success, so a failed load leaves m_delta null
    // instead of half read.
    auto delta = std::make_unique<kx_quant_composition>();
    if (!delta->loadFromXml(helper, child)) return false;
    m_delta = std::move(delta);
  }
  // Also reached when no delta was found, so that a helper error during the lookup does not pass
  // for an absent delta.
  if (!helper->isOk()) return false;

  if (!umod_xml::readChildren(helper, element, "Ignore", m_ignored, load)) return false;
  m_title.clear();
  m_titleSet = false;
  return umod_xml::readText(helper, element, "title", m_title, m_titleSet);
}

bool kx_quant_localdef::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                  const kxparser_internal::kx_XMLElement& element) const {
  const auto save = [](const auto& item, auto* itemHelper, const auto& child) {
    return item.saveToXml(itemHelper, child);
  };
  if (!umod_xml::writeText(helper, element, "title", m_title, m_titleSet) ||
      !umod_xml::writeChildren(helper, element, "specificity", m_specificities, save)) {
    return false;
  }
  if (m_delta) {
    const kxparser_internal::kx_XMLElement child = helper->createChildElement(element, "delta");
    if (child.isNull() || !helper->isOk() || !m_delta->saveToXml(helper, child)) return false;
  }
  return umod_xml::writeChildren(helper, element, "Ignore", m_ignored, save);
}

}  // namespace tessolin
