/*
 * Turns a mass component's per-set modification lists into the views and records used in matching
 * peptides. Row lists and terminal groups are looked up by mass set, and a set with no list gives
 * an empty view or a fallback group. For a candidate, prepareWorkRecord fills the thread's work
 * record; for a match, storeMatchModifications copies that record into the stored one and applies
 * the match's modification counts there. Tolerance conversion and the codon tables stand apart
 * from this path.
 */
#include "nph_korvex/scoring/group_match_services.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/protein_work_record.h"
#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {

namespace {

// Null stands for a set that is negative or past the end, so callers test one pointer instead of
// checking ranges themselves.
const std::vector<CModification*>* setList(const std::vector<std::vector<CModification*>>& lists,
                                           std::int32_t set) {
  if (set < 0 || static_cast<std::size_t>(set) >= lists.size()) return nullptr;
  return &lists[static_cast<std::size_t>(set)];
}

// A plain peptide terminus may sit on any peptide.
TerminalKind kindOf(std::uint32_t kind, std::uint32_t proteinResidue, std::uint32_t residue,
                    std::uint32_t protein) {
  // The narrowest rule is tested first, because several bits can be set at once: residue and
  // protein bits together give kResidue, and no bits give kAny.
  if ((kind & proteinResidue) != 0) return TerminalKind::kProteinResidue;
  if ((kind & residue) != 0) return TerminalKind::kResidue;
  if ((kind & protein) != 0) return TerminalKind::kProtein;
  return TerminalKind::kAny;
}

// The single-terminus combination that carries code at one end (a pair
// takes each end's kind and residues from its single).
const CModification* singleWith(const std::vector<CModification*>& groups, int singles, bool nEnd,
                                std::int32_t code) {
  // Entry 0 is the fixed group, so the search starts at 1. The limit is clamped to the list, and
  // an empty list gives -1 and no pass.
  const int last = std::min(singles, static_cast<int>(groups.size()) - 1);
  for (int k = 1; k <= last; ++k) {
    const CModification* g = groups[static_cast<std::size_t>(k)];
    if (g != nullptr && (nEnd ? g->nTermCode : g->cTermCode) == code) return g;
  }
  return nullptr;
}

}  // namespace

// Any mass type other than 1 becomes 0, which keeps the index into residueMassFixed at 0 or 1. The
// component is held by address and must outlive this object.
MassComponentRows::MassComponentRows(const CMassComponent& component, int massType,
                                     bool errorTolerant)
    : m_component(&component), m_massType(massType == 1 ? 1 : 0), m_errorTolerant(errorTolerant) {}

// The returned pointers reach into the component's own vectors, so they hold only while those
// vectors stay unchanged.
CModRowLists MassComponentRows::rowLists(std::int32_t row) const {
  CModRowLists lists;
  if (m_component == nullptr) return lists;
  if (const auto* counted = setList(m_component->residueModifications, row)) {
    lists.counted = counted->data();
    lists.countedCount = static_cast<std::int32_t>(counted->size());
    lists.placeable = lists.counted;
    lists.placeableCount = lists.countedCount;
  }
  // In an error-tolerant search the unsuspected modifications replace the placeable list, while
  // the counted list stays. A set without any gets null and 0 rather than falling back to the
  // counted ones.
  if (m_errorTolerant) {
    const auto* unsuspected = setList(m_component->errorTolerantSetMods, row);
    lists.placeable = unsuspected != nullptr ? unsuspected->data() : nullptr;
    lists.placeableCount = unsuspected != nullptr ? static_cast<std::int32_t>(unsuspected->size()) : 0;
  }
  if (const auto* terminals = setList(m_component->terminalCombinations, row)) {
    lists.terminalBases = terminals->data();
    lists.terminalBaseCount = static_cast<std::int32_t>(terminals->size());
  }
  return lists;
}

const std::int32_t* MassComponentRows::integerResidueMasses() const {
  return m_component != nullptr ? m_component->residueMassFixed[m_massType] : nullptr;
}

// Entry k of the result describes combination k of the set, with the fixed group first. A set
// without a usable fixed group yields a single entry that carries only fallbackMass.
std::vector<TerminalGroup> terminalGroupsOf(const CMassComponent& component, int set,
                                            std::uint32_t fallbackMass) {
  const auto* groups = setList(component.terminalCombinations, set);
  if (groups == nullptr || groups->empty() || groups->front() == nullptr) {
    return {TerminalGroup{fallbackMass}};
  }
  const CModification& base = *groups->front();
  // The list runs fixed group, singles, then pairs. Without a recorded count, everything after the
  // fixed group is taken as a single.
  const int singles = static_cast<std::size_t>(set) < component.singleTerminalCount.size()
                          ? component.singleTerminalCount[static_cast<std::size_t>(set)]
                          : static_cast<int>(groups->size()) - 1;
  std::vector<TerminalGroup> out;
  out.reserve(groups->size());
  for (std::size_t k = 0; k < groups->size(); ++k) {
    const CModification* g = (*groups)[k];
    TerminalGroup t;
    // A null combination still gets a default entry; skipping it would shift later entries away
    // from their combination index.
    if (g == nullptr) {
      out.push_back(t);
      continue;
    }
    t.mass = static_cast<std::uint32_t>(g->nTermMass + g->cTermMass);
    t.code = static_cast<std::int32_t>(k);
    // An end whose code differs from the fixed groups' carries a variable
    // modification of this combination.
    const auto variableEnd = [&](bool nEnd, TerminalKind& kind, const std::uint8_t*& residues,
                                 bool& loop) {
      const std::int32_t code = nEnd ? g->nTermCode : g->cTermCode;
      // An end with the fixed group's code keeps its default kind and residues and adds nothing to
      // modCount.
      if (k == 0 || code == (nEnd ? base.nTermCode : base.cTermCode)) return;
      const CModification* single = singleWith(*groups, singles, nEnd, code);
      // With no matching single, the combination's own kind and residues serve, and the loop flag
      // ends up false.
      const CModification& from = single != nullptr ? *single : *g;
      // Kind bits that the fixed group also has are dropped, so only what the variable
      // modification adds decides the kind.
      const std::uint32_t bits = from.kind & ~base.kind;
      using M = CModification;
      kind = nEnd ? kindOf(bits, M::kResidueAtProteinNKind, M::kResidueAtPeptideNKind,
                           M::kProteinNTermKind)
                  : kindOf(bits, M::kResidueAtProteinCKind, M::kResidueAtPeptideCKind,
                           M::kProteinCTermKind);
      // This points into the component's modification and is not a copy, so the terminal groups
      // must not outlive the component.
      residues = from.residueFlags.data();
      loop = single != nullptr && single->looplinkAllowed;
      ++t.modCount;
    };
    // Each end is judged separately, so a combination variable at both ends reaches a modCount of
    // 2.
    variableEnd(true, t.nKind, t.nResidues, t.loopAtN);
    variableEnd(false, t.cKind, t.cResidues, t.loopAtC);
    out.push_back(t);
  }
  return out;
}

// Masses are integers in 1/65536 units: 65536000 is 1000.0, and a width of 0.5 comes back as
// 32768. The narrower of the peptide and fragment tolerances at this mass is returned.
std::int32_t toleranceUnitsAt(const MatchTolerances& tolerances, std::uint32_t mass) {
  const double m = mass / 65536.0;
  const auto units = [m](double value, int unit) {
    const double width = getMassUpperLimit(m, value, unit) - m;
    const double scaled = std::floor(width * 65536.0 + 0.5);
    // Clamping comes before the cast because converting a double outside the int32 range is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
  };
  return std::min(units(tolerances.peptide, tolerances.peptideUnit),
                  units(tolerances.fragment, tolerances.fragmentUnit));
}

void prepareWorkRecord(CModdedPeptide& work, const MassComponentRows& rows,
                       const CDnaVariantSource* translator, const MatchState& state) {
  const PeptideSpan& candidate = *state.candidate;
  // This must come first, since the terminal codes below are written over the record it sets up.
  // state.candidate must not be null.
  work.setFromCandidate(rows, translator, candidate.start, candidate.end, state.massSet);
  // Group 0 is the fixed one and needs no codes beyond those already set.
  if (state.terminalGroup <= 0 || work.positions == nullptr) return;
  const CModRowLists lists = rows.rowLists(state.massSet);
  if (state.terminalGroup >= lists.terminalBaseCount) return;
  const CModification* group = lists.terminalBases[state.terminalGroup];
  if (group == nullptr) return;
  // Slot 0 is the N-terminus, residues follow from 1, and the C-terminus comes after the last:
  // length 7 puts it in slot 8. The cap at maxLength bounds the write for longer candidates.
  const std::int32_t end = std::min(work.length, work.maxLength) + 1;
  work.positions[0] = static_cast<char>(group->nTermCode);
  work.positions[end] = static_cast<char>(group->cTermCode);
  if (work.basePositions != nullptr && group->baseModification != nullptr) {
    work.basePositions[0] = static_cast<char>(group->baseModification->nTermCode);
    work.basePositions[end] = static_cast<char>(group->baseModification->cTermCode);
  }
}

CModdedPeptide* storedRecordOf(QueryMatch& match) {
  if (match.storedRecord != nullptr) return match.storedRecord;
  // A match made elsewhere than in a work record: StoredModdedPeptide is
  // final, so the type's identity decides what a dynamic_cast would,
  // without its walk of the class tree.
  ModdedPeptidePart* part = match.modded.get();
  // The null test has to precede typeid, which throws bad_typeid on a dereferenced null
  // polymorphic pointer.
  if (part == nullptr || typeid(*part) != typeid(StoredModdedPeptide)) return nullptr;
  return &static_cast<StoredModdedPeptide*>(part)->record();
}

void storeMatchModifications(CModdedPeptide& stored, const CModdedPeptide& work,
                             const MassComponentRows& rows, const MatchState& state,
                             const MatchQuery& query) {
  stored.length = work.length;
  CModdedPeptide::copy(stored, work);
  // A match without ions, tag or etag has no fragment evidence for a neutral loss, so the losses
  // copied from the work record are reset below.
  const bool massOnly = (query.flags & (kMatchHasIons | kMatchHasTag | kMatchHasEtag)) == 0;
  if (massOnly) {
    stored.lossFlags = 0;
    if (stored.hasLossStrings && stored.lossCodes != nullptr) {
      // Both termini have a slot too, so length 10 clears 12, capped at the record's capacity. The
      // codes are characters, hence '0' and not a zero byte.
      const std::int64_t n =
          std::min<std::int64_t>(std::int64_t{state.length} + 2, stored.slotCapacity());
      std::fill(stored.lossCodes, stored.lossCodes + n, '0');
    }
    if (stored.hasPeptideLosses) stored.pepLossCode[0] = stored.pepLossCode[1] = '0';
  }
  // The counts are applied after the copy and to the stored record alone; work stays as it was.
  stored.setModifications(state.counts, state.peptide, state.length, rows, state.massSet, nullptr,
                          query.slot);
}

void mapMatchModString(const CMassComponent& component, CModdedPeptide& stored,
                       const char* residues, std::int32_t length, std::int32_t massSet,
                       std::int32_t queryNumber) {
  // The string needs a slot for each residue plus two for the termini, so length 8 needs 10. A
  // record too small for that is left untouched.
  if (stored.positions == nullptr || length < 0 || length + 2 > stored.slotCapacity()) return;
  ModStringRecord record;
  // The codes alias the stored positions, so mapModString works on the record in place, with no
  // copy back.
  record.codes = reinterpret_cast<std::uint8_t*>(stored.positions);
  component.mapModString(residues, massSet, queryNumber, record, length);
}

// The table is built once, on first call, and the pointer stays valid for the life of the program.
const char* standardCodonIndexTable() {
  // Letters are ordered with the first base slowest; the index puts it
  // lowest (two bits a base, T C A G).
  static const std::array<char, tessolin::GeneticCodeTables::kCodeLength + 1> table = [] {
    // Zero initialisation leaves the extra last element as the string's terminator.
    std::array<char, tessolin::GeneticCodeTables::kCodeLength + 1> t{};
    const char* letters = tessolin::kStandardGeneticCode;
    // With T, C, A, G as 0 to 3, ATG is a=2, b=0, c=3: its letter is read at 35 and stored at 50.
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        for (int c = 0; c < 4; ++c)
          t[static_cast<std::size_t>(a + 4 * b + 16 * c)] = letters[16 * a + 4 * b + c];
      }
    }
    return t;
  }();
  return table.data();
}

const char* codonIndexTable(const tessolin::GeneticCodeTables* tables, int id,
                            const char* fallback) {
  // An undefined id is caught before code(id) is asked for it. The fallback is handed back as
  // given, even if null.
  if (tables == nullptr || !tables->isDefined(id)) return fallback;
  return tables->code(id).codonIndex.data();
}

}  // namespace korvex
