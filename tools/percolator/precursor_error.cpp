/*
 * Derives one feature per match from the dM and mrCalc columns. Errors stay signed until the
 * confident matches' median has been subtracted; taking absolute values earlier would hide a shift
 * to one side.
 */
#include "percolator/precursor_error.h"

#include <cmath>
#include <cstddef>

#include "percolator/statistics.h"

namespace korvex::percolator {
namespace {

constexpr double kIsotopeSpacing = 1.0033548;  // 13C - 12C, Da
// Fewer confident matches than this give an offset no steadier than 0.
constexpr std::size_t kLeastForOffset = 10;

}  // namespace

double isotopeCorrectedPpm(double massError, double calculated) {
  double nearest = massError;
  for (int peak = kLowestIsotopePeak; peak <= kHighestIsotopePeak; ++peak) {
    // An error of 1.005 Da at mass 1000 leaves 0.0016452 Da at peak 1, the smallest of the four,
    // and so gives about 1.65 ppm.
    const double error = massError - peak * kIsotopeSpacing;
    if (std::abs(error) < std::abs(nearest)) nearest = error;
  }
  return calculated > 0.0 ? nearest / calculated * 1e6 : 0.0;
}

std::optional<std::vector<double>> precursorErrorFeature(const PsmTable& table,
                                                         const std::vector<bool>& confident) {
  const auto massError = columnOf(table, "dM");
  const auto calculated = columnOf(table, "mrCalc");
  if (!massError || !calculated) return std::nullopt;
  std::vector<double> ppm;
  ppm.reserve(table.psms.size());
  std::vector<double> confidentPpm;
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const std::vector<double>& f = table.psms[i].features;
    ppm.push_back(isotopeCorrectedPpm(f[*massError], f[*calculated]));
    // confident is read by row index, so it must be in the table's order and at least as long.
    if (confident[i]) confidentPpm.push_back(ppm.back());
  }
  const double offset = confidentPpm.size() >= kLeastForOffset ? upperMedian(confidentPpm) : 0.0;
  // With an offset of 3 ppm, a match at 4 ppm becomes 1 and one at -2 ppm becomes 5.
  for (double& value : ppm) value = std::abs(value - offset);
  return ppm;
}

}  // namespace korvex::percolator
