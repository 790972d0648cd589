// CResidueBins: running counts of the residues and cleavage sites of the
// entry being searched, in bins of 128 residues (1024 for databases whose
// longest entry exceeds 1 279 872 residues), kept cumulatively so that the
// composition of any stretch costs two row reads per letter or rule. The
// refined pass of the fingerprint model reads the cleavage probabilities and
// modification factors of a window of the entry from it (PmfWindowTerms).
//
// Per entry: startEntry, then for each cleavage rule startRule and
// addCleavageSite in ascending positions (the entry's cleavage-site search),
// countResidues, finishEntry; then any number of windows. A rule's
// probability before the first window is the enzyme's from the residue
// frequencies (the set-up's), which a window then replaces by the entry's
// own.
//
// One per entry description, owned by one search thread; the model it reads
// binomial coefficients from is shared read-only. The set-up's
// modifications and probabilities are copied, so the bins outlive the
// tables they came from.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/scoring/pmf_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"

namespace korvex {

class CCleaveRules;

struct ResidueBinsSetup {
  const CPepProb* model = nullptr;  // binomial coefficients
  int ruleCount = 0;                // cleavage rules of the search (at most 20)
  bool semiSpecific = false;
  bool noRefinement = false;
  std::span<const PmfVariableMod> mods;  // the search's variable modifications
  // Per rule, its cleavage probability from the residue frequencies (a rule
  // without one starts at the lowest probability).
  std::span<const double> ruleProbabilities;
};

// The bins' set-up for a search with these rules (null: no enzyme, no
// rules) from the model's tables: one rule for the enzyme as a whole, one
// per rule of both lists (N-terminal first) for independent rules, each
// with the probability the tables were built with.
ResidueBinsSetup residueBinsSetupFor(const CPepProb& model, const CCleaveRules* rules);

class CResidueBins : public PmfWindowTerms {
 public:
  static constexpr int kMaxRules = 20;
  static constexpr int kLargeEntry = 1279872;
  static constexpr double kMinProbability = 0.001;
  static constexpr double kMaxProbability = 0.6;

  explicit CResidueBins(const ResidueBinsSetup& setup);
  CResidueBins(const CResidueBins&) = delete;
  CResidueBins& operator=(const CResidueBins&) = delete;

  void init(int longestEntry);
  void startEntry();
  // False when the entry needs more bins than were allocated.
  bool countResidues(const char* residues, int length);
  void startRule();
  bool addCleavageSite(int position);
  void finishEntry(int length);

  void prepareWindow(int start, int end) override;
  double windowTermForProtein(int proteinLength, int peptideLength, int maxMissed) override;
  double windowTermForPeptide(int start, int end, int proteinLength, int peptideLength,
                              int maxMissed) override;
  double windowModFactor(int peptideLength) const override;

  bool binned() const { return m_binned; }
  int shift() const { return m_shift; }
  int binCapacity() const { return m_binCapacity; }
  int binsUsed() const { return m_binsUsed; }
  int entryLength() const { return m_entryLength; }
  bool nonUniform() const { return m_nonUniform; }
  int ruleCount() const { return m_setup.ruleCount; }
  double ruleProbability(int rule) const { return m_ruleProbability[static_cast<std::size_t>(rule)]; }
  double windowModTotal(int mod) const { return m_windowModTotals[static_cast<std::size_t>(mod)]; }
  // Cumulative site count of rule r before bin b.
  int sitesBefore(int rule, int bin) const {
    return m_sites[static_cast<std::size_t>(rule)][static_cast<std::size_t>(bin)];
  }

 private:
  struct BinRange {
    int first = 0;
    int end = 0;  // exclusive
    int width = 1;
  };
  BinRange rangeFor(int start, int end) const;
  int binOf(int position) const { return m_binned ? position >> m_shift : 0; }
  double binSize() const;
  double term(double f, int L, int m, int maxMissed) const;
  void extendSites(int rule, int bins);

  ResidueBinsSetup m_setup;
  std::vector<PmfVariableMod> m_mods;  // m_setup.mods views these
  std::vector<double> m_initialProbability;
  bool m_finished = false;
  int m_entryLength = 0;
  int m_binCapacity = 0;
  bool m_binned = false;
  int m_shift = 7;
  std::vector<std::int32_t> m_residueCounts;  // (capacity + 1) rows of 26
  int m_binsUsed = 0;
  std::vector<std::uint32_t> m_modResidueMask;
  std::uint32_t m_windowMask = 0;
  int m_windowStart = -1;
  int m_windowEnd = -1;
  std::vector<double> m_windowModTotals;
  std::vector<double> m_ruleProbability;
  bool m_nonUniform = false;
  int m_cachedFirst = -1;
  int m_cachedEnd = -1;
  std::vector<double> m_cachedProbability;
  std::vector<std::vector<std::int32_t>> m_sites;  // per rule, capacity + 1
  std::vector<int> m_sitesFilled;                  // per rule, last row made
  int m_currentRule = -1;
};

}  // namespace korvex
