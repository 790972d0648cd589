// The modification groups and components of a quantitation method while the
// registry collects them. The two method-level groups object to a second
// group of their kind (516, 518). A component's variable group checks the
// names of its own members; its exclusive group keeps the set of sites its
// labels take and, once another component's exclusive group is complete,
// requires that group to label the same sites (523).
//
// A group judges newcomers only while open: the registry opens it when it
// registers the group and closes it before announcing the group's end.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/quantitation/method_observer.h"
#include "nph_korvex/quantitation/mod_entry.h"

namespace tessolin {
class kx_quant_component;
}

namespace korvex {

class CMethodVariableGroup : public CMethodObserverAdapter {
 public:
  void beginMethodVariableGroup() override;
};

class CMethodFixedGroup : public CMethodObserverAdapter {
 public:
  void beginMethodFixedGroup() override;
};

class CComponentVariableGroup : public CMethodObserverAdapter {
 public:
  bool isOpen() const { return m_open; }
  void setOpen(bool open) { m_open = open; }
  // Takes an accepted entry.
  void addModification(std::unique_ptr<CComponentVariableModification> entry);
  const std::vector<std::unique_ptr<CComponentVariableModification>>& members() const {
    return m_members;
  }

  void visitComponentVariableModification(CComponentVariableModification* entry) override;

 private:
  bool m_open = false;
  std::vector<std::unique_ptr<CComponentVariableModification>> m_members;
};

class CComponentExclusiveGroup : public CMethodObserverAdapter {
 public:
  bool isOpen() const { return m_open; }
  void setOpen(bool open) { m_open = open; }
  // Takes an accepted entry and adds the sites its modification labels.
  void addModification(std::unique_ptr<CComponentExclusiveModification> entry);
  const std::vector<std::unique_ptr<CComponentExclusiveModification>>& members() const {
    return m_members;
  }
  bool labelsNTerminus() const { return m_nTerminus; }
  bool labelsCTerminus() const { return m_cTerminus; }
  bool labelsResidue(char residue) const {
    return m_residues[static_cast<unsigned char>(residue)];
  }

  void visitComponentExclusiveModification(CComponentExclusiveModification* entry) override;
  void endComponentExclusiveGroup(CComponentExclusiveGroup* group) override;

 private:
  std::vector<std::unique_ptr<CComponentExclusiveModification>> m_members;
  bool m_open = false;
  // Residues of terminal types are not recorded: only the terminus counts.
  bool m_nTerminus = false;
  bool m_cTerminus = false;
  std::array<bool, 256> m_residues{};
};

// Registered as an observer but answers no announcement: a second group of
// one mode in a component is merged into the first.
class CComponent : public CMethodObserverAdapter {
 public:
  // configuration: the component of the quantitation method it stands for
  // (not owned; it lives as long as the process-wide configuration), or null.
  explicit CComponent(std::string name,
                      const tessolin::kx_quant_component* configuration = nullptr);

  const std::string& name() const { return m_name; }
  const tessolin::kx_quant_component* configuration() const { return m_configuration; }
  // The component relabels elements with isotopes of its own.
  bool hasIsotopes() const { return m_hasIsotopes; }
  // Null until the component's first group of that mode.
  CComponentExclusiveGroup* exclusiveGroup() const { return m_exclusive.get(); }
  CComponentVariableGroup* variableGroup() const { return m_variable.get(); }
  // The component's group of that mode, made when it has none yet.
  CComponentExclusiveGroup& useExclusiveGroup();
  CComponentVariableGroup& useVariableGroup();

 private:
  std::string m_name;
  const tessolin::kx_quant_component* m_configuration;
  bool m_hasIsotopes;
  std::unique_ptr<CComponentExclusiveGroup> m_exclusive;
  std::unique_ptr<CComponentVariableGroup> m_variable;
};

}  // namespace korvex
