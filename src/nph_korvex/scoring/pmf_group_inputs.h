// The fingerprint scoring's views of a modification group, made on the main
// thread when a chunk is prepared: the search's variable modifications as
// the probability model and the residue bins read them, the component rows
// whose modification mass differences the fast screen combines, and the
// screen's tables of the chunk's prepared queries (their centres and
// component rows and the last iteration's 2-Da bucket index).
//
// Everything made here is read-only while the search threads run; the
// views point into the query array and the mass component, which must
// outlive them.
#pragma once

#include <span>
#include <vector>

#include "nph_korvex/scoring/pmf_entry_score.h"
#include "nph_korvex/scoring/pmf_inputs.h"

namespace korvex {

class CMassComponent;
class CModification;
class CQueryArray;

PmfVariableMod pmfVariableModOf(const CModification& mod);
std::vector<PmfVariableMod> pmfVariableModsOf(std::span<CModification* const> mods);

// One row per mass set of the component (rows of them), each with its
// variable modifications' mass differences against its fixed terminal
// groups.
std::vector<PmfComponentRow> pmfComponentRowsOf(const CMassComponent& component, int massType,
                                                int rows);

// Completes the view of the chunk's queries for group `group` with what the
// screen reads. Without the array's fingerprint tables (the chunk is not
// scored entry by entry through the screen) the view is left without a
// bucket index, which lets every entry through.
void addPmfScreenTables(const CQueryArray& array, int group, std::span<PmfQuery> queries,
                        PmfQueryArray& view);

}  // namespace korvex
