// CPepProb: the peptide mass fingerprint probability model. A protein is
// scored by how improbable it is that a random protein of the same length
// would match as many of the measured masses as it does, in -10 log10 units
// (higher is better, 0 means no evidence).
//
// The tables: per tabulated protein length (about 200 rows rather than one
// per length) the expected number of random peptides per residue for every
// peptide length; a length-to-row index; binomial coefficients for n < 300
// (larger ones by a running product that stops growing before it would
// overflow); and per peptide length the average number of modified forms.
// The binomial coefficients and their scores depend on no search: they are
// shared by the whole process and made at their first read (a search of
// fragment spectra reads only the few coefficients its missed cleavages
// need).
//
// scoreProtein fills a protein work record's per-iteration scores: a first
// pass from the tables and, for proteins scoring at least 20, a refined pass
// from the composition of the entry itself (PmfWindowTerms, the entry's
// residue bins), which may only lower a score.
//
// One per search process. buildTables runs on the main thread once per
// chunk, before the search threads start; the expectation rows and the
// length-to-row index it describes are made at their first read, by
// whichever thread reads first (only a fingerprint's scores and tables read
// them, so a search of fragment spectra never makes them), and are
// read-only from then on. scoreProtein writes only into the caller's work
// record and window terms.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "nph_korvex/scoring/pmf_inputs.h"

namespace korvex {

class CCleaveRules;
class CProteinWorkRecord;
class SearchMessageSink;

// The cleavage description the tables are built from: the rules'
// probability from the residue frequencies and, for independent rules, one
// probability per rule of both lists (N-terminal rules first), kept in
// ruleProbabilities, which the result points into. Null rules: no enzyme.
PmfCleavage pmfCleavageOf(CCleaveRules* rules, const std::array<double, 26>& frequencies,
                          std::vector<double>& ruleProbabilities);

// The cleavage probability of one rule applied alone: (1 - the summed
// frequency of the residues it may not neighbour) x the summed frequency of
// the residues it cuts, over the letters A to Z.
double ruleCleavageProbability(const std::array<std::int32_t, 256>& cleave,
                               const std::array<std::int32_t, 256>& allowed,
                               const std::array<double, 26>& frequencies);

// The cleavage terms of the refined pass over the current entry (the
// entry's residue bins).
class PmfWindowTerms {
 public:
  virtual ~PmfWindowTerms() = default;
  virtual void prepareWindow(int start, int end) = 0;
  virtual double windowTermForProtein(int proteinLength, int peptideLength, int maxMissed) = 0;
  virtual double windowTermForPeptide(int start, int end, int proteinLength, int peptideLength,
                                      int maxMissed) = 0;
  virtual double windowModFactor(int peptideLength) const = 0;
};

// Search-wide switches the scoring reads.
struct PmfScoringSettings {
  bool noRefinement = false;         // set by the chunk preparation
  bool perQueryExpectations = false;  // keep per-query expectations
  int maxMissedCleavages = 0;
};

class CPepProb {
 public:
  static constexpr int kMaxTabulatedLength = 100000;
  static constexpr int kBinomialRows = 301;
  static constexpr int kModFactorLengths = 254;
  static constexpr double kRefineAt = 20.0;
  static constexpr double kInitialScore = 1024.0;

  // rowSlots: row pointers available (the last is always null), 250 in a
  // search; smaller only to show the row limit in tests.
  explicit CPepProb(int rowSlots = kPmfRowSlots);

  // Numbered messages go to sink (null: the installed search message sink).
  void setMessageSink(SearchMessageSink* sink) { m_sink = sink; }
  void setSettings(const PmfScoringSettings& settings) { m_settings = settings; }
  const PmfScoringSettings& settings() const { return m_settings; }

  // toleranceUnit: 0 %, 1 mmu, 2 ppm, 3 Da, 4 kDa. maxPeptideLength is the
  // query array's longest peptide plus one, at most 254.
  void buildTables(const PmfCleavage& cleavage, int maxMissedCleavages, double tolerance,
                   int toleranceUnit, int maxPeptideLength, int maxProteinLength);
  // modFactorTable from the search's variable modifications and residue
  // frequencies ('A' to 'Z').
  void computeModFactors(std::span<const PmfVariableMod> mods,
                         const std::array<double, 26>& residueFrequencies);

  // What the tables were built from, for the entries' residue bins: the
  // variable modifications of computeModFactors and the cleavage
  // probabilities of buildTables (one per rule of both lists for
  // independent rules, else the rules' together; none without rules).
  std::span<const PmfVariableMod> variableMods() const { return m_mods; }
  std::span<const double> cleavageProbabilities() const { return m_cleavageProbabilities; }

  double binomialCoefficient(int n, int k) const;
  double binomialScore(int n, int k) const;
  // The guarded running product, also used past the tables.
  static double binomialProduct(int n, int k);

  // Fills the record's iteration scores (and per-query expectations when
  // asked). bins may be null when the refined pass cannot run.
  void scoreProtein(const PmfQueryArray& queries, CProteinWorkRecord& record,
                    PmfWindowTerms* bins, int proteinLength, int windowStart,
                    int windowEnd) const;

  // The two halves of scoreProtein: the first pass returns the best
  // iteration score; the refined pass may only lower iteration scores.
  double scoreFirstPass(const PmfQueryArray& queries, CProteinWorkRecord& record,
                        int proteinLength) const;
  void scoreRefined(const PmfQueryArray& queries, CProteinWorkRecord& record, PmfWindowTerms& bins,
                    int proteinLength, int windowStart, int windowEnd) const;
  // Whether a first-pass best score asks for the refined pass.
  bool wantsRefinement(double best) const { return !m_settings.noRefinement && best >= kRefineAt; }

  // Expectation of one query (v) from the tables, as the first pass and the
  // screen compute it.
  double tableExpectation(const PmfQuery& query, int proteinLength, int peptideLength) const;

  // Table access.
  int rowCount() const { return m_rowCount; }  // rows 1..rowCount
  int rowForLength(int proteinLength) const;    // clamped to the index
  int rowLength(int row) const { return m_rowLength[static_cast<std::size_t>(row)]; }
  int maxPeptideLength() const { return m_maxPeptideLength; }
  int maxProteinLength() const { return m_maxProteinLength; }
  double expectation(int row, int peptideLength) const;
  double modFactor(int peptideLength) const;

  // w from v: v itself below 0.02, else 1 - exp(-v).
  static double probabilityOf(double v);

 private:
  // Row r (1..m_rowCount) at rows[r]: peptide lengths 0..maxPeptideLength
  // (length 0 holds 0); the row of each protein length 0..min(maxProtein,
  // 100000).
  struct ExpectationRows {
    std::vector<std::vector<double>> rows;
    std::vector<std::uint8_t> lengthRowIndex;
  };
  struct LazyExpectationRows {
    std::once_flag once;
    std::atomic<bool> made{false};
    ExpectationRows tables;
  };
  // Null before the first buildTables.
  const ExpectationRows* expectationRows() const;
  void makeExpectationRows(ExpectationRows& tables) const;
  void makeRow(std::vector<double>& row, int j) const;

  double runPass(const PmfQueryArray& queries, CProteinWorkRecord& record, PmfWindowTerms* bins,
                 int proteinLength, bool refined) const;
  double singleRuleTerm(double p, int j, int m, double W) const;
  void reportArrayBound(int value) const;

  int m_rowSlots;
  PmfScoringSettings m_settings;
  SearchMessageSink* m_sink = nullptr;
  int m_maxPeptideLength = 0;
  int m_maxProteinLength = 0;
  int m_maxMissed = 0;
  int m_rowCount = 0;
  std::vector<std::int32_t> m_rowLength;
  // What the rows are made from, besides the lengths above.
  double m_tolerance = 0.0;
  int m_toleranceUnit = 0;
  bool m_cleavageRules = false;  // specific rules, not semi-specific ones
  bool m_independentRules = false;
  double m_rulesProbability = 0.0;  // dependent rules
  std::unique_ptr<LazyExpectationRows> m_expectationRows;
  std::array<double, kModFactorLengths> m_modFactor{};
  std::vector<PmfVariableMod> m_mods;
  std::vector<double> m_cleavageProbabilities;
};

}  // namespace korvex
