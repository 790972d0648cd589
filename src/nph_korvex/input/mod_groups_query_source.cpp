/*
 * Answers query preparation from the modification groups: isotope steps, mass bounds, exclusion
 * masses, peptide neutral-loss peaks and the set-up of sequence tags. Most lookups go through
 * component(), and its null result turns into a fallback value or an early return. Pointers that
 * are returned or passed on lead into the groups' own storage, so the groups must outlive their
 * use. Results are written only to the QUERY or CSeqTag that the caller hands in.
 */
#include "nph_korvex/input/mod_groups_query_source.h"

#include <algorithm>
#include <array>
#include <span>

#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/input/pep_neutral_loss_peaks.h"
#include "nph_korvex/mods/tag_preparation.h"

namespace korvex {

const CMassComponent* ModGroupsQuerySource::component(int group) const {
  // Any negative number means the main component, which may itself be absent. With two groups, 0
  // and 1 select a group and 2 gives null.
  if (group < 0) return m_groups.mainComponent.get();
  if (group >= m_groups.groupCount || !m_groups.groups) return nullptr;
  return &m_groups.groups[static_cast<std::size_t>(group)];
}

int ModGroupsQuerySource::groupCount() const { return m_groups.groupCount; }

std::int32_t ModGroupsQuerySource::isotopeStep(int massType) const {
  const CMassComponent* main = component(-1);
  // Without a main component the step for plain residues is used, so this method needs no failure
  // value.
  if (main == nullptr) return PlainResidueSource().isotopeStep(massType);
  return main->elementMassFixed[CMassComponent::kC13Spacing][massType == 1 ? 1 : 0];
}

// The groups keep one set of bounds, for the mass type they were prepared
// with (setMassType), so massType chooses nothing here.
ResidueMassBounds ModGroupsQuerySource::residueBounds(int) const {
  return {m_groups.minResidueMass, m_groups.maxResidueMass, m_groups.minTerminalMass,
          m_groups.maxTerminalMass};
}

bool ModGroupsQuerySource::excludesPeaks() const { return m_groups.hasNeutralLossMasses; }

const std::vector<double>* ModGroupsQuerySource::exclusionMasses(int group, int list) const {
  const CMassComponent* c = component(group);
  if (c == nullptr || list < 0 || static_cast<std::size_t>(list) >= c->neutralLossMasses.size()) {
    return nullptr;
  }
  const std::vector<double>& masses = c->neutralLossMasses[static_cast<std::size_t>(list)];
  // An empty list answers null, just as a bad group or list number does, so a non-null result
  // holds at least one mass.
  return masses.empty() ? nullptr : &masses;
}

int ModGroupsQuerySource::componentRowCount(int group) const {
  const CMassComponent* c = component(group);
  return c == nullptr ? 0 : static_cast<int>(c->setMinResidueMass.size());
}

ResidueMassBounds ModGroupsQuerySource::componentRowBounds(int group, int row) const {
  const CMassComponent* c = component(group);
  // A row that does not exist gets the bounds kept for the groups as a whole. The 0 is arbitrary,
  // since residueBounds() ignores its argument.
  if (c == nullptr || row < 0 || row >= componentRowCount(group)) return residueBounds(0);
  const auto r = static_cast<std::size_t>(row);
  return {c->setMinResidueMass[r], c->setMaxResidueMass[r], c->setMinTerminalMass[r],
          c->setMaxTerminalMass[r]};
}

// A count of isotope steps, in the search's mass type.
std::int32_t ModGroupsQuerySource::massStepAllowance() const {
  const CSearchParameters& search = getSearchParameters(m_groups.context);
  // A negative isotopeErrors counts as 0 and gives no allowance; a value of 2 gives twice the
  // isotope step.
  return std::max(0, search.isotopeErrors) * isotopeStep(search.massType);
}

// One group with neutral losses is enough. The main component is not asked, which fits
// fillFragmentEntryLists(), where a negative group returns at once.
bool ModGroupsQuerySource::needsFragmentEntryLists() const {
  for (int g = 0; g < m_groups.groupCount; ++g) {
    if (component(g)->hasPepNeutralLosses) return true;
  }
  return false;
}

// Gathers the four modification lists of the set this query uses in the group, has
// findPeptideLossPeaks() work through each against the selected peaks, and stores the packed
// result under list and group.
void ModGroupsQuerySource::fillFragmentEntryLists(QUERY& query, int group, double precursorMz,
                                                  int massType, int /*lastPeak*/) const {
  const CMassComponent* c = component(group);
  if (c == nullptr || group < 0) return;
  const auto g = static_cast<std::size_t>(group);
  // perGroup names the query's set within this group; a missing or negative entry falls back to
  // set 0.
  const std::size_t set =
      g < query.perGroup.size() ? static_cast<std::size_t>(std::max(0, query.perGroup[g])) : 0;
  // Returning here leaves the query's entry lists as they were. errorTolerantSetMods is not part
  // of this test: when it has no such set, the candidates simply stay empty.
  if (set >= c->residueModifications.size() || set >= c->terminalCombinations.size()) return;
  // The records find their own start window, the one lastPeak names.
  const std::span<const SelectedPeak> selected(
      query.selectedPeaks.data(),
      std::min(static_cast<std::size_t>(std::max(0, query.selectedPeakCount)),
               query.selectedPeaks.size()));
  // The lists of EntryList: absent residue modifications are left out as
  // the scorer leaves them out; an absent fixed modification keeps its
  // index with an empty record.
  std::vector<const CModification*> variable;
  for (const CModification* m : c->residueModifications[set]) {
    if (m != nullptr) variable.push_back(m);
  }
  const std::vector<CModification*>& terminal = c->terminalCombinations[set];
  std::vector<const CModification*> fixed;
  for (int i = 0; i < c->fixedCount && i < CMassComponent::kMaxFixedMods; ++i) {
    fixed.push_back(c->fixedModifications[static_cast<std::size_t>(i)]);
  }
  std::vector<const CModification*> candidates;
  if (set < c->errorTolerantSetMods.size()) {
    candidates.assign(c->errorTolerantSetMods[set].begin(), c->errorTolerantSetMods[set].end());
  }
  // The EntryList values index this array, and l below runs over it and fragmentEntryLists
  // together. The enum order is therefore the stored order, and a query may hold no more than four
  // lists.
  std::array<std::vector<const CModification*>, 4> lists;
  lists[kVariableMods] = variable;
  lists[kTerminalCombinations].assign(terminal.begin(), terminal.end());
  lists[kFixedMods] = fixed;
  lists[kErrorTolerantMods] = candidates;
  std::vector<CPepNeutralLossPeaks> records;
  for (std::size_t l = 0; l < query.fragmentEntryLists.size(); ++l) {
    if (g >= query.fragmentEntryLists[l].size()) continue;
    findPeptideLossPeaks(lists[l], selected, query.charge, precursorMz, massType, records);
    query.fragmentEntryLists[l][g] = packPeptideLossPeaks(records);
  }
}

// The query's row of the main component: its counted residue modifications
// (which cover any one of them per residue) and its terminal combinations.
// The main component's rows are built for the chunk after its queries are
// read; until then the first group's, built with the search, stand in.
bool ModGroupsQuerySource::prepareSeqTag(const QUERY& query, int charge, CSeqTag& tag) const {
  const CMassComponent* main = component(-1);
  // With no main component the tag stays untouched and its present validity is the answer.
  if (main == nullptr) return tag.valid != 0;
  if (main->setCount == 0 && groupCount() > 0 && component(0)->setCount > 0) main = component(0);
  const CSearchParameters& search = getSearchParameters(m_groups.context);
  // Folds the mass type into a table column: 1 selects column 1, anything else column 0.
  const int mt = search.massType == 1 ? 1 : 0;
  const FragmentMasses masses = fragmentMassesOf(*main, mt);
  // These inputs borrow raw pointers into the component and the search parameters, so they must
  // not be kept beyond this call.
  TagPreparationInputs in;
  in.hydrogen = masses.hydrogen;
  in.electron = masses.electron;
  in.nitrogen = masses.nitrogen;
  in.carbonMonoxide = masses.carbonMonoxide;
  in.ammonia = masses.ammonia;
  in.water = masses.water;
  in.plainNTerm = static_cast<std::int32_t>(main->elementMassFixed[CMassComponent::kH][mt]);
  in.plainCTerm = static_cast<std::int32_t>(main->elementMassFixed[CMassComponent::kOH][mt]);
  in.residueMasses = main->residueMassFixed[mt];
  in.fragmentResidueMasses = main->residueMassFixed[mt];
  in.fragmentTolerance = search.fragmentTolerance;
  in.fragmentUnit = search.fragmentToleranceUnit;
  in.peptideTolerance = search.peptideTolerance;
  in.peptideUnit = search.peptideToleranceUnit;
  // The limits are handed over as functions, next to the tolerances and units set above.
  in.lowerLimit = &getMassLowerLimit;
  in.upperLimit = &getMassUpperLimit;
  // A negative index is read as instrument 0. An index past the end or an empty slot leaves
  // in.rules at its default.
  const auto instrument = static_cast<std::size_t>(std::max(0, query.instrumentIndex));
  if (instrument < search.instrumentTables.size() && search.instrumentTables[instrument]) {
    in.rules = search.instrumentTables[instrument]->ruleFlags();
  }
  // A negative modGroupIndex selects row 0. The two tables are checked separately, so a row
  // missing from one leaves only that part of in.row at its default.
  const auto row = static_cast<std::size_t>(std::max(0, query.modGroupIndex));
  if (row < main->residueModifications.size()) {
    in.row.counted = main->residueModifications[row].data();
    in.row.countedCount = static_cast<std::int32_t>(main->residueModifications[row].size());
  }
  if (row < main->terminalCombinations.size()) {
    in.row.terminalBases = main->terminalCombinations[row].data();
    in.row.terminalBaseCount = static_cast<std::int32_t>(main->terminalCombinations[row].size());
  }
  in.fixedMods = main->fixedModifications.data();
  // Capped at kMaxFixedMods so that the count cannot run past the slots used for fixed
  // modifications, the same limit as in fillFragmentEntryLists().
  in.fixedCount = std::min<std::int32_t>(main->fixedCount, CMassComponent::kMaxFixedMods);
  CTagPreparation work;
  prepareTagQuery(work, query.mr, charge, tag, in);
  return tag.valid != 0;
}

}  // namespace korvex
