/*
 * Scans the main component's fixed, variable, error-tolerant and per-query modification lists and
 * sets one flag as soon as a modification in them offers a choice of neutral losses.
 */
#include "nph_korvex/quantitation/modification_facts.h"

#include <vector>

#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/mods/mod_alternatives.h"

namespace korvex {
namespace {

bool anyWithAlternatives(const std::vector<CModification*>& mods) {
  for (const CModification* m : mods) {
    if (mostNeutralLosses(m) >= 2) return true;
  }
  return false;
}

}  // namespace

ModificationFacts modificationFactsOf(const CModGroups& groups) {
  ModificationFacts facts;
  const CMassComponent* main = groups.mainComponent.get();
  // Before the groups are built there is no main component, and the default facts are returned.
  if (main == nullptr) return facts;
  // Only the first fixedCount slots are copied; the ones after it are not looked at.
  const std::vector<CModification*> fixed(main->fixedModifications.begin(),
                                          main->fixedModifications.begin() + main->fixedCount);
  // A query's own modifications sit in the sets once the chunk is built.
  facts.anyMassAlternatives = anyWithAlternatives(fixed) ||
                              anyWithAlternatives(main->variableModifications) ||
                              anyWithAlternatives(main->errorTolerantModifications);
  for (const std::vector<CModification*>& set : main->setModifications) {
    facts.anyMassAlternatives = facts.anyMassAlternatives || anyWithAlternatives(set);
  }
  return facts;
}

}  // namespace korvex
