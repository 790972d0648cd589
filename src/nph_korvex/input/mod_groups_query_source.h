// The process's modification groups as query preparation sees them: the
// main component's isotope step, the groups' residue and terminal bounds,
// their neutral-loss exclusion masses, one component row per modification
// set, and the peptide neutral-loss peaks of each query.
//
// Reads the groups without locks: build it after the groups are prepared for
// the chunk, and use it only while they stay unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "nph_korvex/input/query_preparation.h"

namespace korvex {

class CModGroups;
class CMassComponent;

class ModGroupsQuerySource final : public QueryModGroupSource {
 public:
  // The encoding of one fragment entry list: per modification of the list,
  // in list order, its required rank, its peak count, then the peaks.
  static constexpr int kEntryHeader = 2;
  // The lists per group (QUERY::fragmentEntryLists), as the ion score reads
  // them: the set's residue modifications (its variable modifications, in
  // the order the scorer numbers them), its terminal combinations, the fixed
  // modifications by index, and in an error-tolerant search the set's
  // error-tolerant candidates.
  enum EntryList : int { kVariableMods, kTerminalCombinations, kFixedMods, kErrorTolerantMods };

  explicit ModGroupsQuerySource(const CModGroups& groups) : m_groups(groups) {}

  int groupCount() const override;
  std::int32_t isotopeStep(int massType) const override;
  ResidueMassBounds residueBounds(int massType) const override;
  bool excludesPeaks() const override;
  const std::vector<double>* exclusionMasses(int group, int list) const override;
  int componentRowCount(int group) const override;
  ResidueMassBounds componentRowBounds(int group, int row) const override;
  std::int32_t massStepAllowance() const override;
  bool needsFragmentEntryLists() const override;
  void fillFragmentEntryLists(QUERY& query, int group, double precursorMz, int massType,
                              int lastPeak) const override;
  bool prepareSeqTag(const QUERY& query, int charge, CSeqTag& tag) const override;

 private:
  const CMassComponent* component(int group) const;

  const CModGroups& m_groups;
};

}  // namespace korvex
