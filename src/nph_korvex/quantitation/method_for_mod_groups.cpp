/*
 * Wraps a CMethod behind the interface the modification groups use, and installs a factory that
 * makes one wrapper per request. Nearly every call passes straight through, so order and effects
 * are those of CMethod; the isotope lookup is the one that does work of its own. The references
 * and pointers handed out belong to the wrapped registry and last no longer than the wrapper.
 */
#include "nph_korvex/quantitation/method_for_mod_groups.h"

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_isotope.h"
#include "nph_korvex/quantitation/mod_groups_method.h"
#include "nph_korvex/quantitation/method.h"

namespace korvex {
namespace {

class CMethodForModGroups final : public IModGroupsMethod {
 public:
  // The registry is built with the wrapper and bound to this context for life, so state from one
  // pass does not reach the next.
  explicit CMethodForModGroups(CGlobalContext* context) : m_method(context) {}

  void loadUnimod(const std::vector<int>* groupIds) override { m_method.loadUnimod(groupIds); }
  void setCrossLinkingMethod(const std::string& name) override {
    m_method.setCrossLinkingMethod(name);
  }
  void prepareCrossLinking() override { m_method.prepareCrossLinking(); }
  void addCrossLinkMods(const std::string& list, bool crosslinking, bool linking,
                        bool crosslinkPass, bool crosslinkMode, LinkerMap* linkerMap) override {
    m_method.addCrossLinkMods(list, crosslinking, linking, crosslinkPass, crosslinkMode, linkerMap);
  }
  void addFormFixedMods(const std::string& list, const CrossLinkerSites* sites) override {
    m_method.addFormFixedMods(list, sites);
  }
  void setQuantitationMethod(const std::string& requestedName, bool icat) override {
    m_method.setQuantitationMethod(requestedName, icat);
  }
  void addFormVariableMod(int query, const std::string& name) override {
    m_method.addFormVariableMod(query, name);
  }

  std::string getQuantitationMethodName() const override {
    return m_method.getQuantitationMethodName();
  }
  std::string getComp() const override { return m_method.getComp(); }
  const std::vector<std::unique_ptr<CModEntry>>& variableEntries() const override {
    return m_method.variableEntries();
  }
  const std::vector<std::unique_ptr<CModEntry>>& fixedEntries() const override {
    return m_method.fixedEntries();
  }
  const std::vector<std::unique_ptr<CComponent>>& components() const override {
    return m_method.components();
  }
  bool isQuantitationInUse() const override { return m_method.isQuantitationInUse(); }
  const tessolin::kx_quant_method* quantitationMethod() const override {
    return m_method.quantitationMethod();
  }
  bool isConstrainSearch() const override { return m_method.isConstrainSearch(); }
  const tessolin::kx_crosslinking_method* crossLinkingMethod() const override {
    return m_method.crossLinkingMethod();
  }
  std::vector<IsotopeSubstitution> componentIsotopes(
      const std::string& componentName) const override {
    // Stays empty when no component has the name, or when the one that has it stands for no
    // configured component.
    std::vector<IsotopeSubstitution> isotopes;
    for (const auto& component : m_method.components()) {
      const tessolin::kx_quant_component* configuration = component->configuration();
      // A component without a configuration is passed over even if its name fits, so a later one
      // of the same name can still answer.
      if (component->name() != componentName || configuration == nullptr) continue;
      for (int i = 0; i < configuration->getNumberOfIsotopes(); ++i) {
        const tessolin::kx_quant_isotope* isotope = configuration->getIsotopeByNumber(i);
        if (isotope != nullptr) isotopes.emplace_back(isotope->getOld(), isotope->getNew());
      }
      // The first match ends the search; isotopes of two components are never mixed.
      break;
    }
    return isotopes;
  }
  // The vector is a copy, but its pointers are owned by the registry: they dangle after
  // removeQuery for the same query.
  std::vector<CFormVariableModification*> queryEntries(int query) const override {
    return m_method.queryEntries(query);
  }
  void removeQuery(int query) override { m_method.removeQuery(query); }

 private:
  CMethod m_method;
};

}  // namespace

void useMethodForModGroups() {
  // The lambda captures nothing, so it can be kept and called at any later time. The caller owns
  // each registry it returns.
  setModGroupsMethodFactory([](CGlobalContext* context) -> std::unique_ptr<IModGroupsMethod> {
    return std::make_unique<CMethodForModGroups>(context);
  });
}

}  // namespace korvex
