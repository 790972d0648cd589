/*
 * Builds the modification groups in crosslink mode just long enough to copy out what the search
 * keeps of its crosslinkers. Each crosslinker found in the main component is added to the iterator
 * array, if there is one, and its number goes with its derived names and its masses lines. The
 * groups are then cleared and their method reset, whether or not the build succeeded.
 */
#include "nph_korvex/process/crosslink_setup.h"

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/quantitation/method.h"
#include "nph_korvex/util/seq_iterator_array.h"

namespace korvex {

CrosslinkerMasses crosslinkerMassesOf(const CModification& linker, int massType) {
  const bool mono = massType == 0;
  CrosslinkerMasses masses;
  masses.name = linker.title;
  // A terminal linker's delta lies in its terminal group mass.
  const int type = mono ? 0 : 1;
  // The terminal delta is the modified group mass less the plain one: 45 against 17 gives 28. The
  // N-terminus is tested first, so it wins if both flags are set.
  if (linker.changesNTerm) {
    masses.delta = linker.nTermMasses[static_cast<std::size_t>(type)] - linker.plainNTermMass(type);
  } else if (linker.changesCTerm) {
    masses.delta = linker.cTermMasses[static_cast<std::size_t>(type)] - linker.plainCTermMass(type);
  } else {
    masses.delta = linker.deltaMasses[static_cast<std::size_t>(type)];
  }
  masses.losses = mono ? linker.residueLossMonoD : linker.residueLossAvgD;
  for (const std::int16_t master : linker.residueLossMaster) masses.masterLoss.push_back(master != 0);
  masses.requiredPeptideLosses = mono ? linker.reqPepLossMono : linker.reqPepLossAvg;
  masses.peptideLosses = mono ? linker.pepLossMono : linker.pepLossAvg;
  return masses;
}

bool crosslinkSetUp(CModGroups& groups, CSeqIteratorArray* array,
                    const std::vector<int>* nodeGroups, int massType,
                    std::map<std::string, int>& names,
                    std::vector<std::pair<std::string, std::int32_t>>& massLines) {
  LinkerMap derived;
  const bool built = groups.buildGroups(false, true, &derived);
  if (built) {
    groups.prepareMassComponents(false);
    const CMassComponent& main = *groups.mainComponent;
    int number = main.lowestLinkModNumber();
    // The crosslinkers are the modifications flagged monolink: each
    // crosslinker's own modification, under whose title the derived names
    // are filed.
    const std::vector<CModification*> linkers = main.monolinks;
    if (array != nullptr) array->resizeCrossLinkerIds(linkers.size());
    for (std::size_t i = 0; i < linkers.size(); ++i) {
      const CModification& linker = *linkers[i];
      if (array != nullptr) {
        array->setCrossLinkerId(i, array->addCrossLinker(linker));
      }
      const auto it = derived.find(linker.title);
      if (it != derived.end()) {
        // emplace keeps an existing entry, so a title derived from two crosslinkers stays with the
        // lower number.
        for (const std::string& title : it->second) names.emplace(title, number);
      }
      // The number advances only here, after the names were filed under it, so names and lines
      // agree. With a lowest number of 5, the second crosslinker gets 6 in both.
      massLines.push_back(crosslinkerLines(number++, crosslinkerMassesOf(linker, massType)));
    }
  }
  // main refers into the groups, so the names and lines must be complete before this.
  groups.clear();
  groups.resetMethod(nodeGroups);
  return built;
}

CrossLinkerSites crossLinkerSitesOf(const CSeqIteratorArray& array) {
  const LinkerSites& sites = array.collectionRules().sites;
  CrossLinkerSites out;
  out.residues = sites.residues;
  out.kinds.assign(sites.kinds.begin(), sites.kinds.end());
  return out;
}

}  // namespace korvex
