/*
 * Loads, saves, copies and validates the site and position of a modification along with its two
 * lists of neutral losses. Site and position each pair a string with a flag, so that a value given
 * as empty differs from one not given; the two must be changed together. Loading reads the loss
 * lists first and the texts after, while saving goes the other way round.
 */
#include "kxparser/configfiles/quantitation/kx_quant_specificity.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_specificity::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

std::string kx_quant_specificity::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

const kx_quant_neutralloss* kx_quant_specificity::getNeutralLoss(int index) const {
  return umod_xml::itemAt(m_neutralLosses, index);
}

const kx_quant_pepneutralloss* kx_quant_specificity::getPepNeutralLoss(int index) const {
  return umod_xml::itemAt(m_pepNeutralLosses, index);
}

void kx_quant_specificity::copyFrom(const kx_quant_specificity& other) {
  if (&other == this) return;
  // The lists own their items through unique_ptr, so they go through copyItems, while the strings
  // and flags are plainly assigned.
  umod_xml::copyItems(m_neutralLosses, other.m_neutralLosses);
  umod_xml::copyItems(m_pepNeutralLosses, other.m_pepNeutralLosses);
  m_site = other.m_site;
  m_siteSet = other.m_siteSet;
  m_position = other.m_position;
  m_positionSet = other.m_positionSet;
}

bool kx_quant_specificity::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) {
  // Generic in the item type, so one callback serves both kinds of loss although their classes
  // differ.
  const auto load = [](auto& item, auto* itemHelper, const auto& child) {
    return item.loadFromXml(itemHelper, child);
  };
  if (!umod_xml::readChildren(helper, element, "NeutralLoss", m_neutralLosses, load) ||
      !umod_xml::readChildren(helper, element, "PepNeutralLoss", m_pepNeutralLosses, load)) {
    // Leaving here skips the resets below, so site and position keep the values they had before
    // the call.
    return false;
  }
  // Value and flag are cleared together, so an object loaded a second time cannot show a site or
  // position from the first load.
  m_site.clear();
  m_siteSet = false;
  m_position.clear();
  m_positionSet = false;
  return umod_xml::readText(helper, element, "site", m_site, m_siteSet) &&
         umod_xml::readText(helper, element, "position", m_position, m_positionSet);
}

bool kx_quant_specificity::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) const {
  const auto save = [](const auto& item, auto* itemHelper, const auto& child) {
    return item.saveToXml(itemHelper, child);
  };
  return umod_xml::writeText(helper, element, "site", m_site, m_siteSet) &&
         umod_xml::writeText(helper, element, "position", m_position, m_positionSet) &&
         umod_xml::writeChildren(helper, element, "NeutralLoss", m_neutralLosses, save) &&
         umod_xml::writeChildren(helper, element, "PepNeutralLoss", m_pepNeutralLosses, save);
}

}  // namespace tessolin
