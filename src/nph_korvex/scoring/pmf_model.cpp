/*
 * Estimates how many random peptides would fall in each query's mass window and turns a protein's
 * matched and unmatched queries into a -10 log10 score. buildTables stores the search parameters
 * and picks the protein lengths that get a row; the rows are computed from those fields at the
 * first read. It must therefore run, with computeModFactors, before any thread scores.
 * scoreFirstPass resets the record's iteration scores and fills them from the tables. scoreRefined
 * then works on the same record with the entry's own window terms and relies on the scores already
 * there.
 */
#include "nph_korvex/scoring/pmf_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/params/score_constants.h"

namespace korvex {

namespace {

constexpr int kMessageArrayBound = 2;

// Half-width of a peptide tolerance window in Da at mass M.
double halfWidth(double M, double tolerance, int unit) {
  // Relative units scale with M and absolute units ignore it: 100 ppm at M = 2000 gives 0.2 Da. An
  // unknown unit gives 0, which makeRow still turns into a usable width.
  switch (unit) {
    case 0:
      return M * tolerance / 100.0;
    case 1:
      return tolerance * 0.001;
    case 2:
      return M * tolerance / 1000000.0;
    case 3:
      return tolerance;
    case 4:
      return tolerance * 1000.0;
    default:
      return 0.0;
  }
}

// Rows n < kBinomialRows of Pascal's triangle by additions, the first
// `columns` columns of each (row n at n * columns, zero past k = n). Entry k
// needs only entries k - 1 and k of the row above, so a narrow table holds
// the same values as the full one.
std::vector<double> pascalColumns(int columns) {
  constexpr int rows = CPepProb::kBinomialRows;
  const auto width = static_cast<std::size_t>(columns);
  std::vector<double> c(static_cast<std::size_t>(rows) * width, 0.0);
  for (int n = 0; n < rows; ++n) {
    const std::size_t row = static_cast<std::size_t>(n) * width;
    for (int k = 0; k <= std::min(n, columns - 1); ++k) {
      const auto at = static_cast<std::size_t>(k);
      // The two edges are set first, so row 0 never looks at a row above it and column 0 never
      // looks to its left. An inner entry of row 4 is C(4,2) = 3 + 3 = 6.
      c[row + at] = (k == 0 || k == n) ? 1.0 : c[row - width + at - 1] + c[row - width + at];
    }
  }
  return c;
}

// The tables depend on no search: each is made at its first read, once per
// process. The missed-cleavage sums of every search's expectation rows read
// only the first columns (k up to the missed cleavages); the full triangle
// and its scores serve the fingerprint scores, so a search of fragment
// spectra never makes them.
constexpr int kNarrowColumns = 16;

const std::vector<double>& narrowPascal() {
  // Initialisation of a local static is thread-safe, so search threads may race to the first read.
  static const std::vector<double> table = pascalColumns(kNarrowColumns);
  return table;
}

const std::vector<double>& fullPascal() {
  static const std::vector<double> table = pascalColumns(CPepProb::kBinomialRows);
  return table;
}

// -10 log10 of the full triangle's entries with k <= n.
const std::vector<double>& pascalScores() {
  static const std::vector<double> table = [] {
    constexpr int rows = CPepProb::kBinomialRows;
    const std::vector<double>& c = fullPascal();
    std::vector<double> s(c.size(), 0.0);
    for (int n = 0; n < rows; ++n) {
      for (int k = 0; k <= n; ++k) {
        const std::size_t at = static_cast<std::size_t>(n) * rows + static_cast<std::size_t>(k);
        // Since C(n,k) is at least 1, these scores are zero or negative: C(4,2) = 6 gives -7.78.
        // Stopping at k = n keeps log10 away from the zeros beyond the diagonal.
        s[at] = -10.0 * std::log10(c[at]);
      }
    }
    return s;
  }();
  return table;
}

}  // namespace

// A single rule cuts after (or before) one of its letters when the
// neighbour is not one of its restrict residues.
double ruleCleavageProbability(const std::array<std::int32_t, 256>& cleave,
                               const std::array<std::int32_t, 256>& allowed,
                               const std::array<double, 26>& frequencies) {
  double cut = 0.0;
  double restricted = 0.0;
  for (int i = 0; i < 26; ++i) {
    const auto letter = static_cast<std::size_t>('A' + i);
    if (cleave[letter] != 0) cut += frequencies[static_cast<std::size_t>(i)];
    if (allowed[letter] == 0) restricted += frequencies[static_cast<std::size_t>(i)];
  }
  // With cut residues summing to 0.11 and forbidden neighbours to 0.05, the result is 0.95 x 0.11
  // = 0.1045.
  return (1.0 - restricted) * cut;
}

PmfCleavage pmfCleavageOf(CCleaveRules* rules, const std::array<double, 26>& frequencies,
                          std::vector<double>& ruleProbabilities) {
  PmfCleavage cleavage;
  ruleProbabilities.clear();
  if (rules == nullptr) return cleavage;
  cleavage.present = true;
  cleavage.semiSpecific = rules->semiSpecific;
  cleavage.independent = rules->independent;
  cleavage.probability = rules->getCleavageProbability(frequencies);
  if (rules->independent) {
    for (std::size_t r = 0; r < rules->nTermCleave.size(); ++r) {
      ruleProbabilities.push_back(
          ruleCleavageProbability(rules->nTermCleave[r], rules->nTermAllowed[r], frequencies));
    }
    for (std::size_t r = 0; r < rules->cTermCleave.size(); ++r) {
      ruleProbabilities.push_back(
          ruleCleavageProbability(rules->cTermCleave[r], rules->cTermAllowed[r], frequencies));
    }
    // Assigned only after the last push_back, because growth could move the storage the result
    // refers to. The caller must keep the vector alive and unchanged until buildTables has copied
    // it.
    cleavage.ruleProbabilities = ruleProbabilities;
  }
  return cleavage;
}

// The last slot is never given to a row, so two slots are the least that leave room for row 1. The
// factors of 1 leave expectations unchanged until computeModFactors runs.
CPepProb::CPepProb(int rowSlots) : m_rowSlots(std::clamp(rowSlots, 2, kPmfRowSlots)) {
  m_modFactor.fill(1.0);
}

double CPepProb::binomialProduct(int n, int k) {
  double product = 1.0;
  // Multiplies (n - i + 1) / i for i = 1 to k; C(5,2) is 5/1 x 4/2 = 10. The overflow test divides
  // DBL_MAX by the factor, so the test itself cannot overflow.
  for (int i = 1; i <= k; ++i) {
    const double factor = static_cast<double>(n - i + 1) / static_cast<double>(i);
    // Once a step would overflow the coefficient stops growing.
    if (factor > 1.0 && product > DBL_MAX / factor) break;
    product *= factor;
  }
  return product;
}

double CPepProb::binomialCoefficient(int n, int k) const {
  if (k < 0 || n < 0 || k > n) return 0.0;
  // Up to n = 299 the tables answer, from 300 the running product. Columns below 16 come from the
  // narrow table, so small k never triggers building the full triangle.
  if (n < kBinomialRows - 1) {
    const auto row = static_cast<std::size_t>(n);
    const auto column = static_cast<std::size_t>(k);
    return k < kNarrowColumns ? narrowPascal()[row * kNarrowColumns + column]
                              : fullPascal()[row * kBinomialRows + column];
  }
  return binomialProduct(n, k);
}

double CPepProb::binomialScore(int n, int k) const {
  if (k < 0 || n < 0 || k > n) return 0.0;
  if (n < kBinomialRows - 1) {
    const auto at = static_cast<std::size_t>(n) * kBinomialRows + static_cast<std::size_t>(k);
    return pascalScores()[at];
  }
  return -10.0 * std::log10(binomialProduct(n, k));
}

// With v matches expected at random, 1 - exp(-v) is the Poisson chance of at least one: v = 2
// gives 0.865. For small v the two nearly agree (0.02 against 0.0198), and returning v avoids the
// cancellation in 1 - exp(-v).
double CPepProb::probabilityOf(double v) { return v < 0.02 ? v : 1.0 - std::exp(-v); }

double CPepProb::singleRuleTerm(double p, int j, int m, double W) const {
  // Keeps 1 - p above zero, since the ratio below divides by it.
  p = std::min(p, 0.999999);
  // F weighs the places where a peptide of length m can lie. The two at the protein's ends need
  // one cut each, the j - m - 1 inner ones need two. For j = 100, m = 10, p = 0.1 this is (89 x
  // 0.1 + 2) x 0.1 = 1.09. A peptide as long as the protein needs no cut, so F is 1.
  const double F = (m < j && p != 0.0) ? ((j - m - 1) * p + 2.0) * p : 1.0;
  const double ratio = p / (1.0 - p);
  double S = 0.0;
  const int top = std::min(m - 1, m_maxMissed);
  for (int i = 0; i <= top; ++i) S += binomialCoefficient(m - 1, i) * std::pow(ratio, i);
  // The first power times S is the chance that at most m_maxMissed of the m - 1 inner bonds are
  // cleavage sites. With m = 10, p = 0.1 and one missed cleavage, S = 1 + 9 x 0.1/0.9 = 2 and
  // 0.9^9 x 2 = 0.775.
  return std::pow(1.0 - p, m - 1) * F * W * S;
}

void CPepProb::buildTables(const PmfCleavage& cleavage, int maxMissedCleavages, double tolerance,
                           int toleranceUnit, int maxPeptideLength, int maxProteinLength) {
  m_maxMissed = std::max(0, maxMissedCleavages);
  m_maxPeptideLength = std::clamp(maxPeptideLength, 1, kModFactorLengths);
  m_maxProteinLength = std::max(1, maxProteinLength);
  m_tolerance = tolerance;
  m_toleranceUnit = toleranceUnit;
  m_rowLength.assign(static_cast<std::size_t>(m_rowSlots) + 1, 0);
  m_rowCount = 0;
  m_cleavageProbabilities.clear();
  if (cleavage.present) {
    if (cleavage.independent) {
      m_cleavageProbabilities.assign(cleavage.ruleProbabilities.begin(),
                                     cleavage.ruleProbabilities.end());
    } else {
      m_cleavageProbabilities.push_back(cleavage.probability);
    }
  }
  // Semi-specific rules take the same path in makeRow as no rules, though their probabilities stay
  // available through cleavageProbabilities().
  m_cleavageRules = cleavage.present && !cleavage.semiSpecific;
  m_independentRules = cleavage.independent;
  m_rulesProbability = m_cleavageRules && !cleavage.independent ? cleavage.probability : 0.0;

  // Rows: every length to 127, then every 4th, 16th, 64th, 256th and 1024th
  // length, single powers of two from 4096 on, and the last length. Lengths
  // are visited event by event: only where a row may start.
  const int last = m_maxProteinLength;
  // c is the next length at the current spacing e, and d the next doubling, where e is multiplied
  // by 4. At j = 128, e becomes 4, c 132 and d 256. They are 64-bit because e outgrows 32 bits for
  // very long proteins.
  std::int64_t c = 1, e = 1, d = 128;
  bool rowLimitReported = false;
  for (std::int64_t j = 1; j <= last;) {
    bool newRow = false;
    if (j == d || j == last) {
      e *= 4;
      c = j + e;
      d *= 2;
      newRow = true;
    } else if (j == c) {
      c = j + e;
      newRow = true;
    }
    if (newRow) {
      // Row numbers must stay below the last slot. Once they run out, further lengths get no row
      // and the message is sent once per build.
      if (m_rowCount + 1 > m_rowSlots - 1) {
        // Later lengths use the last row; the slot after it stays null.
        if (!rowLimitReported) reportArrayBound(m_rowCount + 1);
        rowLimitReported = true;
      } else {
        ++m_rowCount;
        m_rowLength[static_cast<std::size_t>(m_rowCount)] = static_cast<std::int32_t>(j);
      }
    }
    // Jumps to the nearest candidate but never over the last length, which must be visited to get
    // its row. With last = 130 the visits end 128, 130, and then 131 stops the loop.
    j = std::min<std::int64_t>({c, d, last == j ? last + 1 : last});
  }
  // Drops the old rows and gives the new ones a fresh once_flag, as a used flag cannot be reset.
  // No other thread may be reading rows at this moment.
  m_expectationRows = std::make_unique<LazyExpectationRows>();
}

void CPepProb::makeRow(std::vector<double>& row, int j) const {
  const bool independent = m_cleavageRules && m_independentRules;
  row.assign(static_cast<std::size_t>(m_maxPeptideLength) + 1, 0.0);
  for (int l = 1; l <= m_maxPeptideLength; ++l) {
    const double M = kAverageResidue * l;
    const double t = halfWidth(M, m_tolerance, m_toleranceUnit);
    // Width of the mass window, with its lower end cut off at mass 0.
    const double B = (M + t) - std::max(0.0, M - t);
    // Blends the window with a floor of half a dalton, so a very narrow tolerance does not push
    // the expectation to zero: B = 0 gives 0.5 and B = 0.2 gives 0.539. W is that width in average
    // residues.
    const double D = std::max(0.5, std::sqrt(B * B + 0.25));
    const double W = D / kAverageResidue;
    const int m = std::min(l, j);
    double E = 0.0;
    if (!m_cleavageRules) {
      // Without specific cleavage every start position counts: j = 100 and l = 10 give 91. A
      // peptide longer than the protein still counts as one.
      E = (std::max(j, l) - l + 1) * W;
    } else if (independent) {
      for (double p : m_cleavageProbabilities) E += singleRuleTerm(p, j, m, W);
    } else {
      E = singleRuleTerm(m_rulesProbability, j, m, W);
    }
    // Stored per residue, so that a row can serve neighbouring protein lengths; tableExpectation
    // multiplies by the real length.
    row[static_cast<std::size_t>(l)] = E / j;
  }
}

void CPepProb::makeExpectationRows(ExpectationRows& tables) const {
  tables.rows.assign(static_cast<std::size_t>(m_rowSlots) + 1, {});
  for (int r = 1; r <= m_rowCount; ++r) {
    makeRow(tables.rows[static_cast<std::size_t>(r)], m_rowLength[static_cast<std::size_t>(r)]);
  }

  // Each tabulated length takes the nearer of the rows around it.
  const int tabulated = std::min(m_maxProteinLength, kMaxTabulatedLength);
  tables.lengthRowIndex.assign(static_cast<std::size_t>(tabulated) + 1, 1);
  int below = 0;  // row at or below j, 0 before the first
  for (int j = 0; j <= tabulated; ++j) {
    while (below < m_rowCount && m_rowLength[static_cast<std::size_t>(below + 1)] <= j) ++below;
    int row = below;
    if (below == 0) {
      row = 1;
    } else if (below < m_rowCount) {
      const int f = m_rowLength[static_cast<std::size_t>(below)];
      const int next = m_rowLength[static_cast<std::size_t>(below + 1)];
      // A tie goes to the longer row: between rows 128 and 132, length 129 takes 128 while 130 and
      // 131 take 132.
      row = (j - f < next - j) ? below : below + 1;
    }
    // With at most 250 slots the highest row is 249, which fits in 8 bits.
    tables.lengthRowIndex[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(row);
  }
}

const CPepProb::ExpectationRows* CPepProb::expectationRows() const {
  LazyExpectationRows* lazy = m_expectationRows.get();
  if (lazy == nullptr) return nullptr;
  // Lets later reads skip call_once. The acquire pairs with the release store below, so a thread
  // that sees true also sees the finished tables.
  if (!lazy->made.load(std::memory_order_acquire)) {
    std::call_once(lazy->once, [this, lazy] {
      makeExpectationRows(lazy->tables);
      lazy->made.store(true, std::memory_order_release);
    });
  }
  return &lazy->tables;
}

void CPepProb::computeModFactors(std::span<const PmfVariableMod> mods,
                                 const std::array<double, 26>& residueFrequencies) {
  m_mods.assign(mods.begin(), mods.end());
  std::vector<double> totals;
  totals.reserve(mods.size());
  for (const PmfVariableMod& mod : mods) {
    double total = 0.0;
    if (mod.residueSpecific || mod.positionKind == 64) {
      for (int r = 0; r < 26; ++r) {
        if ((mod.residueMask >> r) & 1u) total += residueFrequencies[static_cast<std::size_t>(r)];
      }
    }
    // Pushed even when zero, to keep totals aligned with mods by index.
    totals.push_back(total);
  }
  for (int n = 0; n < kModFactorLengths; ++n) {
    double factor = 1.0;
    for (std::size_t i = 0; i < mods.size(); ++i) {
      const PmfVariableMod& mod = mods[i];
      if (mod.residueSpecific) {
        // One unmodified form plus the expected number of sites: a residue frequency of 0.02 at n
        // = 10 gives 1.2. Factors of several modifications multiply, so a further one that doubles
        // the forms gives 2.4.
        factor *= n * totals[i] + 1.0;
      } else if (mod.positionKind == 2 || mod.positionKind == 4) {
        factor *= 2.0;
      } else if (mod.positionKind == 32 || mod.positionKind == 64) {
        factor *= totals[i] + 1.0;
      }
    }
    m_modFactor[static_cast<std::size_t>(n)] = factor;
  }
}

int CPepProb::rowForLength(int proteinLength) const {
  const ExpectationRows* tables = expectationRows();
  if (tables == nullptr || tables->lengthRowIndex.empty()) return 0;
  const std::vector<std::uint8_t>& index = tables->lengthRowIndex;
  // Proteins longer than the index use the last tabulated length.
  const auto at = static_cast<std::size_t>(
      std::clamp(proteinLength, 0, static_cast<int>(index.size()) - 1));
  return index[at];
}

double CPepProb::expectation(int row, int peptideLength) const {
  // This check also guards the pointer below: before buildTables m_rowCount is 0, so the null
  // tables are never dereferenced. Row 0 from rowForLength ends here too.
  if (row < 1 || row > m_rowCount) return 0.0;
  const std::vector<double>& r = expectationRows()->rows[static_cast<std::size_t>(row)];
  const int m = std::clamp(peptideLength, 0, m_maxPeptideLength);
  return r[static_cast<std::size_t>(m)];
}

double CPepProb::modFactor(int peptideLength) const {
  return m_modFactor[static_cast<std::size_t>(std::clamp(peptideLength, 0, kModFactorLengths - 1))];
}

double CPepProb::tableExpectation(const PmfQuery& query, int proteinLength,
                                  int peptideLength) const {
  const int m = std::clamp(std::min(proteinLength, peptideLength), 0, m_maxPeptideLength);
  double u = proteinLength * query.windowFactor * expectation(rowForLength(proteinLength), m);
  // The length factors apply only to queries flagged with patterns or composition, and a length
  // beyond their array leaves u unchanged.
  if ((query.flags & (kQueryHasPatterns | kQueryHasComp)) != 0 &&
      static_cast<std::size_t>(m) < query.lengthFactors.size()) {
    u *= query.lengthFactors[static_cast<std::size_t>(m)];
  }
  return modFactor(m) * u;
}

void CPepProb::reportArrayBound(int value) const {
  if (m_sink != nullptr) {
    const tessolin::ReportArgument args[] = {tessolin::ReportArgument(value)};
    m_sink->report(kMessageArrayBound, __LINE__, __FILE__, args);
    return;
  }
  reportSearchMessage(kMessageArrayBound, __LINE__, __FILE__, value);
}

double CPepProb::runPass(const PmfQueryArray& queries, CProteinWorkRecord& record,
                         PmfWindowTerms* bins, int proteinLength, bool refined) const {
  int n = 0;
  int k = 0;
  double sumLogMatched = 0.0;
  double sumUnmatched = 0.0;
  double sumW = 0.0;
  double best = 0.0;
  const int iterations = std::clamp(queries.iterationCount, 1, kPmfMaxIterations);
  for (int l = 0; l < iterations; ++l) {
    const int end = std::min<int>(queries.rangeEnd(l), static_cast<int>(queries.intensityOrder.size()));
    for (int at = queries.rangeStart(l); at < end; ++at) {
      const int q = queries.intensityOrder[static_cast<std::size_t>(at)];
      // Indices outside the query array or the record are skipped and count neither as matched nor
      // as unmatched.
      if (q < 0 || q >= queries.count() || q >= static_cast<int>(record.queries.size())) continue;
      QueryMatch& match = record.queries[static_cast<std::size_t>(q)];
      double& expectationOut =
          refined ? match.refinedPerQueryExpectation : match.perQueryExpectation;
      // An unusable query stays out of n, k and all sums; only its stored expectation, if asked
      // for, is set to 0.9.
      if (match.usable == 0) {
        if (m_settings.perQueryExpectations) expectationOut = 0.9;
        continue;
      }
      const PmfQuery& query = queries.query(q);
      // The protein is still scored after the message, because rowForLength clamps to the last
      // tabulated length.
      if (!refined && proteinLength > m_maxProteinLength) reportArrayBound(proteinLength);
      const bool matchedHere = match.matched != 0 && (query.flags & kQueryHasEtags) == 0;
      // A real match supplies its own peptide length; otherwise the query's estimate stands in. A
      // query with etags takes the estimate and counts as unmatched even when match.matched is
      // set.
      const int len = matchedHere ? match.end - match.start : query.lengthEstimate;
      const int m = std::clamp(std::min(proteinLength, len), 0, m_maxPeptideLength);
      double v = 0.0;
      if (!refined) {
        v = tableExpectation(query, proteinLength, m);
      } else {
        double u = query.refinedWindowFactor *
                   (matchedHere ? bins->windowTermForPeptide(match.start, match.end, proteinLength,
                                                             m, m_settings.maxMissedCleavages)
                                : bins->windowTermForProtein(proteinLength, m,
                                                             m_settings.maxMissedCleavages));
        if ((query.flags & (kQueryHasPatterns | kQueryHasComp)) != 0 &&
            static_cast<std::size_t>(m) < query.lengthFactors.size()) {
          u *= query.lengthFactors[static_cast<std::size_t>(m)];
        }
        v = bins->windowModFactor(m) * u;
      }
      const double w = probabilityOf(v);
      ++n;
      if (matchedHere && match.countAsUnmatched == 0) {
        sumLogMatched += std::log10(w);
        ++k;
      } else {
        // Also reached by a match marked countAsUnmatched, whose v was still computed from the
        // matched peptide's length. The chance of no random match is exp(-v), so the v values can
        // simply be added and converted to -10 log10 units afterwards.
        sumUnmatched += v;
      }
      sumW += w;
      if (m_settings.perQueryExpectations) expectationOut = v;
    }
    const double T = -10.0 * sumLogMatched;
    const double U = kTenOverLn10 * sumUnmatched;
    double score = 0.0;
    // Evidence needs more matches than the expected sumW, and matches that weigh at least as much
    // as the misses. With n = 10, three matches at w = 0.01 and seven misses at v = 0.01, T = 60,
    // U = 0.30 and C(10,3) = 120 costs 20.79, so the score is 39.51.
    if (T >= U && k > sumW) score = std::max(0.0, binomialScore(n, k) + U + T);
    double& slot = record.iterationScore[static_cast<std::size_t>(l)];
    // Scores only move down from the initial 1024, which is also their ceiling. An iteration
    // without usable queries gets 0.
    if (score < slot) {
      slot = score;
      if (refined) record.iterationRefined[static_cast<std::size_t>(l)] = 1;
    }
    best = std::max(best, slot);
  }
  return best;
}

double CPepProb::scoreFirstPass(const PmfQueryArray& queries, CProteinWorkRecord& record,
                                int proteinLength) const {
  // Without this reset a lower score left in the record would survive, as runPass never raises
  // one. Slots past the query array's iteration count keep 1024.
  record.iterationScore.fill(kInitialScore);
  record.iterationRefined.fill(0);
  return runPass(queries, record, nullptr, proteinLength, false);
}

void CPepProb::scoreRefined(const PmfQueryArray& queries, CProteinWorkRecord& record,
                            PmfWindowTerms& bins, int proteinLength, int windowStart,
                            int windowEnd) const {
  // Must come before runPass, which reads the window terms for this stretch of the entry.
  bins.prepareWindow(windowStart, windowEnd);
  runPass(queries, record, &bins, proteinLength, true);
}

void CPepProb::scoreProtein(const PmfQueryArray& queries, CProteinWorkRecord& record,
                            PmfWindowTerms* bins, int proteinLength, int windowStart,
                            int windowEnd) const {
  const double best = scoreFirstPass(queries, record, proteinLength);
  // The first pass stands alone when there are no window terms, refinement is switched off or the
  // best iteration score is below 20.
  if (bins == nullptr || !wantsRefinement(best)) return;
  scoreRefined(queries, record, *bins, proteinLength, windowStart, windowEnd);
}

}  // namespace korvex
