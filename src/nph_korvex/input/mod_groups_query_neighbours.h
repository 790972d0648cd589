// The query neighbours of the running search: a query's own IT_MODS and the
// quantitation method's composition reach the process's modification groups.
#pragma once

#include <string>
#include <vector>

#include "nph_korvex/input/query_context.h"

namespace korvex {

class CModGroups;

class ModGroupsQueryNeighbours final : public QueryNeighbours {
 public:
  explicit ModGroupsQueryNeighbours(CModGroups& groups) : m_groups(groups) {}

  int modGroupCount() const override;
  std::string modGroupComposition() const override;
  // Registers the query's modifications with every group; false when none
  // of them can be used.
  bool addQueryModifications(int sourceIndex, const std::vector<std::string>& itMods,
                             int& modGroupIndex, std::vector<int>& perGroup,
                             bool errorTolerant) override;

 private:
  CModGroups& m_groups;
};

}  // namespace korvex
