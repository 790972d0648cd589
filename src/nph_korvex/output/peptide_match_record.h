// Fills the peptide writer's plain record (OutfilePeptideMatch) from a
// stored result-list match (CPeptideMatch and its modified-peptide record).
//
// What a CPeptideMatch does not hold comes from the caller: the protein
// mass of an occurrence (the sequence iterators know it) and its count.
#pragma once

#include <cstdint>
#include <functional>

#include "nph_korvex/output/peptide_records.h"

namespace korvex {

class CPeptideMatch;
class ModdedPeptidePart;
struct Occurrence;

struct PeptideMatchRecordSources {
  // The protein mass of (database, entry); when not given, the mass the
  // search recorded with the occurrence.
  std::function<double(int database, int entry)> proteinMass;
  // The count written as the fourth number of a protein entry; when not
  // given, the entry's candidates in the query's window as the search
  // counted them (a peptide found twice in a protein counts 2), else 1.
  std::function<std::uint32_t(const Occurrence& occurrence)> count;
};

// The modification strings of a stored modified-peptide record of a
// peptide of length residues into out (nothing for another kind of part).
void copyModificationsFrom(const ModdedPeptidePart& part, int length, OutfilePeptideMatch& out);

OutfilePeptideMatch outfileMatchFrom(const CPeptideMatch& match,
                                     const PeptideMatchRecordSources& sources = {});

}  // namespace korvex
