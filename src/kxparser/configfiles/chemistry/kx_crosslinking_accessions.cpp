/*
 * Moves protein accessions between memory and their XML elements. The list hands each child
 * element to the single accession's own load or save method, while shared helpers walk the
 * children. Errors travel as a false result, backed by the state of the XML helper, which is asked
 * after the element text is read or written. Both validations pass the save method on to
 * validateSaved, so a change to saving also reaches validation.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_accessions.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {
constexpr const char* kDatabaseName = "DatabaseName";
}  // namespace

std::string kx_crosslinking_accession::validateStructure(const kx_xmlschema* schema) const {
  // The false is all that separates this from validateAll, which passes true; the save step is the
  // same.
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_accession::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

// Even a null name marks the attribute as present, with an empty value. A later load, or
// assignment from an accession without a name, makes it absent again.
void kx_crosslinking_accession::setDatabaseName(const char* name) {
  m_databaseName = name != nullptr ? name : "";
  m_databaseNameSet = true;
}

bool kx_crosslinking_accession::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                            const kxparser_internal::kx_XMLElement& element) {
  // Everything is reset first, so an object that is loaded a second time keeps nothing of its
  // former content. After a failure it may still hold a newly read database name, but the
  // accession is empty.
  m_databaseName.clear();
  m_databaseNameSet = false;
  m_accession.clear();
  if (!umod_xml::readText(helper, element, kDatabaseName, m_databaseName, m_databaseNameSet)) {
    return false;
  }
  // Read into a local first, so that m_accession takes the text only once the helper confirms the
  // read.
  const std::string text = helper->getText(element);
  if (!helper->isOk()) return false;
  m_accession = text;
  return true;
}

bool kx_crosslinking_accession::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                          const kxparser_internal::kx_XMLElement& element) const {
  // The flag travels with the name because an empty string alone cannot tell an absent attribute
  // from an empty one.
  if (!umod_xml::writeText(helper, element, kDatabaseName, m_databaseName, m_databaseNameSet)) {
    return false;
  }
  helper->setText(element, m_accession.c_str());
  return helper->isOk();
}

kx_crosslinking_accessions::kx_crosslinking_accessions(const kx_crosslinking_accessions& other)
    : kx_xml_IValidatable() {
  // The vector holds unique_ptr items and cannot be copied as a whole, so the items are copied
  // through the helper.
  umod_xml::copyItems(m_accessions, other.m_accessions);
}

kx_crosslinking_accessions& kx_crosslinking_accessions::operator=(
    const kx_crosslinking_accessions& other) {
  umod_xml::copyItems(m_accessions, other.m_accessions);
  return *this;
}

std::string kx_crosslinking_accessions::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_accessions::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

void kx_crosslinking_accessions::appendAccession(const kx_crosslinking_accession& accession) {
  // The list stores its own copy, so later changes to the argument do not reach it.
  m_accessions.push_back(std::make_unique<kx_crosslinking_accession>(accession));
}

bool kx_crosslinking_accessions::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                             const kxparser_internal::kx_XMLElement& element) {
  // Adapts the member function to the callable that readChildren takes; the item type is deduced
  // from the list.
  auto load = [](auto& item, auto* h, const auto& e) { return item.loadFromXml(h, e); };
  return umod_xml::readChildren(helper, element, "kxm:accession", m_accessions, load);
}

bool kx_crosslinking_accessions::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                           const kxparser_internal::kx_XMLElement& element) const {
  auto save = [](const auto& item, auto* h, const auto& e) { return item.saveToXml(h, e); };
  // The element name must stay equal to the one in loadFromXml, or a saved list could not be read
  // back.
  return umod_xml::writeChildren(helper, element, "kxm:accession", m_accessions, save);
}

}  // namespace tessolin
