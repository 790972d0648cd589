/*
 * Turns library scores into expectations. fit draws a least-squares line through log10 of the
 * share of chance matches against score, and expectation reads that line at a given score. Before
 * a fit, or after one that fails, m_fitted is false and expectation follows the default line
 * instead.
 */
#include "kxparser/resfile/kx_libraryscoringmodel.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tessolin {
namespace {

constexpr double kLargestExpectation = 1e6;

}  // namespace

bool kx_libraryscoringmodel::fit(std::vector<double> chanceScores, std::string& reason) {
  m_fitted = false;
  // A NaN would break the ordering std::sort relies on, and an infinity would spoil the sums.
  std::erase_if(chanceScores, [](double score) { return !std::isfinite(score); });
  if (chanceScores.size() < kMinimumChanceScores) {
    reason = std::to_string(chanceScores.size()) + " library matches below rank 1, " +
             std::to_string(kMinimumChanceScores) + " needed";
    return false;
  }
  // Highest first: the i-th (from 1) of n is reached by a share i / n.
  std::sort(chanceScores.begin(), chanceScores.end(), std::greater<>());
  const std::size_t n = chanceScores.size();
  // At least 10, given the minimum above, so the means never divide by zero. For n = 20 the shares
  // run from 0.05 to 0.5.
  const std::size_t tail = n / 2;
  double sumX = 0.0;
  double sumY = 0.0;
  for (std::size_t i = 0; i < tail; ++i) {
    sumX += chanceScores[i];
    sumY += std::log10(static_cast<double>(i + 1) / static_cast<double>(n));
  }
  const double meanX = sumX / static_cast<double>(tail);
  const double meanY = sumY / static_cast<double>(tail);
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < tail; ++i) {
    const double dx = chanceScores[i] - meanX;
    sxx += dx * dx;
    sxy += dx * (std::log10(static_cast<double>(i + 1) / static_cast<double>(n)) - meanY);
  }
  // Equal scores give sxx = 0 and no slope.
  if (!(sxx > 0.0) || !(sxy < 0.0)) {
    reason = "the scores of the library matches below rank 1 do not fall off";
    return false;
  }
  m_slope = sxy / sxx;
  m_intercept = meanY - m_slope * meanX;
  m_fitted = true;
  reason.clear();
  return true;
}

double kx_libraryscoringmodel::expectation(double score) const {
  // By default a score of 600 gives 0.005, a tenth of that at 500.
  const double exponent = m_fitted ? m_intercept + m_slope * score
                                   : std::log10(kDefaultSignificance) -
                                         (score - kDefaultScoreThreshold) / kDefaultScoresPerDecade;
  if (!std::isfinite(exponent)) return kLargestExpectation;
  return std::min(std::pow(10.0, exponent), kLargestExpectation);
}

}  // namespace tessolin
