/*
 * Connects the modification module's record to the optional strings that the result lists compare
 * and copy. The list options are translated once, when a stored record is built, and afterwards
 * the record's own flags decide which strings are handed out. Both adapters can be the source of a
 * copy, but only the stored one can receive it.
 */
#include "nph_korvex/results/modded_peptide_part.h"

#include <new>
#include <stdexcept>

namespace korvex {

CModdedPeptideOptions moddedPeptideOptions(const ModStringOptions& options) {
  CModdedPeptideOptions o;
  o.withNucleotides = options.withNucleotides;
  o.nucleicAcid = options.nucleicAcid;
  o.hasLossStrings = options.neutralLossStrings;
  o.hasBaseSet = options.alternativeStrings;
  o.hasSecondSet = options.localStrings;
  o.hasSiteMasses = false;
  o.hasPeptideLosses = options.terminalPairs;
  return o;
}

// The pointers lead into the record, so they hold only while it lives. A string whose flag is off
// stays null, which comparisons read as missing.
ModificationStrings modificationStrings(const CModdedPeptide& record) {
  ModificationStrings s;
  s.marker = record.modIndex;
  s.summed = record.positions;
  if (record.hasBaseSet) s.alternative = record.basePositions;
  if (record.hasSecondSet) s.local = record.positions2;
  if (record.hasPeptideLosses) {
    s.summedPair = record.pepLossCode;
    if (record.hasBaseSet) s.alternativePair = record.pepLossCode3;
    if (record.hasSecondSet) s.localPair = record.pepLossCode2;
  }
  return s;
}

StoredModdedPeptide::StoredModdedPeptide(int maxLength, const ModStringOptions& options) {
  if (!m_record.init(maxLength, moddedPeptideOptions(options))) throw std::bad_alloc();
}

void StoredModdedPeptide::copyFrom(const ModdedPeptidePart& source) {
  // The cast crosses from one base of the adapter to the other and throws std::bad_cast for a
  // source of another kind.
  const auto& from = dynamic_cast<const ModdedPeptideSource&>(source).record();
  // The length checks of the copy are about the peptide being stored.
  m_record.length = from.length;
  CModdedPeptide::copy(m_record, from);
}

void ModdedPeptideView::copyFrom(const ModdedPeptidePart&) {
  throw std::logic_error("a candidate's modified-peptide view is read-only");
}

std::unique_ptr<ModdedPeptidePart> makeStoredModdedPeptide(int maxLength,
                                                           const ModStringOptions& options) {
  return std::make_unique<StoredModdedPeptide>(maxLength, options);
}

}  // namespace korvex
