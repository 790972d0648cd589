// What the chunk's group inputs give the peptide matcher behind its
// services, one piece per service, each usable on its own:
//
//   MassComponentRows     a mass component's sets as the modified-peptide
//                         record reads them (terminal bases, counted
//                         residue modifications, integer residue masses)
//   terminalGroupsOf      every terminal combination of a set as the
//                         matcher walks them, with where each may sit
//   toleranceUnitsAt      the smaller of the peptide and fragment
//                         tolerances at a mass, in 1/65536 Da
//   prepareWorkRecord     the thread's modified-peptide work record for a
//                         candidate in one modification state
//   storeMatchModifications / mapMatchModString
//                         the state a recorded match keeps
//   codonIndexTable       a genetic code's 64 letters by codon index
//
// Built on the main thread per chunk; the search threads only read them,
// except the records each thread hands in. Nothing here allocates per
// candidate.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/scoring/peptide_matching.h"
#include "platform/extended_regex.h"

namespace tessolin {
class GeneticCodeTables;
}

namespace korvex {

class CDnaVariantSource;
class CMassComponent;
class CModdedPeptide;
class QUERY;
struct QueryMatch;

class MassComponentRows final : public CModRowSource {
 public:
  MassComponentRows() = default;
  // errorTolerant: the placeable modifications of a set are its
  // error-tolerant list (the unsuspected modifications) instead of its
  // counted residue modifications.
  MassComponentRows(const CMassComponent& component, int massType, bool errorTolerant = false);
  CModRowLists rowLists(std::int32_t row) const override;
  const std::int32_t* integerResidueMasses() const override;
  const CMassComponent* component() const { return m_component; }

 private:
  const CMassComponent* m_component = nullptr;
  int m_massType = 0;
  bool m_errorTolerant = false;
};

// Every terminal combination of set in the component's order (entry 0 the
// fixed terminal groups alone), so that a state's terminal index is the
// component's too. fallbackMass stands in for entry 0's mass when the set
// has no combination. Residue tables point into the component.
std::vector<TerminalGroup> terminalGroupsOf(const CMassComponent& component, int set,
                                            std::uint32_t fallbackMass);

// The search's peptide and MS/MS fragment tolerances (value and unit).
struct MatchTolerances {
  double peptide = 0.1;
  int peptideUnit = 0;  // ToleranceUnit
  double fragment = 0.1;
  int fragmentUnit = 0;
};

std::int32_t toleranceUnitsAt(const MatchTolerances& tolerances, std::uint32_t mass);

// The work record for the candidate start..end in terminal combination
// terminalGroup: reset for the candidate (with the variant of translator,
// which may be null) and given the combination's terminal codes.
void prepareWorkRecord(CModdedPeptide& work, const MassComponentRows& rows,
                       const CDnaVariantSource* translator, const MatchState& state);

// The stored record behind a match, or null when its part is no record of
// the modification module.
CModdedPeptide* storedRecordOf(QueryMatch& match);

// Copies the work record into the match's stored record and places the
// state's counted modifications on the free residues of peptide; a query
// with neither MS/MS ions nor tags keeps no neutral losses.
void storeMatchModifications(CModdedPeptide& stored, const CModdedPeptide& work,
                             const MassComponentRows& rows, const MatchState& state,
                             const MatchQuery& query);

// Rewrites the stored codes of a match of length residues into the output
// numbers of the query's mass set.
void mapMatchModString(const CMassComponent& component, CModdedPeptide& stored,
                       const char* residues, std::int32_t length, std::int32_t massSet,
                       std::int32_t queryNumber);

// The codon-index letters of genetic code id, or fallback when the tables
// do not define it (null tables: fallback).
const char* codonIndexTable(const tessolin::GeneticCodeTables* tables, int id,
                            const char* fallback);
// The standard code's codon-index letters.
const char* standardCodonIndexTable();

}  // namespace korvex
