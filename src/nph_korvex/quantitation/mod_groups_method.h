// What the modification groups need of the modification registry of a pass
// (CMethod): the calls that fill it, in the order the groups make them, and
// the lists and flags they read afterwards. Every name and argument is the
// registry's own, so the registry implements this with no change of meaning;
// the groups make their registry through a factory (setModGroupsMethodFactory).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/params/mass_component.h"

namespace tessolin {
class kx_crosslinking_method;
class kx_quant_method;
}  // namespace tessolin

namespace korvex {

class CGlobalContext;
class CComponent;
class CFormVariableModification;
class CModEntry;
// Where the search's crosslinkers attach (the registry's record).
struct CrossLinkerSites;
// Title of a crosslinker's Unimod modification -> titles derived from it.
using LinkerMap = std::map<std::string, std::vector<std::string>>;

class IModGroupsMethod {
 public:
  virtual ~IModGroupsMethod() = default;

  virtual void loadUnimod(const std::vector<int>* groupIds) = 0;
  virtual void setCrossLinkingMethod(const std::string& name) = 0;
  // Copies the crosslinking method's settings (link flags and limits) into
  // the search parameters; nothing without a method.
  virtual void prepareCrossLinking() {}
  virtual void addCrossLinkMods(const std::string& list, bool crosslinking, bool linking,
                                bool crosslinkPass, bool crosslinkMode, LinkerMap* linkerMap) = 0;
  virtual void addFormFixedMods(const std::string& list, const CrossLinkerSites* sites) = 0;
  virtual void setQuantitationMethod(const std::string& requestedName, bool icat) = 0;
  virtual void addFormVariableMod(int query, const std::string& name) = 0;

  virtual std::string getQuantitationMethodName() const = 0;
  virtual std::string getComp() const = 0;
  virtual const std::vector<std::unique_ptr<CModEntry>>& variableEntries() const = 0;
  virtual const std::vector<std::unique_ptr<CModEntry>>& fixedEntries() const = 0;
  virtual const std::vector<std::unique_ptr<CComponent>>& components() const = 0;
  virtual bool isQuantitationInUse() const = 0;
  virtual const tessolin::kx_quant_method* quantitationMethod() const = 0;
  virtual bool isConstrainSearch() const = 0;
  virtual const tessolin::kx_crosslinking_method* crossLinkingMethod() const = 0;
  // The isotope substitutions of the named component of the method in use
  // (empty without quantitation or isotopes).
  virtual std::vector<IsotopeSubstitution> componentIsotopes(
      const std::string& componentName) const = 0;
  // A query's own entries; removeQuery deletes them and forgets the query.
  virtual std::vector<CFormVariableModification*> queryEntries(int query) const = 0;
  virtual void removeQuery(int query) = 0;
};

using ModGroupsMethodFactory = std::function<std::unique_ptr<IModGroupsMethod>(CGlobalContext*)>;

// The factory every CModGroups::resetMethod uses; set once at start-up
// (before any pass) or by a test.
void setModGroupsMethodFactory(ModGroupsMethodFactory factory);

}  // namespace korvex
