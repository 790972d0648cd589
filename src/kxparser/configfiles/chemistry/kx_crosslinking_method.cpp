/*
 * Copies, loads and saves one crosslinking method with its three optional texts and five optional
 * groups. The groups are held by unique_ptr, where null means absent, and three templates give
 * them all the same copy, load and save behaviour. Texts carry a separate flag, so an empty text
 * and a missing one stay distinct. Loading clears the whole object first and then runs a chain
 * that stops at the first error; saving runs a similar chain into an element the caller has made.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"

#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"

namespace tessolin {

namespace {

// Loading and saving share these names, which keeps the two directions in step.
constexpr const char* kLinkers = "kxm:linkers";
constexpr const char* kAccessions = "kxm:accessions";
constexpr const char* kScope = "kxm:scope";
constexpr const char* kFilters = "kxm:filters";
constexpr const char* kSettings = "kxm:settings";

// Null gives null, so copying an absent group removes the target's group. The copy is complete
// before the caller's assignment frees the old group, so even setLinkers(getLinkers()) works.
template <typename T>
std::unique_ptr<T> copyGroup(const T* group) {
  return group != nullptr ? std::make_unique<T>(*group) : nullptr;
}

// Replaces group by the first child of that name, when there is one. A group
// that fails to load is dropped.
template <typename T>
bool loadGroup(kxparser_internal::kx_XMLHelper* helper,
               const kxparser_internal::kx_XMLElement& element, const char* name,
               std::unique_ptr<T>& group) {
  group.reset();
  // No such child is a normal case and leaves the group null; the result is false only if the
  // helper has an error.
  if (helper->countChildElements(element, name) <= 0) return helper->isOk();
  const kxparser_internal::kx_XMLElement child = helper->getChildElement(element, name, 0);
  if (!helper->isOk()) return false;
  // Loaded into a local first, so group is either null or completely read, never half filled.
  auto loaded = std::make_unique<T>();
  if (!loaded->loadFromXml(helper, child) || !helper->isOk()) return false;
  group = std::move(loaded);
  return true;
}

// An absent group succeeds without creating an element. A group that exists but holds nothing
// still gets its element, so its presence survives saving and loading.
template <typename T>
bool saveGroup(kxparser_internal::kx_XMLHelper* helper,
               const kxparser_internal::kx_XMLElement& element, const char* name,
               const std::unique_ptr<T>& group) {
  if (!group) return true;
  const kxparser_internal::kx_XMLElement child = helper->createChildElement(element, name);
  if (child.isNull() || !helper->isOk()) return false;
  return group->saveToXml(helper, child) && helper->isOk();
}

}  // namespace

kx_crosslinking_method::kx_crosslinking_method(const kx_crosslinking_method& other)
    : kx_xml_IValidatable() {
  copyFrom(other);
}

kx_crosslinking_method& kx_crosslinking_method::operator=(const kx_crosslinking_method& other) {
  copyFrom(other);
  return *this;
}

void kx_crosslinking_method::copyFrom(const kx_crosslinking_method& other) {
  // Assignment relies on this test; without it copyText would get the same strings as source and
  // target.
  if (&other == this) return;
  umod_xml::copyText(m_name, m_nameSet, other.m_name, other.m_nameSet);
  umod_xml::copyText(m_strategy, m_strategySet, other.m_strategy, other.m_strategySet);
  umod_xml::copyText(m_description, m_descriptionSet, other.m_description, other.m_descriptionSet);
  // Each group is replaced even when other has none, so no group of the old method survives the
  // copy.
  m_linkers = copyGroup(other.m_linkers.get());
  m_accessions = copyGroup(other.m_accessions.get());
  m_scope = copyGroup(other.m_scope.get());
  m_filters = copyGroup(other.m_filters.get());
  m_settings = copyGroup(other.m_settings.get());
}

std::string kx_crosslinking_method::validateStructure(const kx_xmlschema* schema) const {
  // Saving writes the groups as well, so they are part of what is checked. False selects the
  // structure check, true in validateAll the full one.
  return validateSaved(schema, false, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

std::string kx_crosslinking_method::validateAll(const kx_xmlschema* schema) const {
  return validateSaved(schema, true, [this](auto* h, const auto& e) { return saveToXml(h, e); });
}

// Null becomes an empty name that counts as present and is therefore passed on as set when saving.
// setStrategy and setDescription treat null the same way.
void kx_crosslinking_method::setName(const char* name) {
  m_name = name != nullptr ? name : "";
  m_nameSet = true;
}

void kx_crosslinking_method::setStrategy(const char* strategy) {
  m_strategy = strategy != nullptr ? strategy : "";
  m_strategySet = true;
}

void kx_crosslinking_method::setDescription(const char* description) {
  m_description = description != nullptr ? description : "";
  m_descriptionSet = true;
}

// The method keeps its own copy, so the caller still owns group. Pointers obtained earlier from
// getLinkers() become invalid; the other group setters work alike.
void kx_crosslinking_method::setLinkers(const kx_crosslinking_linkers* group) {
  m_linkers = copyGroup(group);
}

void kx_crosslinking_method::setAccessions(const kx_crosslinking_accessions* group) {
  m_accessions = copyGroup(group);
}

void kx_crosslinking_method::setScope(const kx_crosslinking_scope* group) {
  m_scope = copyGroup(group);
}

void kx_crosslinking_method::setFilters(const kx_crosslinking_filters* group) {
  m_filters = copyGroup(group);
}

void kx_crosslinking_method::setSettings(const kx_crosslinking_settings* group) {
  m_settings = copyGroup(group);
}

// Names, strategy and description stay. Pointers from the group getters are invalid afterwards.
void kx_crosslinking_method::clearGroups() {
  m_linkers.reset();
  m_accessions.reset();
  m_scope.reset();
  m_filters.reset();
  m_settings.reset();
}

bool kx_crosslinking_method::loadFromXml(kxparser_internal::kx_XMLHelper* helper,
                                         const kxparser_internal::kx_XMLElement& element) {
  // Everything is cleared up front because the chain below may stop early; members it does not
  // reach would otherwise keep values from a previous load.
  clearGroups();
  m_name.clear();
  m_nameSet = false;
  m_strategy.clear();
  m_strategySet = false;
  m_description.clear();
  m_descriptionSet = false;
  // Groups come before the texts. If the filters fail, for example, linkers, accessions and scope
  // keep what was read, filters and settings are null, and name, strategy and description are
  // unset.
  return loadGroup(helper, element, kLinkers, m_linkers) &&
         loadGroup(helper, element, kAccessions, m_accessions) &&
         loadGroup(helper, element, kScope, m_scope) &&
         loadGroup(helper, element, kFilters, m_filters) &&
         loadGroup(helper, element, kSettings, m_settings) &&
         umod_xml::readText(helper, element, "name", m_name, m_nameSet) &&
         umod_xml::readText(helper, element, "strategy", m_strategy, m_strategySet) &&
         umod_xml::readText(helper, element, "description", m_description, m_descriptionSet);
}

bool kx_crosslinking_method::saveToXml(kxparser_internal::kx_XMLHelper* helper,
                                       const kxparser_internal::kx_XMLElement& element) const {
  // The order of the group calls is the order of the group elements in the document. A failure
  // leaves the element partly filled, so the caller has to discard the tree, as saveToString does
  // by returning no text.
  return umod_xml::writeText(helper, element, "name", m_name, m_nameSet) &&
         umod_xml::writeText(helper, element, "strategy", m_strategy, m_strategySet) &&
         umod_xml::writeText(helper, element, "description", m_description, m_descriptionSet) &&
         saveGroup(helper, element, kLinkers, m_linkers) &&
         saveGroup(helper, element, kAccessions, m_accessions) &&
         saveGroup(helper, element, kScope, m_scope) &&
         saveGroup(helper, element, kFilters, m_filters) &&
         saveGroup(helper, element, kSettings, m_settings);
}

}  // namespace tessolin
