/*
 * Translates a modification group and the prepared queries into the plain views that the
 * fingerprint scorer reads. Component rows are built from the mass component, with modifications
 * passing through pmfVariableModOf into each row's difference lists. Separately,
 * addPmfScreenTables completes the query view, and a missing or unfit table there switches the
 * screen off instead of failing.
 */
#include "nph_korvex/scoring/pmf_group_inputs.h"

#include <algorithm>

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/mods/modification.h"

namespace korvex {

// The view passes the bucket index as a bare pointer, so both sides must agree on its length at
// compile time.
static_assert(kPmfBucketCount == kPmfBuckets && kPmfRows == kPmfRowSlots);

PmfVariableMod pmfVariableModOf(const CModification& mod) {
  PmfVariableMod v;
  v.positionFlags = static_cast<std::int32_t>(mod.kind);
  v.positionKind = static_cast<std::int32_t>(mod.kind);
  v.residueSpecific = (mod.kind & CModification::kResidueKind) != 0;
  // Bit n stands for letter 'A' + n, so a modification of C sets bit 2, value 4.
  for (int r = 0; r < 26; ++r) {
    if (mod.modifies(static_cast<char>('A' + r))) v.residueMask |= 1u << r;
  }
  v.residueDelta = mod.delta;
  // N-terminal kinds take precedence when both are set; with neither, terminalMass stays 0.
  if ((mod.kind & CModification::kNTermKinds) != 0) {
    v.terminalMass = mod.nTermMass;
  } else if ((mod.kind & CModification::kCTermKinds) != 0) {
    v.terminalMass = mod.cTermMass;
  }
  return v;
}

// Null pointers are skipped, so positions in the result need not match those in the input.
std::vector<PmfVariableMod> pmfVariableModsOf(std::span<CModification* const> mods) {
  std::vector<PmfVariableMod> out;
  out.reserve(mods.size());
  for (const CModification* m : mods) {
    if (m != nullptr) out.push_back(pmfVariableModOf(*m));
  }
  return out;
}

std::vector<PmfComponentRow> pmfComponentRowsOf(const CMassComponent& component, int massType,
                                                int rows) {
  // Any mass type other than 1 reads column 0.
  const int t = massType == 1 ? 1 : 0;
  std::vector<PmfComponentRow> out(static_cast<std::size_t>(std::max(rows, 0)));
  for (std::size_t r = 0; r < out.size(); ++r) {
    PmfComponentRow& row = out[r];
    row.residueMass = component.residueMassFixed[t];
    // The set's first terminal combination holds the fixed terminal groups.
    const CModification* fixed = r < component.terminalCombinations.size() &&
                                         !component.terminalCombinations[r].empty()
                                     ? component.terminalCombinations[r].front()
                                     : nullptr;
    // Without a fixed terminal combination the ends are plain H and OH.
    row.fixedNTerm = fixed != nullptr ? fixed->nTermMass
                                      : component.elementMassFixed[CMassComponent::kH][t];
    row.fixedCTerm = fixed != nullptr ? fixed->cTermMass
                                      : component.elementMassFixed[CMassComponent::kOH][t];
    // A row beyond the per-set lists falls back to the component's common variable modifications.
    const std::vector<CModification*>& mods = r < component.setModifications.size()
                                                  ? component.setModifications[r]
                                                  : component.variableModifications;
    // Must follow the two fixed masses, which build subtracts from the terminal ones.
    row.deltas.build(pmfVariableModsOf(mods), row.fixedNTerm, row.fixedCTerm);
  }
  return out;
}

void addPmfScreenTables(const CQueryArray& array, int group, std::span<PmfQuery> queries,
                        PmfQueryArray& view) {
  const auto g = static_cast<std::size_t>(std::max(group, 0));
  const std::size_t count = std::min(queries.size(), array.queries.size());
  for (std::size_t q = 0; q < count; ++q) {
    const QUERY& query = *array.queries[q];
    // A negative mass is raised to 0 before the unsigned conversion, which would otherwise make it
    // huge.
    queries[q].centre = static_cast<std::uint32_t>(std::max(0, query.mass));
    queries[q].componentRow = g < query.perGroup.size() ? query.perGroup[g] : 0;
  }
  // Cleared first, so each early return below leaves a null index and hitsAnyQuery then lets every
  // entry through.
  view.bucketIndex = nullptr;
  if (!array.pmfTablesBuilt || array.bucketIndex.empty() || g >= array.pmfTableGroups) return;
  const std::vector<std::int16_t>& last = array.bucketIndex.back();
  if (last.size() != static_cast<std::size_t>(kPmfBuckets)) return;
  // Points into the array's own vector, which must not be resized while the view is in use.
  view.bucketIndex = last.data();
}

}  // namespace korvex
