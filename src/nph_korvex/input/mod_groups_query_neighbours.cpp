#include "nph_korvex/input/mod_groups_query_neighbours.h"

#include "nph_korvex/quantitation/mod_groups.h"

namespace korvex {

int ModGroupsQueryNeighbours::modGroupCount() const { return m_groups.groupCount; }

std::string ModGroupsQueryNeighbours::modGroupComposition() const {
  return m_groups.quantComposition;
}

bool ModGroupsQueryNeighbours::addQueryModifications(int sourceIndex,
                                                     const std::vector<std::string>& itMods,
                                                     int& modGroupIndex, std::vector<int>& perGroup,
                                                     bool errorTolerant) {
  // The groups rename the modifications to their titles; the query keeps
  // the names it was given.
  std::vector<std::string> names = itMods;
  return m_groups.addQueryModifications(sourceIndex, names, modGroupIndex, perGroup,
                                        errorTolerant);
}

}  // namespace korvex
