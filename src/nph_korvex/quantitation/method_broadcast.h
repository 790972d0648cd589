// The announcement half of the modification registry: the observer list in
// order of registration and the entries that single queries name for
// themselves, kept per query apart from that list. Every announcement
// clears entryRefused, runs the fixed-modification check where one applies,
// lets each registered observer judge the argument in order (stopping at the
// first refusal) and then lets the queries' entries judge a new entry. A
// query's entry that refuses a quantitation modification is the one taken
// out: the newcomer stays.
//
// The registry proper derives from this class, supplies the fixed-modification
// check and owns the registered entries, groups and components; this class
// owns only the queries' entries. Observers are never deleted through the
// observer list, and one object may stand in it more than once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/quantitation/method_observer.h"
#include "nph_korvex/quantitation/mod_entry.h"

namespace tessolin {
class kx_modification;
}

namespace korvex {

class CMethodBroadcast : public IMethodObserver {
 public:
  CMethodBroadcast() = default;
  ~CMethodBroadcast() override;
  CMethodBroadcast(const CMethodBroadcast&) = delete;
  CMethodBroadcast& operator=(const CMethodBroadcast&) = delete;

  void registerObserver(IMethodObserver* observer) { m_observers.push_back(observer); }
  const std::vector<IMethodObserver*>& observers() const { return m_observers; }

  // A query's own variable modification: judged by the registered observers
  // and then by the earlier entries of the same query only. Accepted, it is
  // kept under the query (never registered) and true is returned; refused,
  // it is deleted.
  bool addQueryEntry(int query, std::unique_ptr<CFormVariableModification> entry);
  // The query's entries in order; empty for a query without any.
  std::vector<CFormVariableModification*> queryEntries(int query) const;
  bool hasQuery(int query) const { return m_queryEntries.count(query) != 0; }
  // Deletes the query's entries once its caller has read them.
  void removeQuery(int query);

  // Whether the method in use constrains the search: exclusive labels then
  // meet the fixed-modification check too.
  void setConstrainSearch(bool constrain) { m_constrainSearch = constrain; }
  bool constrainSearch() const { return m_constrainSearch; }

  void visitFormVariableModification(CFormVariableModification* entry) override;
  void visitFormFixedModification(CFormFixedModification* entry) override;
  void visitFormGroupVariableModification(CFormVariableModification* entry) override;
  void beginMethodVariableGroup() override;
  void visitMethodVariableModification(CMethodVariableModification* entry) override;
  void endMethodVariableGroup(CMethodVariableGroup* group) override;
  void beginMethodFixedGroup() override;
  void visitMethodFixedModification(CMethodFixedModification* entry) override;
  void endMethodFixedGroup(CMethodFixedGroup* group) override;
  void beginComponent(std::string& name) override;
  void endComponent(CComponent* component) override;
  void beginComponentVariableGroup() override;
  void endComponentVariableGroup(CComponentVariableGroup* group) override;
  void beginComponentExclusiveGroup() override;
  void endComponentExclusiveGroup(CComponentExclusiveGroup* group) override;
  void visitComponentVariableModification(CComponentVariableModification* entry) override;
  void visitComponentExclusiveModification(CComponentExclusiveModification* entry) override;

 protected:
  // Deletes every query's entries; the registry does so between its own
  // entries and its components.
  void clearQueries();

  // The registry's fixed-modification check, with its messages on. An entry
  // without a definition cannot be fixed.
  virtual bool checkFixedModification(const tessolin::kx_modification& modification);

 private:
  template <typename Arg>
  void broadcast(void (IMethodObserver::*visit)(Arg), Arg argument);
  void announceBegin(void (IMethodObserver::*visit)());
  template <typename Entry>
  void announceEntry(void (IMethodObserver::*visit)(Entry*), Entry* entry, bool fixedCheck);
  // The queries' entries judge a newcomer already accepted by the observers.
  template <typename Entry>
  void visitFormGroupMembers(void (IMethodObserver::*visit)(Entry*), Entry* entry);

  std::vector<IMethodObserver*> m_observers;
  bool m_constrainSearch = false;
  // Per query in ascending number: the same entries twice, the second map
  // owning them.
  std::map<int, std::vector<CFormVariableModification*>> m_queryObservers;
  std::map<int, std::vector<std::unique_ptr<CFormVariableModification>>> m_queryEntries;
};

}  // namespace korvex
