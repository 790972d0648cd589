/*
 * Counts residues and cleavage sites of one entry into cumulative rows and turns differences
 * between rows into cleavage probabilities and modification totals for a window. Row 0 is zero and
 * row b + 1 holds the totals up to the end of bin b, so bins first to end - 1 cost one
 * subtraction. init sizes the rows for a database, startEntry resets them per entry, the site and
 * residue calls fill them, and finishEntry closes them. prepareWindow then stores what
 * windowTermForProtein and windowModFactor read, while windowTermForPeptide derives its own range
 * and keeps it in a separate cache.
 */
#include "nph_korvex/scoring/residue_bins.h"

#include <algorithm>
#include <cmath>

#include "nph_korvex/params/cleave_rules.h"

namespace korvex {

namespace {

constexpr int kLetters = 26;

// Keeps a probability off 0 and 1: prepareWindow divides by p and term divides by 1 - f, so a
// stretch without sites yields 0.001 instead of a division by zero.
double clampProbability(double p) {
  return std::clamp(p, CResidueBins::kMinProbability, CResidueBins::kMaxProbability);
}

}  // namespace

// The spans placed in the set-up point at what the model returns, so the model's tables must stay
// in place until the CResidueBins constructor has copied them.
ResidueBinsSetup residueBinsSetupFor(const CPepProb& model, const CCleaveRules* rules) {
  ResidueBinsSetup setup;
  setup.model = &model;
  setup.noRefinement = model.settings().noRefinement;
  setup.mods = model.variableMods();
  // Without rules ruleCount stays 0, which later gives the bins no site rows at all.
  if (rules == nullptr) return setup;
  setup.semiSpecific = rules->semiSpecific;
  // Two N-terminal and three C-terminal independent rules give 5 rows of sites; the same five
  // rules, when not independent, share one.
  setup.ruleCount = rules->independent ? rules->nTermCount + rules->cTermCount : 1;
  setup.ruleProbabilities = model.cleavageProbabilities();
  return setup;
}

CResidueBins::CResidueBins(const ResidueBinsSetup& setup)
    : m_setup(setup), m_mods(setup.mods.begin(), setup.mods.end()) {
  // The spans inside m_setup are pointed at the members' own copies here and below, so that they
  // don't refer to the caller's storage after construction.
  m_setup.mods = m_mods;
  m_setup.ruleCount = std::clamp(m_setup.ruleCount, 0, kMaxRules);
  m_initialProbability.assign(static_cast<std::size_t>(m_setup.ruleCount), kMinProbability);
  for (std::size_t r = 0; r < m_initialProbability.size() && r < setup.ruleProbabilities.size(); ++r) {
    m_initialProbability[r] = setup.ruleProbabilities[r];
  }
  m_setup.ruleProbabilities = m_initialProbability;
  m_ruleProbability = m_initialProbability;
  m_cachedProbability.assign(m_ruleProbability.size(), kMinProbability);
  m_windowModTotals.assign(m_setup.mods.size(), 0.0);
  m_modResidueMask.assign(m_setup.mods.size(), 0);
}

void CResidueBins::init(int longestEntry) {
  const bool binned = longestEntry > 0;
  // At 128 residues a bin, 1279872 >> 7 is 9999, so the fine bins stop at 10000; one residue more
  // switches to 1024 a bin and needs 1250.
  const int shift = longestEntry > kLargeEntry ? 10 : 7;
  const int capacity = binned ? (longestEntry >> shift) + 1 : 1;
  const bool changed = binned != m_binned || shift != m_shift || capacity != m_binCapacity;
  m_binned = binned;
  m_shift = shift;
  m_binCapacity = capacity;
  // With an unchanged layout the old counts may stay, because startEntry clears row 0 and
  // countResidues rewrites the rows it uses from there.
  if (changed || m_residueCounts.empty()) {
    m_residueCounts.assign(static_cast<std::size_t>(capacity + 1) * kLetters, 0);
  }
  m_sites.assign(static_cast<std::size_t>(m_setup.ruleCount),
                 std::vector<std::int32_t>(static_cast<std::size_t>(capacity) + 1, 0));
  m_sitesFilled.assign(m_sites.size(), 0);
  startEntry();
}

void CResidueBins::startEntry() {
  m_finished = false;
  m_entryLength = 0;
  m_binsUsed = 0;
  m_nonUniform = false;
  m_windowStart = m_windowEnd = -1;
  m_cachedFirst = m_cachedEnd = -1;
  // Undoes the probabilities a window of the previous entry left behind.
  std::copy(m_initialProbability.begin(), m_initialProbability.end(), m_ruleProbability.begin());
  std::fill_n(m_residueCounts.begin(), std::min<std::size_t>(kLetters, m_residueCounts.size()), 0);
  // Clearing row 0 and the fill mark is enough: extendSites overwrites the stale rows above it
  // before they are read.
  for (std::size_t r = 0; r < m_sites.size(); ++r) {
    m_sites[r][0] = 0;
    m_sitesFilled[r] = 0;
  }
  m_currentRule = -1;
  m_windowMask = 0;
  for (std::size_t m = 0; m < m_setup.mods.size(); ++m) {
    const PmfVariableMod& mod = m_setup.mods[m];
    // A modification that fails this test gets an empty mask, so its window total stays 0.
    m_modResidueMask[m] = (mod.residueSpecific || mod.positionKind == 64) ? mod.residueMask : 0;
    m_windowMask |= m_modResidueMask[m];
  }
}

// Must run before finishEntry, since a finished entry is left as it is and still reports true. An
// entry that needs too many bins is refused before a row is written.
bool CResidueBins::countResidues(const char* residues, int length) {
  if (m_setup.noRefinement || m_finished) return true;
  length = std::max(length, 0);
  // With 128 a bin, 300 residues take 3 bins, the last covering 256 to 299. A length of exactly
  // 256 also takes 3, the last one empty.
  const int bins = m_binned ? (length >> m_shift) + 1 : 1;
  if (bins > m_binCapacity) return false;
  for (int b = 0; b < bins; ++b) {
    std::int32_t* row = &m_residueCounts[static_cast<std::size_t>(b + 1) * kLetters];
    // Starting from the row before makes the counts cumulative.
    std::copy_n(row - kLetters, kLetters, row);
    const int from = m_binned ? b << m_shift : 0;
    const int to = m_binned ? std::min(length, (b + 1) << m_shift) : length;
    for (int i = from; i < to; ++i) {
      // The unsigned cast keeps characters above 127 from becoming negative; whatever lies outside
      // A to Z is not counted but still adds to the length.
      const int letter = static_cast<unsigned char>(residues[i]) - 'A';
      if (letter >= 0 && letter < kLetters) ++row[letter];
    }
  }
  m_entryLength = length;
  m_binsUsed = bins;
  return true;
}

// Stays on the last rule once there is no further one, so m_currentRule remains a valid index into
// m_sites.
void CResidueBins::startRule() {
  if (m_currentRule + 1 < static_cast<int>(m_sites.size())) ++m_currentRule;
}

// Carries the last valid total into the rows up to bins, as bins without sites add nothing. The
// caller keeps bins within the capacity, for which the rows were allocated.
void CResidueBins::extendSites(int rule, int bins) {
  auto& sites = m_sites[static_cast<std::size_t>(rule)];
  int& filled = m_sitesFilled[static_cast<std::size_t>(rule)];
  while (filled < bins) {
    sites[static_cast<std::size_t>(filled + 1)] = sites[static_cast<std::size_t>(filled)];
    ++filled;
  }
}

bool CResidueBins::addCleavageSite(int position) {
  if (m_currentRule < 0) startRule();
  if (m_currentRule < 0 || position < 0) return false;
  const int bin = binOf(position);
  if (bin >= m_binCapacity) return false;
  // With 128 a bin, position 130 falls in bin 1: rows 1 and 2 are created and row 2 becomes 1.
  // Position 300 then copies that 1 into row 3 and raises it to 2.
  extendSites(m_currentRule, bin + 1);
  // Sites arrive in ascending order; an earlier one still keeps the rows
  // after it consistent.
  auto& sites = m_sites[static_cast<std::size_t>(m_currentRule)];
  const int filled = m_sitesFilled[static_cast<std::size_t>(m_currentRule)];
  for (int row = bin + 1; row <= filled; ++row) ++sites[static_cast<std::size_t>(row)];
  return true;
}

void CResidueBins::finishEntry(int length) {
  m_finished = true;
  length = std::max(length, 0);
  // No residues were counted, so the length comes from the argument and the bins are capped at the
  // rows that exist.
  if (m_binsUsed == 0) {
    m_entryLength = length;
    m_binsUsed = std::min(m_binned ? (length >> m_shift) + 1 : 1, m_binCapacity);
  }
  for (int r = 0; r < static_cast<int>(m_sites.size()); ++r) extendSites(r, m_binsUsed);
}

double CResidueBins::binSize() const {
  return m_binned ? static_cast<double>(1 << m_shift) : static_cast<double>(m_entryLength + 1);
}

// Picks the bins that cover a stretch, at least one, and the residues they span as the divisor for
// counts.
CResidueBins::BinRange CResidueBins::rangeFor(int start, int end) const {
  BinRange r;
  if (!m_binned) {
    r.first = 0;
    r.end = 1;
    r.width = m_entryLength + 1;
    return r;
  }
  const int used = std::max(m_binsUsed, 1);
  r.first = std::max(start, 0) >> m_shift;
  // A start in the last bin, which may hold few residues, is moved one bin back. With 600 residues
  // in 5 bins, a window from 590 to 600 uses bins 3 and 4 and a width of 600 - 384 = 216.
  if (r.first >= used - 1) r.first = used >= 3 ? used - 2 : 0;
  r.end = end < m_entryLength ? std::min((std::max(end, 0) >> m_shift) + 1, used) : used;
  if (r.end <= r.first) r.end = std::min(r.first + 1, used);
  const int endPosition = r.end == used ? m_entryLength : r.end << m_shift;
  r.width = std::max(endPosition - (r.first << m_shift), 1);
  return r;
}

void CResidueBins::prepareWindow(int start, int end) {
  for (int rule = 0; rule < static_cast<int>(m_sites.size()); ++rule) extendSites(rule, m_binsUsed);
  const BinRange r = rangeFor(start, end);
  // Windows that fall in the same bins share their values; startEntry sets the marks to -1 so that
  // a new entry can't match the old range.
  if (r.first == m_windowStart && r.end == m_windowEnd) return;
  m_windowStart = r.first;
  m_windowEnd = r.end;
  if (!m_setup.mods.empty()) {
    double frequency[kLetters] = {};
    const std::int32_t* low = &m_residueCounts[static_cast<std::size_t>(r.first) * kLetters];
    const std::int32_t* high = &m_residueCounts[static_cast<std::size_t>(r.end) * kLetters];
    for (int l = 0; l < kLetters; ++l) {
      if ((m_windowMask >> l) & 1u) frequency[l] = static_cast<double>(high[l] - low[l]) / r.width;
    }
    for (std::size_t m = 0; m < m_setup.mods.size(); ++m) {
      double total = 0.0;
      for (int l = 0; l < kLetters; ++l) {
        if ((m_modResidueMask[m] >> l) & 1u) total += frequency[l];
      }
      m_windowModTotals[m] = total;
    }
  }
  m_nonUniform = false;
  const double size = binSize();
  for (std::size_t rule = 0; rule < m_sites.size(); ++rule) {
    const auto& sites = m_sites[rule];
    const double p = clampProbability(
        static_cast<double>(sites[static_cast<std::size_t>(r.end)] -
                            sites[static_cast<std::size_t>(r.first)]) /
        r.width);
    m_ruleProbability[rule] = p;
    for (int b = r.first; b < r.end; ++b) {
      const double density =
          (sites[static_cast<std::size_t>(b + 1)] - sites[static_cast<std::size_t>(b)]) / size;
      // A density can't be negative, so this holds only above three times p: with p at 0.05, a bin
      // of 128 needs 20 sites (0.156).
      if (std::abs(density - p) / p > 2.0) m_nonUniform = true;
    }
  }
  m_cachedFirst = m_cachedEnd = -1;
}

// Expected number of peptides of length m in a protein of length L when a position is a site with
// probability f. For semi-specific cleavage maxMissed plays no part.
double CResidueBins::term(double f, int L, int m, int maxMissed) const {
  const int n = std::min(m, L);
  if (m_setup.semiSpecific) {
    if (n >= L) return 1.0;
    double t = (L - n - 1) * f + 2.0;
    if (2 * n < L) t += (L - 2 * n - 1) * (1.0 - f) * f;
    return t;
  }
  if (n < 1) return 0.0;
  // An inner peptide needs a site at both ends, one at a protein end needs a single site, and the
  // whole protein needs none.
  const double F = n < L ? ((L - n - 1) * f + 2.0) * f : 1.0;
  const double ratio = f / (1.0 - f);
  double S = 0.0;
  const int top = std::min(n - 1, maxMissed);
  for (int i = 0; i <= top; ++i) {
    const double c = m_setup.model != nullptr ? m_setup.model->binomialCoefficient(n - 1, i)
                                              : CPepProb::binomialProduct(n - 1, i);
    S += c * std::pow(ratio, i);
  }
  // Weighs F by the chance that at most maxMissed of the n - 1 inner positions are sites. For f
  // 0.1, L 100, m 10 and no missed site: 1.09 * 0.9^9 = 0.42.
  return std::pow(1.0 - f, n - 1) * F * S;
}

double CResidueBins::windowTermForProtein(int proteinLength, int peptideLength, int maxMissed) {
  double sum = 0.0;
  // The term is not linear in f, so with uneven sites it is taken per bin and averaged over the
  // bins, then summed over the rules.
  if (m_nonUniform) {
    const double size = binSize();
    for (const auto& sites : m_sites) {
      for (int b = m_windowStart; b < m_windowEnd; ++b) {
        const double f = clampProbability(
            (sites[static_cast<std::size_t>(b + 1)] - sites[static_cast<std::size_t>(b)]) / size);
        sum += term(f, proteinLength, peptideLength, maxMissed);
      }
    }
    return sum / std::max(m_windowEnd - m_windowStart, 1);
  }
  for (double p : m_ruleProbability) sum += term(p, proteinLength, peptideLength, maxMissed);
  return sum;
}

double CResidueBins::windowTermForPeptide(int start, int end, int proteinLength,
                                          int peptideLength, int maxMissed) {
  for (int rule = 0; rule < static_cast<int>(m_sites.size()); ++rule) extendSites(rule, m_binsUsed);
  const BinRange r = rangeFor(start, end);
  // Peptides in the same bins reuse the probabilities; this cache leaves those of prepareWindow
  // untouched.
  if (r.first != m_cachedFirst || r.end != m_cachedEnd) {
    for (std::size_t rule = 0; rule < m_sites.size(); ++rule) {
      const auto& sites = m_sites[rule];
      m_cachedProbability[rule] = clampProbability(
          static_cast<double>(sites[static_cast<std::size_t>(r.end)] -
                              sites[static_cast<std::size_t>(r.first)]) /
          r.width);
    }
    m_cachedFirst = r.first;
    m_cachedEnd = r.end;
  }
  double sum = 0.0;
  for (double p : m_cachedProbability) sum += term(p, proteinLength, peptideLength, maxMissed);
  return sum;
}

// Multiplies one factor per modification, using the totals of the last prepareWindow. A
// residue-specific one with total 0.06 gives a peptide of 10 residues 10 * 0.06 + 1 = 1.6.
double CResidueBins::windowModFactor(int peptideLength) const {
  double factor = 1.0;
  for (std::size_t i = 0; i < m_setup.mods.size(); ++i) {
    const PmfVariableMod& mod = m_setup.mods[i];
    const double total = m_windowModTotals[i];
    if (mod.residueSpecific) {
      factor *= peptideLength * total + 1.0;
    } else if (mod.positionKind == 2 || mod.positionKind == 4) {
      factor *= 2.0;
    } else if (mod.positionKind == 32 || mod.positionKind == 64) {
      factor *= total + 1.0;
    }
  }
  return factor;
}

}  // namespace korvex
