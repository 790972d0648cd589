// Test helpers for the modification registry: a recorder for both message
// routes (the search process's report and the direct one), definitions made
// in code, and a small registry that files accepted entries the way the
// method object does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/method_broadcast.h"
#include "nph_korvex/quantitation/method_groups.h"
#include "nph_korvex/quantitation/method_messages.h"
#include "nph_korvex/quantitation/mod_entry.h"

namespace korvex::test {

// Records both routes into one sequence; a message of the direct route
// (straight to the error reporter) carries the one argument kDirectRoute.
inline constexpr const char* kDirectRoute = "<error reporter>";

// While one of these lives, the method message route leads into its recorder, so messages of both
// routes can be checked in the order they came. The installed callback holds this object's
// address, so the object must stay where it was built until its destructor runs.
class RegistryMessages {
 public:
  RegistryMessages() {
    // setMethodMessageRoute() returns the route it replaces and the destructor puts that one back,
    // so nested recorders have to end in the reverse order of their creation. Only the number is
    // kept; the other two arguments are dropped.
    m_previousRoute = setMethodMessageRoute([this](int number, int, const char*) {
      m_recorder.messages.push_back(RecordedMessage{number, {kDirectRoute}});
    });
  }
  ~RegistryMessages() { setMethodMessageRoute(m_previousRoute); }
  std::vector<int> numbers() const { return m_recorder.numbers(); }
  const std::vector<RecordedMessage>& messages() const { return m_recorder.messages; }
  void clear() { m_recorder.clear(); }

 private:
  SearchMessageRecorder m_recorder;
  MethodMessageRoute m_previousRoute;
};

// Sets the search's MULTI_SITE_MODS for one test.
class MultiSiteMods {
 public:
  // The initializer reads the old setting before the body overwrites it; in the other order the
  // destructor would put back the test's own value.
  explicit MultiSiteMods(bool on) : m_previous(getSearchParameters().multiSiteMods) {
    getSearchParameters().multiSiteMods = on;
  }
  ~MultiSiteMods() { getSearchParameters().multiSiteMods = m_previous; }

 private:
  bool m_previous;
};

// A definition of type on the given residue letters.
inline tessolin::kx_modification* makeDefinition(int type, const std::string& residues = "",
                                                 const std::string& title = "t") {
  auto* modification = new tessolin::kx_modification();
  modification->setTitle(title);
  modification->setModificationType(type);
  // Residues "ST" give two addResidue() calls, one a letter, with the same two values of 1.0; the
  // default empty string leaves the definition without residues.
  for (char residue : residues) modification->addResidue(residue, 1.0, 1.0);
  return modification;
}

// Picks the entry class that belongs to source and passes a null first argument. constrainSearch
// reaches the exclusive class alone; for the other sources it has no effect.
inline std::unique_ptr<CModEntry> makeEntry(ModEntrySource source, const std::string& name,
                                            tessolin::kx_modification* definition,
                                            int kind = CModEntry::kRegular,
                                            bool constrainSearch = true) {
  switch (source) {
    case ModEntrySource::kFormVariable:
      return std::make_unique<CFormVariableModification>(nullptr, name, kind, definition);
    case ModEntrySource::kFormFixed:
      return std::make_unique<CFormFixedModification>(nullptr, name, kind, definition);
    case ModEntrySource::kMethodVariable:
      return std::make_unique<CMethodVariableModification>(nullptr, name, kind, definition);
    case ModEntrySource::kMethodFixed:
      return std::make_unique<CMethodFixedModification>(nullptr, name, kind, definition);
    case ModEntrySource::kComponentVariable:
      return std::make_unique<CComponentVariableModification>(nullptr, name, kind, definition);
    case ModEntrySource::kComponentExclusive:
      break;
  }
  return std::make_unique<CComponentExclusiveModification>(nullptr, name, kind, constrainSearch,
                                                           definition);
}

// Announces entry to observer by the announcement of its source.
inline void announceTo(IMethodObserver& observer, CModEntry& entry) {
  // source() alone decides the cast, and static_cast does not check it, so an entry's class has to
  // match the source it reports.
  switch (entry.source()) {
    case ModEntrySource::kFormVariable:
      observer.visitFormVariableModification(static_cast<CFormVariableModification*>(&entry));
      return;
    case ModEntrySource::kFormFixed:
      observer.visitFormFixedModification(static_cast<CFormFixedModification*>(&entry));
      return;
    case ModEntrySource::kMethodVariable:
      observer.visitMethodVariableModification(static_cast<CMethodVariableModification*>(&entry));
      return;
    case ModEntrySource::kMethodFixed:
      observer.visitMethodFixedModification(static_cast<CMethodFixedModification*>(&entry));
      return;
    case ModEntrySource::kComponentVariable:
      observer.visitComponentVariableModification(
          static_cast<CComponentVariableModification*>(&entry));
      return;
    case ModEntrySource::kComponentExclusive:
      observer.visitComponentExclusiveModification(
          static_cast<CComponentExclusiveModification*>(&entry));
      return;
  }
}

// Files accepted entries as the method object does: registered and owned;
// component entries also join the open group of the current component.
class TestRegistry : public CMethodBroadcast {
 public:
  std::function<bool(const tessolin::kx_modification&)> fixedCheck;

  // The entry when accepted, else null.
  CModEntry* add(std::unique_ptr<CModEntry> entry) {
    // Announces first and registers afterwards, so the entry is not yet an observer when its own
    // announcement goes out. entryRefused() has to be read straight after the announcement it
    // answers. A refused entry is destroyed with the parameter, so its raw pointer must not be
    // kept.
    CModEntry* raw = entry.get();
    announceTo(*this, *raw);
    if (entryRefused()) return nullptr;
    registerObserver(raw);
    if (auto* exclusive = dynamic_cast<CComponentExclusiveModification*>(raw)) {
      // Ownership is released here because the group takes a unique_ptr of the derived type;
      // without the release two pointers would delete the same entry. m_component must already be
      // set, so a component entry needs beginComponentNamed() before it.
      entry.release();
      m_component->useExclusiveGroup().addModification(
          std::unique_ptr<CComponentExclusiveModification>(exclusive));
    } else if (auto* variable = dynamic_cast<CComponentVariableModification*>(raw)) {
      entry.release();
      m_component->useVariableGroup().addModification(
          std::unique_ptr<CComponentVariableModification>(variable));
    } else {
      m_owned.push_back(std::move(entry));
    }
    return raw;
  }

  void beginMethodVariable() {
    beginMethodVariableGroup();
    // The vector holds pointers, so the address registered below stays valid when a later group
    // makes the vector grow.
    m_methodVariable.push_back(std::make_unique<CMethodVariableGroup>());
    registerObserver(m_methodVariable.back().get());
  }
  void beginMethodFixed() {
    beginMethodFixedGroup();
    m_methodFixed.push_back(std::make_unique<CMethodFixedGroup>());
    registerObserver(m_methodFixed.back().get());
  }

  void beginComponentNamed(std::string name) {
    beginComponent(name);
    m_components.push_back(std::make_unique<CComponent>(name));
    m_component = m_components.back().get();
    registerObserver(m_component);
  }
  // Adds one exclusive group of entries (name, definition, kind) to the
  // current component, as the method announces it.
  void addExclusiveGroup(std::vector<std::unique_ptr<CModEntry>> entries) {
    // The group is opened and registered before the entries go in, and closed before its end is
    // announced; add() reaches it by asking the component again. A refused entry is left out
    // without stopping the rest, since the result of add() is not looked at.
    beginComponentExclusiveGroup();
    CComponentExclusiveGroup& group = m_component->useExclusiveGroup();
    group.setOpen(true);
    registerObserver(&group);
    for (auto& entry : entries) add(std::move(entry));
    group.setOpen(false);
    endComponentExclusiveGroup(&group);
  }
  void addVariableGroup(std::vector<std::unique_ptr<CModEntry>> entries) {
    beginComponentVariableGroup();
    CComponentVariableGroup& group = m_component->useVariableGroup();
    group.setOpen(true);
    registerObserver(&group);
    for (auto& entry : entries) add(std::move(entry));
    group.setOpen(false);
    endComponentVariableGroup(&group);
  }
  // Needs an earlier beginComponentNamed(), since m_component is null until then.
  CComponent& component() { return *m_component; }

 protected:
  // An unset fixedCheck accepts each definition; a test sets one to refuse chosen definitions.
  bool checkFixedModification(const tessolin::kx_modification& modification) override {
    return !fixedCheck || fixedCheck(modification);
  }

 private:
  std::vector<std::unique_ptr<CModEntry>> m_owned;
  std::vector<std::unique_ptr<CMethodVariableGroup>> m_methodVariable;
  std::vector<std::unique_ptr<CMethodFixedGroup>> m_methodFixed;
  std::vector<std::unique_ptr<CComponent>> m_components;
  CComponent* m_component = nullptr;
};

}  // namespace korvex::test
