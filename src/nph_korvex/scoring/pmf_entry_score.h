// PmfEntryScorer: the per-entry step of a peptide mass fingerprint search
// (the search context's scorePmfEntry). A fast screen combines each
// enzymatic peptide of the entry with the modification mass differences,
// looks the masses up in the 2-Da bucket index and estimates, per intensity
// iteration, the best score the entry could reach; an entry that cannot
// beat the hit list's threshold is only counted in bin 0 of the histograms.
// Otherwise the entry is digested and matched in full, its protein record
// prepared (protein mass, one usable query per matched peptide), scored by
// the model's first pass and, from 20 on, refined over the entry's own
// composition, counted in the histograms and offered to the hit list.
//
// ModDeltaLists holds the modification mass differences of one component
// row of a modification group, by where they apply.
//
// One scorer per search context; its buffers are reused between entries.
// Everything it is given besides the entry, the results and the bins is
// shared read-only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/scoring/residue_bins.h"

namespace korvex {

class CProteinWorkRecord;
class CSeqIterateResults;

class ModDeltaLists {
 public:
  using List = std::vector<std::int32_t>;
  // Fills the lists from the row's variable modifications; terminal entries
  // are the modification's terminal mass less the row's fixed terminal mass.
  void build(std::span<const PmfVariableMod> mods, std::int32_t fixedNTerm, std::int32_t fixedCTerm);

  std::array<List, 26> residue;
  List peptideN, peptideC, proteinN, proteinC;
  std::array<List, 26> residueAtPeptideN, residueAtPeptideC;
  std::array<List, 26> residueAtProteinN, residueAtProteinC;
};

// One component row of the modification group.
struct PmfComponentRow {
  const std::int32_t* residueMass = nullptr;  // 256 entries by character, 1/65536 Da
  std::int32_t fixedNTerm = 0;
  std::int32_t fixedCTerm = 0;
  ModDeltaLists deltas;
};

// The entry being searched, as the scorer reads it, and the work that
// belongs to the entry description and the digestion.
class PmfEntrySource {
 public:
  virtual ~PmfEntrySource() = default;
  virtual std::string_view residues() const = 0;
  virtual int entryNumber() const = 0;
  virtual int frame() const = 0;
  virtual int thirdValue() const = 0;
  // The entry's 32-bit residue sum and its wrap count.
  virtual std::uint32_t residueSum() const = 0;
  virtual std::int32_t residueSumWraps() const = 0;
  // Finds the cleavage sites of rule set `ruleSet` (0..ruleSets-1; one set
  // unless the rules are independent) and returns the peptide boundaries,
  // ascending, from 0 to the entry's length.
  virtual std::span<const std::int32_t> cleavageSites(int ruleSet) = 0;
  // Digests the entry and matches it against the queries into record;
  // true when any query matched.
  virtual bool digestAndMatch(CProteinWorkRecord& record) = 0;
  // Counts the entry's residues and cleavage sites into bins.
  virtual void fillResidueBins(CResidueBins& bins) = 0;
};

struct PmfEntrySettings {
  int ruleSets = 1;  // independent rules: one per rule of both lists
  int missedCleavages = 0;
  bool allowAmbiguous = false;  // X, B and Z may stand in peptides
  int currentDatabase = 0;
  double proteinNTermMass = 0.0;  // Da, of the mass type
  double proteinCTermMass = 0.0;
};

class PmfEntryScorer {
 public:
  static constexpr int kScreenLimit = 3000;  // residues; longer entries skip the screen
  static constexpr std::size_t kMaxSideValues = 256;
  static constexpr int kWorkPerEntry = 100;

  PmfEntryScorer(const CPepProb& model, std::span<const PmfComponentRow> rows,
                 const PmfEntrySettings& settings)
      : m_model(model), m_rows(rows), m_settings(settings) {}

  // The context's work counter, read by the progress reporter; may be null.
  void setWorkCounter(std::atomic<std::int64_t>* counter) { m_work = counter; }

  void scorePmfEntry(PmfEntrySource& entry, const PmfQueryArray& queries,
                     CSeqIterateResults& results, CResidueBins* bins);

  // The screen of every entry: whether one of its enzymatic peptides hits
  // a query. Only that: an estimate against the hit list's running
  // threshold would make which entries are scored depend on the entries
  // the list saw before (fewer on a thread or a cluster node), and the
  // estimate is not a true bound, so real hits were lost.
  bool hitsAnyQuery(PmfEntrySource& entry, const PmfQueryArray& queries);
  // Lookups made by the last screen (masses up to 16000 Da only).
  std::int64_t lookups() const { return m_lookups; }

  void prepareProteinRecord(PmfEntrySource& entry, const PmfQueryArray& queries,
                            CProteinWorkRecord& record) const;

 private:
  void screenPeptide(std::string_view residues, int start, int end, const PmfQueryArray& queries);
  void buildSide(std::vector<std::int32_t>& side, const ModDeltaLists::List& terminus,
                 const ModDeltaLists::List& terminalResidue) const;

  const CPepProb& m_model;
  std::span<const PmfComponentRow> m_rows;
  PmfEntrySettings m_settings;
  std::atomic<std::int64_t>* m_work = nullptr;
  // Screen buffers: per query the best mass difference of a hit (-1: none)
  // and the length of the peptide that chose it (0: none).
  std::vector<std::int64_t> m_hitDifference;
  std::vector<std::int32_t> m_hitLength;
  std::vector<std::int32_t> m_hitQueries;
  std::vector<std::int32_t> m_peptideHits;
  std::vector<std::int32_t> m_nSide, m_cSide;
  std::int64_t m_lookups = 0;
};

}  // namespace korvex
