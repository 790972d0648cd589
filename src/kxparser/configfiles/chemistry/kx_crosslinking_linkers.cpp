/*
 * Moves crosslinker data between XML elements and a tree of owned objects: the linkers, each
 * linker, and its monolinks and does-not-pair-with entries. Each loadFromXml and saveToXml handles
 * one level and passes child elements down through the umod_xml functions, so one call at the top
 * walks the whole tree. All levels share the caller's helper, and its error state ends the work
 * early. Validation goes through the same saving code, so what is checked is what would be
 * written.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_linkers.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {

// Used by both the linker and the does-not-pair-with entry, for loading as well as saving; a
// different spelling on one side would lose the name on a round trip.
constexpr const char* kModFileName = "ModFileName";

}  // namespace

// --- monolink

std::string kx_crosslinking_monolink::validateStructure(const kx_xmlschema* schema) const {
  // The lambda writes this object into whatever element validateSaved supplies. The false flag is
  // the only difference from validateAll, which passes true.
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_monolink::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

bool kx_crosslinking_monolink::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                           const kxparser_internal::kx_XMLElement& element) {
  // The text goes through a local and is stored only when the helper reports no error, so a failed
  // load leaves an empty code rather than the previous one.
  m_text.clear();
  const std::string text = helper->getText(element);
  if (!helper->isOk()) return false;
  m_text = text;
  return true;
}

bool kx_crosslinking_monolink::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                         const kxparser_internal::kx_XMLElement& element) const {
  // There is no presence flag here, unlike the modification file names: an empty code is written
  // as empty text and the element remains.
  helper->setText(element, m_text.c_str());
  return helper->isOk();
}

// --- does not pair with

kx_crosslinking_does_not_pair_with::kx_crosslinking_does_not_pair_with(
    const kx_crosslinking_does_not_pair_with& other)
    : kx_xml_IValidatable() {
  // The base part is newly constructed and only the name comes from other. The flag goes with it,
  // because the text alone cannot tell a missing name from an empty one.
  umod_xml::copyText(m_modFileName, m_modFileNameSet, other.m_modFileName, other.m_modFileNameSet);
}

kx_crosslinking_does_not_pair_with& kx_crosslinking_does_not_pair_with::operator=(
    const kx_crosslinking_does_not_pair_with& other) {
  // Without this test a self-assignment would pass the same strings to copyText as source and
  // target.
  if (&other != this) {
    umod_xml::copyText(m_modFileName, m_modFileNameSet, other.m_modFileName,
                       other.m_modFileNameSet);
  }
  return *this;
}

std::string kx_crosslinking_does_not_pair_with::validateStructure(
    const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_does_not_pair_with::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

// Null is stored as an empty name that still counts as present: after setModFileName(nullptr),
// getModFileName() gives "" and hasModFileName() gives true. Only a load or an assignment can make
// the name absent again.
void kx_crosslinking_does_not_pair_with::setModFileName(const char* name) {
  m_modFileName = name != nullptr ? name : "";
  m_modFileNameSet = true;
}

bool kx_crosslinking_does_not_pair_with::loadFromXml(
    kxparser_internal::kx_XMLHelper* helper, const kxparser_internal::kx_XMLElement& element) {
  // Text and flag are reset together before reading, so a name from an earlier load is not taken
  // for this element's own.
  m_modFileName.clear();
  m_modFileNameSet = false;
  return umod_xml::readText(helper, element, kModFileName, m_modFileName, m_modFileNameSet);
}

bool kx_crosslinking_does_not_pair_with::saveToXml(
    kxparser_internal::kx_XMLHelper* helper,
    const kxparser_internal::kx_XMLElement& element) const {
  return umod_xml::writeText(helper, element, kModFileName, m_modFileName, m_modFileNameSet);
}

// --- linker

kx_crosslinking_linker::kx_crosslinking_linker(const kx_crosslinking_linker& other)
    : kx_xml_IValidatable() {
  // The members start out empty, so the constructor can share copyFrom with assignment.
  copyFrom(other);
}

kx_crosslinking_linker& kx_crosslinking_linker::operator=(const kx_crosslinking_linker& other) {
  copyFrom(other);
  return *this;
}

void kx_crosslinking_linker::copyFrom(const kx_crosslinking_linker& other) {
  // Guards assignment for the operator above: otherwise copyItems would fill a list from itself.
  if (&other == this) return;
  umod_xml::copyText(m_modFileName, m_modFileNameSet, other.m_modFileName, other.m_modFileNameSet);
  umod_xml::copyItems(m_monolinks, other.m_monolinks);
  umod_xml::copyItems(m_doesNotPairWith, other.m_doesNotPairWith);
}

// Saving a linker also writes its monolinks and does-not-pair-with entries, so the check covers
// these children too.
std::string kx_crosslinking_linker::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_linker::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

void kx_crosslinking_linker::setModFileName(const char* name) {
  m_modFileName = name != nullptr ? name : "";
  m_modFileNameSet = true;
}

// The linker owns a separate copy, so later changes to the argument do not reach it. Entries keep
// the order of the calls, which is also the order of getMonolink indexes.
void kx_crosslinking_linker::appendMonolink(const kx_crosslinking_monolink& monolink) {
  m_monolinks.push_back(std::make_unique<kx_crosslinking_monolink>(monolink));
}

void kx_crosslinking_linker::appendDoesNotPairWith(
    const kx_crosslinking_does_not_pair_with& entry) {
  m_doesNotPairWith.push_back(std::make_unique<kx_crosslinking_does_not_pair_with>(entry));
}

bool kx_crosslinking_linker::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                         const kxparser_internal::kx_XMLElement& element) {
  // The name is reset here but read last, so when a child fails to load the linker ends without a
  // name and hasModFileName() is false.
  m_modFileName.clear();
  m_modFileNameSet = false;
  // A generic lambda serves both lists, since both item types have a loadFromXml of the same form.
  auto load = [](auto& item, auto* h, const auto& e) { return item.loadFromXml(h, e); };
  return umod_xml::readChildren(helper, element, "kxm:monolink", m_monolinks, load) &&
         umod_xml::readChildren(helper, element, "kxm:does_not_pair_with", m_doesNotPairWith,
                                load) &&
         umod_xml::readText(helper, element, kModFileName, m_modFileName, m_modFileNameSet);
}

bool kx_crosslinking_linker::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) const {
  auto save = [](const auto& item, auto* h, const auto& e) { return item.saveToXml(h, e); };
  // Monolinks go before the does-not-pair-with entries, and this sets their order in the saved
  // document. Loading asks for each kind by element name. If one step fails, the later ones are
  // not run and the element stays partly filled.
  return umod_xml::writeText(helper, element, kModFileName, m_modFileName, m_modFileNameSet) &&
         umod_xml::writeChildren(helper, element, "kxm:monolink", m_monolinks, save) &&
         umod_xml::writeChildren(helper, element, "kxm:does_not_pair_with", m_doesNotPairWith,
                                 save);
}

// --- linkers

kx_crosslinking_linkers::kx_crosslinking_linkers(const kx_crosslinking_linkers& other)
    : kx_xml_IValidatable() {
  // Copies the linkers themselves, not the pointers: the owning unique_ptr elements cannot be
  // shared between two lists.
  umod_xml::copyItems(m_linkers, other.m_linkers);
}

kx_crosslinking_linkers& kx_crosslinking_linkers::operator=(const kx_crosslinking_linkers& other) {
  umod_xml::copyItems(m_linkers, other.m_linkers);
  return *this;
}

std::string kx_crosslinking_linkers::validateStructure(const kx_xmlschema* schema) const {
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_linkers::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

void kx_crosslinking_linkers::appendLinker(const kx_crosslinking_linker& linker) {
  // The copy constructor of the linker brings along its name, monolinks and does-not-pair-with
  // entries.
  m_linkers.push_back(std::make_unique<kx_crosslinking_linker>(linker));
}

bool kx_crosslinking_linkers::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                          const kxparser_internal::kx_XMLElement& element) {
  auto load = [](auto& item, auto* h, const auto& e) { return item.loadFromXml(h, e); };
  // The element name has to match the one in saveToXml, or saved linkers would not be found again.
  return umod_xml::readChildren(helper, element, "kxm:linker", m_linkers, load);
}

bool kx_crosslinking_linkers::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                        const kxparser_internal::kx_XMLElement& element) const {
  auto save = [](const auto& item, auto* h, const auto& e) { return item.saveToXml(h, e); };
  // An empty list adds no linker elements; the enclosing element was already created by the
  // caller, so an empty group can still be told from an absent one.
  return umod_xml::writeChildren(helper, element, "kxm:linker", m_linkers, save);
}

}  // namespace tessolin
