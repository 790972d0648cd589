/*
 * Reads, writes, copies and checks one component of a quantitation method. Loading fills the child
 * lists and the optional parts from an XML element; saving writes them back in its own fixed
 * order, which is not the reading order. The name and file index each carry a separate flag, while
 * the optional objects count as present when their pointer is not null. Both validations go
 * through saveToXml, so a change there also changes what is validated.
 */
#include "kxparser/configfiles/quantitation/kx_quant_component.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

std::string kx_quant_component::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

// Differs from validateStructure only in the true handed to validateSaved. The callback is the
// same, so both check the members as they stand now, not the XML they were read from.
std::string kx_quant_component::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* helper, const auto& element) {
    return saveToXml(helper, element);
  });
}

const kx_quant_modgroup* kx_quant_component::getModificationGroupByNumber(int index) const {
  return umod_xml::itemAt(m_groups, index);
}

const kx_quant_isotope* kx_quant_component::getIsotopeByNumber(int index) const {
  return umod_xml::itemAt(m_isotopes, index);
}

const kx_quant_correction* kx_quant_component::getCorrectionByNumber(int index) const {
  return umod_xml::itemAt(m_corrections, index);
}

void kx_quant_component::defaultValues() {
  m_moverz.reset();
  m_groups.clear();
  m_isotopes.clear();
  m_fileIndex = 1;
  m_fileIndexSet = false;
  m_corrections.clear();
  m_name.clear();
  m_nameSet = false;
  m_satellite.reset();
}

void kx_quant_component::copyFrom(const kx_quant_component& other) {
  // Without this test, assigning a component to itself would lose everything, because
  // defaultValues would empty the source before it is copied.
  if (&other == this) return;
  defaultValues();
  // The object is cloned rather than shared, since each component owns its parts through
  // unique_ptr. An absent part needs no branch: defaultValues has already left the pointer null.
  if (other.m_moverz) m_moverz = std::make_unique<kx_quant_moverz>(*other.m_moverz);
  umod_xml::copyItems(m_groups, other.m_groups);
  umod_xml::copyItems(m_isotopes, other.m_isotopes);
  m_fileIndex = other.m_fileIndex;
  m_fileIndexSet = other.m_fileIndexSet;
  umod_xml::copyItems(m_corrections, other.m_corrections);
  if (other.m_nameSet) {
    m_name = other.m_name;
    m_nameSet = true;
  }
  if (other.m_satellite) m_satellite = std::make_unique<kx_quant_satellite>(*other.m_satellite);
}

bool kx_quant_component::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                     const kxparser_internal::kx_XMLElement& element) {
  const auto load = [](auto& item, auto* itemHelper, const auto& child) {
    return item.loadFromXml(itemHelper, child);
  };
  // The first failure returns at once, so a false result can leave the component partly loaded,
  // with later members still holding their former values.
  if (!umod_xml::readChildren(helper, element, "modifications", m_groups, load) ||
      !umod_xml::readFirstChild(helper, element, "moverz", m_moverz) ||
      !umod_xml::readChildren(helper, element, "isotope", m_isotopes, load)) {
    return false;
  }

  // Reset before looking for the child, so that a component loaded a second time does not keep the
  // index of the first load.
  m_fileIndex = 1;
  m_fileIndexSet = false;
  if (helper->hasChildElement(element, "file_index", 0)) {
    const kxparser_internal::kx_XMLElement child =
        helper->getChildElement(element, "file_index", 0);
    if (!helper->isOk()) return false;
    const int fileIndex = helper->getTextInt(child);
    if (!helper->isOk()) return false;
    // Stored only after the conversion has succeeded; a failed one leaves the index at 1 and
    // unflagged.
    m_fileIndex = fileIndex;
    m_fileIndexSet = true;
  }
  if (!helper->isOk()) return false;

  if (!umod_xml::readChildren(helper, element, "correction", m_corrections, load)) return false;
  m_name.clear();
  m_nameSet = false;
  if (!umod_xml::readText(helper, element, "name", m_name, m_nameSet)) return false;
  return umod_xml::readFirstChild(helper, element, "satellite", m_satellite);
}

bool kx_quant_component::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                   const kxparser_internal::kx_XMLElement& element) const {
  const auto save = [](const auto& item, auto* itemHelper, const auto& child) {
    return item.saveToXml(itemHelper, child);
  };
  if (!umod_xml::writeText(helper, element, "name", m_name, m_nameSet) ||
      !umod_xml::writeChildren(helper, element, "modifications", m_groups, save) ||
      !umod_xml::writeChild(helper, element, "moverz", m_moverz) ||
      !umod_xml::writeChildren(helper, element, "isotope", m_isotopes, save)) {
    return false;
  }
  // The flag decides, not the number: an index of 1 that was read is written back, while the
  // default 1 is left out.
  if (m_fileIndexSet &&
      !umod_xml::writeChildText(helper, element, "file_index", std::to_string(m_fileIndex))) {
    return false;
  }
  return umod_xml::writeChildren(helper, element, "correction", m_corrections, save) &&
         umod_xml::writeChild(helper, element, "satellite", m_satellite);
}

}  // namespace tessolin
