// The scorer's view of one modification group's mass component and set:
// its own fixed-modification indexes (the numbering of its precursor-loss
// records), the set's terminal groups, the peptide-loss flags, and the
// search's arrangement and site limits.
//
// Every fixed modification is indexed by its place in the component's fixed
// list, not only those the component indexes itself (an exclusive group's).
//
// Built on the main thread once the component is prepared for the chunk;
// the component must stay unchanged while the scorer reads it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nph_korvex/scoring/peptide_match_scoring.h"

namespace korvex {

class CMassComponent;

struct MatchModComponentLimits {
  std::int32_t maxPepModArrangements = 64;
  std::int32_t maxPepNumVarMods = 3;
  std::int32_t maxPepNumModifiedSites = 5;
  bool loopLink = false;
  const DoesNotPairWith* pairRules = nullptr;
  // The ion-score tables' dimension (the mass component does not know it).
  std::int32_t tableDimension = 0;
  // The unmodified N- and C-terminal groups (H and OH) of the mass type:
  // a terminus that carries a link gives up only its fixed modification.
  std::int32_t plainNTermMass = 0;
  std::int32_t plainCTermMass = 0;
};

class MatchModComponentFromMass {
 public:
  MatchModComponentFromMass() = default;
  // The view points into the object's own storage.
  MatchModComponentFromMass(const MatchModComponentFromMass&) = delete;
  MatchModComponentFromMass& operator=(const MatchModComponentFromMass&) = delete;

  void build(const CMassComponent& component, int set, const MatchModComponentLimits& limits);
  const MatchModComponent& view() const { return m_view; }

 private:
  MatchModComponent m_view;
  std::vector<TerminalGroupMasses> m_terminals;
  std::array<std::int32_t, 256> m_fixedResidue{};
};

}  // namespace korvex
