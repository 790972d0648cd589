/*
 * Passes each new modification, group or component to the registered observers in order and stops
 * at the first one that refuses it. The verdict travels through one shared refused flag, which is
 * cleared at the start of an announcement and left set for the caller to read afterwards. Entries
 * belonging to single queries sit apart in two maps keyed by query, one of raw pointers and one of
 * owners, whose lists must match index by index. A query entry has to pass the observers and its
 * query's earlier entries, but gives way itself when it conflicts with an entry announced later
 * for the whole search.
 */
#include "nph_korvex/quantitation/method_broadcast.h"

#include <utility>

#include "nph_korvex/quantitation/method_groups.h"

namespace korvex {

CMethodBroadcast::~CMethodBroadcast() { clearQueries(); }

// The raw pointers go first, so the observer map never refers to destroyed entries.
void CMethodBroadcast::clearQueries() {
  m_queryObservers.clear();
  m_queryEntries.clear();
}

// Default that accepts everything; CMethod overrides it with its canBeFixed test.
bool CMethodBroadcast::checkFixedModification(const tessolin::kx_modification&) { return true; }

// Does not clear the refused flag itself: a flag left over from an earlier announcement would end
// the walk after the first observer, so callers reset it first.
template <typename Arg>
void CMethodBroadcast::broadcast(void (IMethodObserver::*visit)(Arg), Arg argument) {
  // Observers may register further observers only after the announcement,
  // but index access keeps the walk sound either way.
  for (std::size_t i = 0; i < m_observers.size(); ++i) {
    (m_observers[i]->*visit)(argument);
    if (entryRefused()) return;
  }
}

void CMethodBroadcast::announceBegin(void (IMethodObserver::*visit)()) {
  setEntryRefused(false);
  for (std::size_t i = 0; i < m_observers.size() && !entryRefused(); ++i) {
    (m_observers[i]->*visit)();
  }
}

template <typename Entry>
void CMethodBroadcast::announceEntry(void (IMethodObserver::*visit)(Entry*), Entry* entry,
                                     bool fixedCheck) {
  setEntryRefused(false);
  // An entry without a definition, or one that may not be fixed, is refused before any observer
  // sees it.
  if (fixedCheck &&
      (entry->modification() == nullptr || !checkFixedModification(*entry->modification()))) {
    setEntryRefused(true);
    return;
  }
  broadcast(visit, entry);
  // Query entries are consulted only once the observers have accepted, so a refused entry cannot
  // cost a query its own modifications.
  if (!entryRefused()) visitFormGroupMembers(visit, entry);
}

// Here a refusal counts against the query's entry, not the announced one: the member that objects
// is deleted and the new entry stays accepted.
template <typename Entry>
void CMethodBroadcast::visitFormGroupMembers(void (IMethodObserver::*visit)(Entry*), Entry* entry) {
  for (auto it = m_queryObservers.begin(); it != m_queryObservers.end();) {
    std::vector<CFormVariableModification*>& members = it->second;
    std::vector<std::unique_ptr<CFormVariableModification>>& owned = m_queryEntries[it->first];
    for (std::size_t i = 0; i < members.size();) {
      (members[i]->*visit)(entry);
      if (entryRefused()) {
        // The index stays put after an erase because the next member moves into it: with A, B, C
        // and B refusing at 1, C is then visited at 1. Both lists lose the same position to stay
        // aligned.
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
        owned.erase(owned.begin() + static_cast<std::ptrdiff_t>(i));
        // Without this reset the next member would seem to refuse too, and the caller would see
        // the announced entry as refused.
        setEntryRefused(false);
      } else {
        ++i;
      }
    }
    if (members.empty()) {
      // Must precede the erase below, which invalidates the iterator that supplies the key.
      m_queryEntries.erase(it->first);
      it = m_queryObservers.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes ownership in either case: a refused entry is destroyed on return, and the query's lists
// stay as they were.
bool CMethodBroadcast::addQueryEntry(int query, std::unique_ptr<CFormVariableModification> entry) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::visitFormGroupVariableModification, entry.get());
  if (!entryRefused()) {
    const auto found = m_queryObservers.find(query);
    if (found != m_queryObservers.end()) {
      for (CFormVariableModification* earlier : found->second) {
        earlier->visitFormGroupVariableModification(entry.get());
        if (entryRefused()) break;
      }
    }
  }
  if (entryRefused()) return false;
  // The raw pointer is taken before the move empties the owner.
  m_queryObservers[query].push_back(entry.get());
  m_queryEntries[query].push_back(std::move(entry));
  return true;
}

// The returned list is a copy, but its pointers stay owned here and dangle once the query is
// removed or a later announcement drops the entry.
std::vector<CFormVariableModification*> CMethodBroadcast::queryEntries(int query) const {
  const auto found = m_queryObservers.find(query);
  if (found == m_queryObservers.end()) return {};
  return found->second;
}

void CMethodBroadcast::removeQuery(int query) {
  m_queryObservers.erase(query);
  m_queryEntries.erase(query);
}

void CMethodBroadcast::visitFormVariableModification(CFormVariableModification* entry) {
  announceEntry(&IMethodObserver::visitFormVariableModification, entry, false);
}

void CMethodBroadcast::visitFormFixedModification(CFormFixedModification* entry) {
  announceEntry(&IMethodObserver::visitFormFixedModification, entry, true);
}

// The earlier entries of the same query are the caller's (addQueryEntry).
void CMethodBroadcast::visitFormGroupVariableModification(CFormVariableModification* entry) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::visitFormGroupVariableModification, entry);
}

void CMethodBroadcast::beginMethodVariableGroup() {
  announceBegin(&IMethodObserver::beginMethodVariableGroup);
}

void CMethodBroadcast::visitMethodVariableModification(CMethodVariableModification* entry) {
  announceEntry(&IMethodObserver::visitMethodVariableModification, entry, false);
}

void CMethodBroadcast::endMethodVariableGroup(CMethodVariableGroup* group) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::endMethodVariableGroup, group);
}

void CMethodBroadcast::beginMethodFixedGroup() {
  announceBegin(&IMethodObserver::beginMethodFixedGroup);
}

void CMethodBroadcast::visitMethodFixedModification(CMethodFixedModification* entry) {
  announceEntry(&IMethodObserver::visitMethodFixedModification, entry, true);
}

void CMethodBroadcast::endMethodFixedGroup(CMethodFixedGroup* group) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::endMethodFixedGroup, group);
}

void CMethodBroadcast::beginComponent(std::string& name) {
  setEntryRefused(false);
  // The template argument is spelled out because deduction would give std::string from the
  // argument and std::string& from the visitor. Observers share the caller's string, so a change
  // by one is seen by the next.
  broadcast<std::string&>(&IMethodObserver::beginComponent, name);
}

void CMethodBroadcast::endComponent(CComponent* component) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::endComponent, component);
}

void CMethodBroadcast::beginComponentVariableGroup() {
  announceBegin(&IMethodObserver::beginComponentVariableGroup);
}

void CMethodBroadcast::endComponentVariableGroup(CComponentVariableGroup* group) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::endComponentVariableGroup, group);
}

void CMethodBroadcast::beginComponentExclusiveGroup() {
  announceBegin(&IMethodObserver::beginComponentExclusiveGroup);
}

void CMethodBroadcast::endComponentExclusiveGroup(CComponentExclusiveGroup* group) {
  setEntryRefused(false);
  broadcast(&IMethodObserver::endComponentExclusiveGroup, group);
}

void CMethodBroadcast::visitComponentVariableModification(CComponentVariableModification* entry) {
  announceEntry(&IMethodObserver::visitComponentVariableModification, entry, false);
}

void CMethodBroadcast::visitComponentExclusiveModification(CComponentExclusiveModification* entry) {
  // Exclusive entries undergo the fixed-modification check only when the search is constrained.
  announceEntry(&IMethodObserver::visitComponentExclusiveModification, entry, m_constrainSearch);
}

}  // namespace korvex
