/*
 * Flattens a mass component and the caller's limits into one view for matching. The view points
 * into this object's own residue table and terminal list, so it is valid only until the next build
 * and while the object lives.
 */
#include "nph_korvex/scoring/match_mod_component_from_mass.h"

#include "nph_korvex/params/mass_component.h"

namespace korvex {

void MatchModComponentFromMass::build(const CMassComponent& component, int set,
                                      const MatchModComponentLimits& limits) {
  m_view = MatchModComponent{};
  m_view.fixedNTermMod = component.ntermFixedOwn;
  m_view.fixedCTermMod = component.ctermFixedOwn;
  m_fixedResidue = component.residueFixedOwn;
  bool residueMods = component.hasResidueFixed;
  // The component's own entries come first, then the lowest index: if modifications 0 and 2 both
  // change C, its slot keeps 0. A negative slot means none.
  for (int i = 0; i < component.fixedCount && i < CMassComponent::kMaxFixedMods; ++i) {
    const CModification* fixed = component.fixedModifications[static_cast<std::size_t>(i)];
    if (fixed == nullptr) continue;
    if (fixed->changesNTerm && m_view.fixedNTermMod < 0) m_view.fixedNTermMod = i;
    if (fixed->changesCTerm && m_view.fixedCTermMod < 0) m_view.fixedCTermMod = i;
    if (!fixed->changesResidues) continue;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::int32_t& slot = m_fixedResidue[static_cast<unsigned char>(letter)];
      if (slot < 0 && fixed->modifies(letter)) {
        slot = i;
        residueMods = true;
      }
    }
  }
  m_view.fixedResidueMod = residueMods ? m_fixedResidue.data() : nullptr;

  m_terminals.clear();
  // A set outside the range leaves the list empty, giving a null pointer and a count of 0.
  if (set >= 0 && static_cast<std::size_t>(set) < component.terminalCombinations.size()) {
    for (const CModification* group : component.terminalCombinations[static_cast<std::size_t>(set)]) {
      m_terminals.push_back({group->nTermMass, group->cTermMass});
    }
  }
  // Taken only after the list is complete, because adding to it can move its storage.
  m_view.terminalGroups = m_terminals.empty() ? nullptr : m_terminals.data();
  m_view.terminalGroupCount = static_cast<std::int32_t>(m_terminals.size());
  // Group 0 is the fixed modifications alone: what a linked terminus gives
  // up. The linker's own delta already stands for the hydrogen it takes, so
  // the plain group stays.
  if (!m_terminals.empty()) {
    // With a group mass of 43 and a plain mass of 1, the linked terminus gives up 42.
    m_view.fixedNTermMass = m_terminals[0].nTermMass - limits.plainNTermMass;
    m_view.fixedCTermMass = m_terminals[0].cTermMass - limits.plainCTermMass;
  }

  m_view.hasPeptideLosses = component.hasPepNeutralLosses;
  m_view.hasRequiredPeptideLosses = component.hasReqPepNeutralLosses;
  m_view.tableDimension = limits.tableDimension;
  m_view.maxPepModArrangements = limits.maxPepModArrangements;
  m_view.maxPepNumVarMods = limits.maxPepNumVarMods;
  m_view.maxPepNumModifiedSites = limits.maxPepNumModifiedSites;
  m_view.loopLink = limits.loopLink;
  m_view.pairRules = limits.pairRules;
}

}  // namespace korvex
