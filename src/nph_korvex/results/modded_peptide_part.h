// The modification module's CModdedPeptide behind the result lists'
// ModdedPeptidePart: StoredModdedPeptide is the record a match owns,
// ModdedPeptideView shows a search thread's work record as a candidate
// without copying it.
//
// How the lists' optional strings map onto the record (the three string
// flags of the search parameters and the terminal-pair flag are handed on in
// the record's option order):
//   neutral-loss strings  -> loss strings (hasLossStrings)
//   alternative strings   -> the base set (hasBaseSet, basePositions)
//   local strings         -> the second set (hasSecondSet, positions2)
//   terminal pairs        -> the peptide-loss pairs (hasPeptideLosses):
//                            pepLossCode of the summed string, pepLossCode3
//                            of the alternative one, pepLossCode2 of the
//                            local one
//   summed string         -> positions;  marker -> modIndex
#pragma once

#include <memory>

#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

CModdedPeptideOptions moddedPeptideOptions(const ModStringOptions& options);
ModificationStrings modificationStrings(const CModdedPeptide& record);

// Gives access to the record behind either adapter.
class ModdedPeptideSource {
 public:
  virtual ~ModdedPeptideSource() = default;
  virtual const CModdedPeptide& record() const = 0;
};

class StoredModdedPeptide final : public ModdedPeptidePart, public ModdedPeptideSource {
 public:
  StoredModdedPeptide(int maxLength, const ModStringOptions& options);
  ModificationStrings strings() const override { return modificationStrings(m_record); }
  // The source must be one of the two adapters.
  void copyFrom(const ModdedPeptidePart& source) override;
  const CModdedPeptide& record() const override { return m_record; }
  CModdedPeptide& record() { return m_record; }

 private:
  CModdedPeptide m_record;
};

class ModdedPeptideView : public ModdedPeptidePart, public ModdedPeptideSource {
 public:
  explicit ModdedPeptideView(const CModdedPeptide& record) : m_record(&record) {}
  ModificationStrings strings() const override { return modificationStrings(*m_record); }
  // A view is read-only: throws std::logic_error.
  void copyFrom(const ModdedPeptidePart& source) override;
  const CModdedPeptide& record() const override { return *m_record; }

 private:
  const CModdedPeptide* m_record;
};

std::unique_ptr<ModdedPeptidePart> makeStoredModdedPeptide(int maxLength,
                                                           const ModStringOptions& options);

}  // namespace korvex
