// The registry's half that applies a quantitation method: its method-level
// modification groups become method entries and each component a CComponent
// whose groups hold the component's entries. Every group, component and
// entry is announced to what is already registered, so the conflict rules
// judge it; a refused one is deleted and leaves no trace.
#include <string>
#include <utility>

#include "kxparser/configfiles/chemistry/kx_modfile.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_modvector.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_localdef.h"
#include "kxparser/configfiles/quantitation/kx_quant_method.h"
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"
#include "kxparser/configfiles/quantitation/kx_quant_unmodified.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/quantitation/method.h"

namespace korvex {

namespace {

using tessolin::kx_modification;

// Modes are compared as exact strings, so "Variable" with a capital does not match and ends in the
// unknown-mode message of the caller.
constexpr const char* kVariableMode = "variable";
constexpr const char* kFixedMode = "fixed";
constexpr const char* kExclusiveMode = "exclusive";

}  // namespace

// Walks one group in a fixed order: mod_file texts, local definitions, then, if asked, unmodified
// entries. Each usable definition goes to make, a pointer to one of the add...Entry members, which
// takes ownership and decides what kind of entry it becomes. A definition that cannot be resolved
// is skipped and the walk goes on with the next one.
void CMethod::forEachGroupDefinition(const tessolin::kx_quant_modgroup& group,
                                     const tessolin::kx_quant_component* component,
                                     bool withUnmodified, MakeEntry make) {
  const tessolin::kx_umod_configfile& unimod = *tessolin::getUnimodFile();
  // Method-level groups pass a null component, so their definitions keep natural masses; a
  // component without isotopes is treated the same way.
  const bool substitute = component != nullptr && component->getNumberOfIsotopes() > 0;
  // The Unimod modification's definitions under the component's isotopes;
  // false (498 reported) when an element is missing.
  const auto convert = [&](tessolin::kx_umod_modification& modification,
                           tessolin::kx_modvector& converted) {
    std::string missing;
    // The substitution changes modification in place, so it has to run before the conversion below
    // reads it.
    if (substitute && !modification.applyIsotopeSubstitutions(unimod, *component, &missing)) {
      reportSearchMessage(498, __LINE__, __FILE__, missing, m_quantitationMethodName);
      return false;
    }
    tessolin::convertUnimodModification(converted, modification, unimod);
    // An empty conversion is reported as 135 and returned as failure, so a caller that gets true
    // has at least one definition to read.
    if (converted.getNumberOfModifications() == 0) {
      reportSearchMessage(135, __LINE__, __FILE__, modification.getTitle());
      return false;
    }
    return true;
  };

  // A mod_file text names the Unimod modification itself: no alias mapping.
  for (int i = 0; i < group.getNumberOfModFiles(); ++i) {
    const std::string name = group.getModFile(i);
    std::unique_ptr<kx_modification> definition = getModFileModification(name, false, component);
    // The entry is named by the group's own text, not by the title of the definition found; the
    // name rules compare that text.
    if (definition != nullptr) (this->*make)(name, CModEntry::kRegular, std::move(definition));
  }
  for (int i = 0; i < group.getNumberOfLocalDefinitions(); ++i) {
    const tessolin::kx_quant_localdef* local = group.getLocalDefinitionByNumber(i);
    if (local == nullptr) continue;
    tessolin::kx_umod_modification modification;
    std::string missing;
    if (!modification.setFromQuantLocalDefinition(*local, unimod, &missing)) {
      reportSearchMessage(498, __LINE__, __FILE__, missing, m_quantitationMethodName);
      continue;
    }
    tessolin::kx_modvector converted;
    if (!convert(modification, converted)) continue;
    // One local definition may convert to several modifications. Each becomes an entry of its own,
    // named by its title and holding a copy, because converted is destroyed at the end of this
    // round.
    for (int d = 0; d < converted.getNumberOfModifications(); ++d) {
      const kx_modification* each = converted.getModificationByNumber(d);
      if (each == nullptr) continue;
      (this->*make)(each->getTitle(), CModEntry::kLocalDefinition,
                    std::make_unique<kx_modification>(*each));
    }
  }
  // Of the four callers, the one for exclusive component groups asks for unmodified entries; the
  // others stop here.
  if (!withUnmodified) return;
  for (int i = 0; i < group.getNumberOfUnmodified(); ++i) {
    const tessolin::kx_quant_unmodified* unmodified = group.getUnmodifiedByNumber(i);
    if (unmodified == nullptr) continue;
    tessolin::kx_umod_modification modification;
    modification.setFromQuantUnmodified(*unmodified);
    tessolin::kx_modvector converted;
    if (!convert(modification, converted)) continue;
    // One unmodified element gives one entry, made from the first converted definition. Its name
    // is left empty, and CModEntry::displayName supplies the text for messages.
    const kx_modification* first = converted.getModificationByNumber(0);
    if (first == nullptr) continue;
    (this->*make)("", CModEntry::kUnmodified, std::make_unique<kx_modification>(*first));
  }
}

// Pattern shared by the four add functions: build the entry, announce it, and keep it if nothing
// registered has refused it. From the release() on, the entry owns the definition.
void CMethod::addMethodVariableEntry(const std::string& name, int kind,
                                     std::unique_ptr<kx_modification> definition) {
  auto entry = std::make_unique<CMethodVariableModification>(m_context, name, kind,
                                                             definition.release());
  visitMethodVariableModification(entry.get());
  // On refusal the local unique_ptr destroys the entry together with its definition, before any
  // list or observer has seen its address.
  if (entryRefused()) return;
  // Registering follows the announcement, since an entry already registered would meet itself and
  // clash with its own name. The raw pointer stays valid after the move below, which transfers
  // ownership without moving the entry.
  registerObserver(entry.get());
  m_variableEntries.push_back(std::move(entry));
}

void CMethod::addMethodFixedEntry(const std::string& name, int kind,
                                  std::unique_ptr<kx_modification> definition) {
  auto entry =
      std::make_unique<CMethodFixedModification>(m_context, name, kind, definition.release());
  visitMethodFixedModification(entry.get());
  if (entryRefused()) return;
  registerObserver(entry.get());
  m_fixedEntries.push_back(std::move(entry));
}

// Requires m_currentComponent, which applyComponentGroup sets before it walks a group; the
// accepted entry goes to that component's variable group.
void CMethod::addComponentVariableEntry(const std::string& name, int kind,
                                        std::unique_ptr<kx_modification> definition) {
  auto entry = std::make_unique<CComponentVariableModification>(m_context, name, kind,
                                                                definition.release());
  visitComponentVariableModification(entry.get());
  if (entryRefused()) return;
  registerObserver(entry.get());
  m_currentComponent->useVariableGroup().addModification(std::move(entry));
}

void CMethod::addComponentExclusiveEntry(const std::string& name, int kind,
                                         std::unique_ptr<kx_modification> definition) {
  // The constrain setting is copied into the entry here, so a later change of the method's setting
  // does not alter how this entry is judged.
  auto entry = std::make_unique<CComponentExclusiveModification>(
      m_context, name, kind, constrainSearch(), definition.release());
  visitComponentExclusiveModification(entry.get());
  if (entryRefused()) return;
  registerObserver(entry.get());
  m_currentComponent->useExclusiveGroup().addModification(std::move(entry));
}

// Turns one method-level group into entries. The group is announced first, since a refusal must
// stop it before any of its entries is made. Any mode but "variable" and "fixed" is reported as
// 517; that includes "exclusive", which is accepted for components alone.
void CMethod::applyMethodGroup(const tessolin::kx_quant_modgroup& group) {
  const std::string mode = group.getMode();
  if (mode == kVariableMode) {
    beginMethodVariableGroup();
    if (entryRefused()) return;
    // A second variable group was reported (516) by the first; the first
    // stays the registered one and the second's entries join the method.
    if (m_methodVariableGroup == nullptr) {
      m_methodVariableGroup = std::make_unique<CMethodVariableGroup>();
      registerObserver(m_methodVariableGroup.get());
    }
    forEachGroupDefinition(group, nullptr, false, &CMethod::addMethodVariableEntry);
    endMethodVariableGroup(m_methodVariableGroup.get());
  } else if (mode == kFixedMode) {
    beginMethodFixedGroup();
    if (entryRefused()) return;
    // As with variable groups, one group object serves all fixed groups of the method, and later
    // groups add their entries to the same m_fixedEntries.
    if (m_methodFixedGroup == nullptr) {
      m_methodFixedGroup = std::make_unique<CMethodFixedGroup>();
      registerObserver(m_methodFixedGroup.get());
    }
    forEachGroupDefinition(group, nullptr, false, &CMethod::addMethodFixedEntry);
    endMethodFixedGroup(m_methodFixedGroup.get());
  } else {
    reportSearchMessage(517, __LINE__, __FILE__, mode);
  }
}

// Creates one component and fills it group by group. A refused component returns before anything
// is stored, so its groups are never looked at.
void CMethod::applyComponent(const tessolin::kx_quant_component& configuration) {
  // A local, modifiable copy, because beginComponent takes the name by non-const reference. The
  // component is built from whatever the name is after that call.
  std::string name = configuration.getName();
  beginComponent(name);
  if (entryRefused()) return;
  m_components.push_back(std::make_unique<CComponent>(name, &configuration));
  // The reference stays good even if m_components grows, since the vector holds pointers and the
  // component itself does not move.
  CComponent& component = *m_components.back();
  registerObserver(&component);
  for (int g = 0; g < configuration.getNumberOfModificationGroups(); ++g) {
    if (const tessolin::kx_quant_modgroup* group = configuration.getModificationGroupByNumber(g)) {
      applyComponentGroup(component, *group);
    }
  }
  // The current component is meaningful only while groups are being applied; clearing it keeps a
  // later entry from landing in this component.
  m_currentComponent = nullptr;
  endComponent(&component);
}

void CMethod::applyComponentGroup(CComponent& component,
                                  const tessolin::kx_quant_modgroup& group) {
  const std::string mode = group.getMode();
  // Set before the walk, because the add functions receive no component argument and find their
  // target through this member.
  m_currentComponent = &component;
  if (mode == kVariableMode) {
    beginComponentVariableGroup();
    if (entryRefused()) return;
    // A second variable group of the component joins its first.
    CComponentVariableGroup& variable = component.useVariableGroup();
    // The group is open exactly while its own entries are created and announced, and it is
    // registered already open, so it hears those announcements in that state.
    variable.setOpen(true);
    registerObserver(&variable);
    forEachGroupDefinition(group, component.configuration(), false,
                           &CMethod::addComponentVariableEntry);
    variable.setOpen(false);
    endComponentVariableGroup(&variable);
  } else if (mode == kExclusiveMode) {
    // Reported once for each exclusive group met; there is no return here, so the group is still
    // built if the call comes back.
    if (m_componentsHaveIsotopes) {
      reportSearchMessage(488, __LINE__, __FILE__, m_quantitationMethodName);
    }
    beginComponentExclusiveGroup();
    if (entryRefused()) return;
    CComponentExclusiveGroup& exclusive = component.useExclusiveGroup();
    exclusive.setOpen(true);
    registerObserver(&exclusive);
    // The true lets unmodified elements through, so an exclusive group can also hold entries for
    // sites that stay unlabelled.
    forEachGroupDefinition(group, component.configuration(), true,
                           &CMethod::addComponentExclusiveEntry);
    exclusive.setOpen(false);
    endComponentExclusiveGroup(&exclusive);
  } else {
    reportSearchMessage(486, __LINE__, __FILE__, mode);
  }
}

// Compares the number of components having an exclusive group with the number of all components,
// so it needs every component applied beforehand. With one of three, both 474 and 490 are
// reported; with two of three, 490 alone; with two of two, or none, nothing.
void CMethod::checkExclusiveGroups() {
  std::size_t exclusive = 0;
  for (const auto& component : m_components) {
    if (component->exclusiveGroup() != nullptr) ++exclusive;
  }
  if (exclusive == 0) return;
  if (exclusive == 1) reportSearchMessage(474, __LINE__, __FILE__, m_quantitationMethodName);
  if (exclusive < m_components.size()) reportSearchMessage(490, __LINE__, __FILE__);
}

}  // namespace korvex
