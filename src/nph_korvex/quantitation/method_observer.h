// The observer side of the modification registry. While a search is
// prepared every modification, modification group and quantitation
// component is announced to the observers already registered with the
// registry; each one compares itself with the newcomer and reports a
// conflict, refuses the newcomer (entryRefused) or does nothing.
//
// entryRefused is one process-wide flag: only one announcement may be in
// progress at a time. The query-reading threads serialise theirs under the
// caller's mutex; everything else runs on the thread that prepares a pass.
#pragma once

#include <string>

namespace korvex {

class CFormVariableModification;
class CFormFixedModification;
class CMethodVariableModification;
class CMethodFixedModification;
class CComponentVariableModification;
class CComponentExclusiveModification;
class CMethodVariableGroup;
class CMethodFixedGroup;
class CComponentVariableGroup;
class CComponentExclusiveGroup;
class CComponent;

// Arguments are never owned by the observer.
class IMethodObserver {
 public:
  virtual ~IMethodObserver() = default;

  virtual void visitFormVariableModification(CFormVariableModification* entry) = 0;
  virtual void visitFormFixedModification(CFormFixedModification* entry) = 0;
  virtual void visitFormGroupVariableModification(CFormVariableModification* entry) = 0;
  virtual void beginMethodVariableGroup() = 0;
  virtual void visitMethodVariableModification(CMethodVariableModification* entry) = 0;
  virtual void endMethodVariableGroup(CMethodVariableGroup* group) = 0;
  virtual void beginMethodFixedGroup() = 0;
  virtual void visitMethodFixedModification(CMethodFixedModification* entry) = 0;
  virtual void endMethodFixedGroup(CMethodFixedGroup* group) = 0;
  virtual void beginComponent(std::string& name) = 0;
  virtual void endComponent(CComponent* component) = 0;
  virtual void beginComponentVariableGroup() = 0;
  virtual void endComponentVariableGroup(CComponentVariableGroup* group) = 0;
  virtual void beginComponentExclusiveGroup() = 0;
  virtual void endComponentExclusiveGroup(CComponentExclusiveGroup* group) = 0;
  virtual void visitComponentVariableModification(CComponentVariableModification* entry) = 0;
  virtual void visitComponentExclusiveModification(CComponentExclusiveModification* entry) = 0;
};

// Ignores every announcement; observers override only those they answer.
class CMethodObserverAdapter : public IMethodObserver {
 public:
  void visitFormVariableModification(CFormVariableModification*) override {}
  void visitFormFixedModification(CFormFixedModification*) override {}
  void visitFormGroupVariableModification(CFormVariableModification*) override {}
  void beginMethodVariableGroup() override {}
  void visitMethodVariableModification(CMethodVariableModification*) override {}
  void endMethodVariableGroup(CMethodVariableGroup*) override {}
  void beginMethodFixedGroup() override {}
  void visitMethodFixedModification(CMethodFixedModification*) override {}
  void endMethodFixedGroup(CMethodFixedGroup*) override {}
  void beginComponent(std::string&) override {}
  void endComponent(CComponent*) override {}
  void beginComponentVariableGroup() override {}
  void endComponentVariableGroup(CComponentVariableGroup*) override {}
  void beginComponentExclusiveGroup() override {}
  void endComponentExclusiveGroup(CComponentExclusiveGroup*) override {}
  void visitComponentVariableModification(CComponentVariableModification*) override {}
  void visitComponentExclusiveModification(CComponentExclusiveModification*) override {}
};

// The refusal of the entry being announced. Reporting a conflict never
// sets it.
bool entryRefused();
void setEntryRefused(bool refused);

}  // namespace korvex
