// ProteinScorer: turns the protein work record of an entry that matched
// some queries into a protein hit. It computes the protein mass, keeps one
// query per matched stretch of the entry, scores the protein with the
// fingerprint model over the whole entry or, when the matches spread wider
// than the protein segment limit, over its best segment, counts the scores
// in the histograms and offers the record to the protein hit list.
//
// Per-query keep decisions go to the record's `usable` (1 kept, 2 kept after
// winning a duplicate, 0 dropped) and outside-segment flags to its
// `countAsUnmatched`, which is how the model reads them; peptide scores stay
// in the scorer's own buffer (peptideScore()).
//
// One per search context (thread and modification group); the scorer's
// buffers are reused from entry to entry. The model, the query array and
// the settings are shared read-only.
#pragma once

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"

namespace korvex {

class CProteinWorkRecord;
class CSeqIterateResults;

inline constexpr double kUnitsPerDalton = 65536.0;
inline constexpr double kMassWrap = 4294967296.0;  // 2^32 units per wrap

// Protein mass in Da from a 32-bit residue sum and its wrap count, plus the
// two protein-terminal group masses.
inline double proteinMassDa(std::uint32_t residueSum, std::int32_t wraps, double nTermMass,
                            double cTermMass) {
  return (static_cast<double>(residueSum) + wraps * kMassWrap) / kUnitsPerDalton + nTermMass +
         cTermMass;
}

// What the protein scoring reads of the search parameters and search data.
struct ProteinScoringSettings {
  bool errorTolerantPass = false;
  int segmentLimit = INT_MAX;  // unlimited with one query
  bool pmfQuerySelection = false;
  // Peptide-score scale K and its table K x 10 log10(n) (index n, 1..99).
  double peptideScoreScale = 0.0;
  std::span<const double> scaleTable;
  int currentDatabase = 0;
  // Protein-terminal group masses of the mass type, Da.
  double proteinNTermMass = 0.0;
  double proteinCTermMass = 0.0;
};

// What the protein scoring reads of the entry description. The residue sum
// is the main mass component's when the context's main-component flag is
// set, else the modification group's whole-entry sum.
struct ProteinEntry {
  int length = 0;
  int entryNumber = 0;
  int frame = 0;
  int geneticCode = 0;  // 0 for protein databases
  std::uint32_t residueSum = 0;
  std::int32_t wraps = 0;
};

class ProteinScorer {
 public:
  ProteinScorer(const CPepProb& model, const ProteinScoringSettings& settings)
      : m_model(model), m_settings(settings) {}

  void setSettings(const ProteinScoringSettings& settings) { m_settings = settings; }

  // The search context's scoreEntryProtein: results supplies the work
  // record (its spare), the candidate counts, the histograms and the hit
  // list; bins are the entry's residue bins (may be null).
  void scoreEntryProtein(const ProteinEntry& entry, const PmfQueryArray& queries,
                         CSeqIterateResults& results, PmfWindowTerms* bins);

  // Keeps one query per matched stretch; fills peptide scores.
  void dropDuplicatePeptides(const PmfQueryArray& queries, CProteinWorkRecord& record,
                             const CSeqIterateResults& results);
  // The best segment's total; marks queries outside it.
  double scoreBestSegment(const PmfQueryArray& queries, CProteinWorkRecord& record,
                          PmfWindowTerms* bins, int length);

  double peptideScore(int query) const { return m_peptideScores[static_cast<std::size_t>(query)]; }

 private:
  struct Triple {
    std::int32_t start;
    std::int32_t end;
    std::int32_t query;
  };
  double offset(const PmfQuery& query, int length) const;

  const CPepProb& m_model;
  ProteinScoringSettings m_settings;
  std::vector<double> m_peptideScores;
  std::vector<Triple> m_triples;
};

// Adds times to bin 0 of the first `iterations` score histograms: entries
// that produced no match.
void countEntryWithoutMatch(CSeqIterateResults& results, int iterations, std::int32_t times = 1);

}  // namespace korvex
