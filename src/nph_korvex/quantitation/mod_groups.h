// CModGroups: turns the modifications of a search pass (the form's fixed and
// variable ones, the crosslinkers, the quantitation method's groups and
// isotope substitutions) into modification groups. A peptide is searched
// once per group, so modifications that must not meet (exclusive groups,
// different isotope labels) never share a peptide. Beside the groups a main
// component holds the union of all modifications; its numbering is the one
// results files print.
//
// One object per process (getModGroups), rebuilt for every pass: clear,
// resetMethod, buildGroups, setMassType; then per chunk clearTables and
// setupModifications on the components, the chunk's queries (each IT_MODS
// term calling addQueryModifications), prepareMassComponents and
// prepareForChunk.
//
// Threads: everything but addQueryModifications runs on the main thread
// while no search thread runs; addQueryModifications holds one process-wide
// mutex. The search threads read the finished tables without locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups_method.h"

namespace tessolin {
class kx_umod_configfile;
}

namespace korvex {

class CModGroups {
 public:
  explicit CModGroups(CGlobalContext* context = nullptr) : context(context) {}
  virtual ~CModGroups();
  CModGroups(const CModGroups&) = delete;
  CModGroups& operator=(const CModGroups&) = delete;

  // The Unimod configurations used (default: getUnimodFile and
  // getUnimodFileXL).
  void setUnimodFiles(const tessolin::kx_umod_configfile* unimod,
                      const tessolin::kx_umod_configfile* unimodXL);

  void resetMethod(const std::vector<int>* groupIds = nullptr);
  // False when a fatal message (136, 138, 365, 498) stopped the build.
  bool buildGroups(bool errorTolerantPass, bool crosslinkPass, LinkerMap* linkerMap = nullptr,
                   const CrossLinkerSites* sites = nullptr);
  void setMassType();
  void prepareMassComponents(bool errorTolerantPass);
  void prepareForChunk(bool errorTolerant);
  // Registers the variable modifications a query names in its IT_MODS term;
  // names becomes their titles. False (components unchanged) when the
  // registry refuses them all. groupSetIndexes gets one index per group.
  bool addQueryModifications(int query, std::vector<std::string>& names, int& mainSetIndex,
                             std::vector<int>& groupSetIndexes, bool errorTolerant);
  void clear();

  CGlobalContext* context = nullptr;
  std::unique_ptr<IModGroupsMethod> method;
  const tessolin::kx_quant_method* quantMethod = nullptr;
  const tessolin::kx_crosslinking_method* xlMethod = nullptr;
  int groupCount = 0;
  std::unique_ptr<CMassComponent[]> groups;
  std::unique_ptr<CMassComponent> mainComponent;
  bool hasNeutralLossMasses = false;
  bool hasIsotopeComponents = false;
  std::string quantComposition;
  std::int32_t minResidueMass = 0;
  std::int32_t maxResidueMass = 0;
  std::int32_t minTerminalMass = 0;
  std::int32_t maxTerminalMass = 0;
  // The titles of every modification a query of the pass named in its
  // IT_MODS term, each once in the order first named: the components keep
  // only the current chunk's, and the results file defines them all.
  std::vector<std::string> queryModTitles;

 private:
  const tessolin::kx_umod_configfile& unimod() const;
  const tessolin::kx_umod_configfile& unimodXL() const;
  void allocateGroups(int count);
  bool buildWithoutQuantitation(bool errorTolerantPass, const ModDefinitionList& fixed,
                                const ModDefinitionList& variable);
  bool buildWithQuantitation(const ModDefinitionList& fixed, ModDefinitionList variable);

  const tessolin::kx_umod_configfile* m_unimod = nullptr;
  const tessolin::kx_umod_configfile* m_unimodXL = nullptr;
};

// The process's modification groups, made on first use.
CModGroups& getModGroups(CGlobalContext* context = nullptr);

}  // namespace korvex
