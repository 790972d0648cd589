#include "nph_korvex/scoring/ion_score_tables.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/params/score_constants.h"

namespace korvex {
namespace {

constexpr double kMaxProbability = 0.99999;

// The chance-match probability p and the error fraction m of step one.
struct Chances {
  double p = 0.0;
  double m = 0.0;
};

Chances chancesFor(double tolerance, int unit) {
  double e = 0.0;
  double p = 0.0;
  if (unit == kUnitPpm) {
    e = tolerance > 0.01 ? tolerance * 10.0 / 1000000.0 : 0.0000001;
    p = std::sqrt(e * e + 0.0025);
  } else {
    const double width = std::max(
        getMassUpperLimit(1000.0, tolerance, unit) - getMassLowerLimit(1000.0, tolerance, unit),
        0.00001);
    e = width / kAverageResidue;
    p = std::ceil(width * 0.25) * std::sqrt(e * e + 0.0025);
  }
  return {std::min(p, kMaxProbability), std::min(e, kMaxProbability)};
}

std::int32_t largestTrialCount(const QueryArrayHolder& holder, int seriesPerTag, bool doubleIons) {
  std::int32_t maxIons = holder.residueBound * (doubleIons ? 2 : 1);
  double largestMr = 0.0;
  for (const auto& query : holder.array.queries) {
    maxIons = std::max(maxIons, query->selectedPeakCount);
    maxIons = std::max(maxIons, query->tagCount * seriesPerTag);
    largestMr = std::max(largestMr, query->mr);
  }
  maxIons += 10;
  // Rows the scorer may read beyond what the residue bound promises
  // (residues lighter than 56 Da, long peptides of a light chunk).
  maxIons = std::max(maxIons, kMinIonScoreRows - 1);
  return std::max(maxIons, static_cast<std::int32_t>(std::ceil(largestMr / kAverageResidue)));
}

// -10 log10 of the probability of k matches out of n at probability q,
// binomial coefficient included. The logarithms of q and 1 - q are taken
// once per table, not per cell.
class BinomialTail {
 public:
  explicit BinomialTail(double q) : m_logMiss(std::log10(1.0 - q)), m_logHit(std::log10(q)) {}
  double operator()(double coefficientScore, std::int32_t n, std::int32_t k) const {
    return coefficientScore - 10.0 * ((n - k) * m_logMiss + k * m_logHit);
  }

 private:
  double m_logMiss;
  double m_logHit;
};

// log10(i) for i = 0 .. count - 1: the coefficients' recurrence reads each
// one about count / 2 times.
std::vector<double> log10Table(std::int32_t count) {
  std::vector<double> table(static_cast<std::size_t>(std::max(count, 1)));
  for (std::size_t i = 1; i < table.size(); ++i) table[i] = std::log10(static_cast<double>(i));
  return table;
}

}  // namespace

double significanceThreshold() { return -10.0 * std::log10(0.05); }

bool setupIonScoreTables(SearchData& data, double fragmentTolerance, int unit,
                         const QueryArrayHolder& holder, int maxSeriesCount,
                         int maxDoubleSeriesCount, bool doubleIons) {
  if (unit != kUnitMmu && unit != kUnitPpm && unit != kUnitDa && unit != kUnitKDa) return false;
  const Chances chances = chancesFor(fragmentTolerance, unit);
  const std::int32_t maxIons =
      largestTrialCount(holder, maxSeriesCount + maxDoubleSeriesCount, doubleIons);
  const double threshold = significanceThreshold();

  // The tables follow from the rows, p and m alone: a chunk that asks for
  // the ones the last chunk built keeps them rather than building them
  // again before its search can start.
  const std::size_t cells = ionScoreCellCount(maxIons);
  if (data.maxIons == maxIons && data.matchProbability == chances.p &&
      data.ionErrorFraction == chances.m && data.ionScores.size() == cells &&
      data.binomialScores.size() == cells &&
      data.minSignificantMatches.size() == static_cast<std::size_t>(maxIons) + 1) {
    return true;
  }
  data.maxIons = maxIons;
  data.matchProbability = chances.p;
  data.ionErrorFraction = chances.m;
  data.binomialScores.assign(cells, 0.0);
  data.ionScores.assign(cells, 0.0);
  data.minSignificantMatches.assign(static_cast<std::size_t>(maxIons) + 1, maxIons + 1);
  const std::vector<double> log10Of = log10Table(maxIons + 1);
  const BinomialTail tailAtMatch(chances.m);
  const BinomialTail tailAtChance(chances.p);

  for (std::int32_t n = 0; n <= maxIons; ++n) {
    double* binomial = data.binomialScores.data() + ionScoreCell(n, 0);
    double* scores = data.ionScores.data() + ionScoreCell(n, 0);
    std::int32_t& least = data.minSignificantMatches[static_cast<std::size_t>(n)];
    for (std::int32_t k = 0; k < n; ++k) {
      binomial[k + 1] = binomial[k] - 10.0 * (log10Of[static_cast<std::size_t>(n - k)] -
                                              log10Of[static_cast<std::size_t>(k) + 1]);
    }
    // More matches than trials always count; otherwise k must beat the
    // expected count and the 5% cut.
    if (n < maxIons) least = std::min(least, n + 1);
    for (std::int32_t k = 0; k <= n; ++k) {
      if (k > n * chances.m && tailAtMatch(binomial[k], n, k) > threshold) {
        least = std::min(least, k);
        break;  // no later k can be smaller
      }
    }
    const std::int32_t expected = static_cast<std::int32_t>(std::ceil(n * chances.p));
    for (std::int32_t k = expected + 1; k <= n; ++k) {
      const double w = tailAtChance(binomial[k], n, k);
      scores[k] = w;
      if (w > threshold) least = std::min(least, k);
    }
  }
  return true;
}

IonScoreTables ionScoreTablesOf(const SearchData& data) {
  IonScoreTables view;
  view.maxIons = data.maxIons;
  view.matchProbability = data.matchProbability;
  view.binomialScores = data.binomialScores.data();
  view.minSignificantMatches = data.minSignificantMatches.data();
  view.ionScores = data.ionScores.data();
  return view;
}

}  // namespace korvex
