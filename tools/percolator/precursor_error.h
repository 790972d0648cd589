// The precursor's mass error as a linear model can use it. The file gives
// it signed, or absolute but uncorrected for the isotope peak the
// instrument picked: a match one 13C peak off carries hundreds of ppm, so
// over a whole file these columns spread so wide that the difference
// between a correct match's 1 ppm and a chance match's 9 ppm is lost in
// them. Here the error is taken at the nearest isotope peak, measured from
// the search's own systematic offset (where the confident matches lie),
// and made absolute: small for correct matches, spread over the tolerance
// for chance ones.
#pragma once

#include <optional>
#include <vector>

#include "percolator/psm_table.h"

namespace korvex::percolator {

// Isotope peaks a precursor may have been picked at, in 13C steps from the
// monoisotopic one.
inline constexpr int kLowestIsotopePeak = -1;
inline constexpr int kHighestIsotopePeak = 2;

// Error in ppm of a match of calculated relative mass calculated whose
// experimental mass lies massError Da above it, at the isotope peak
// nearest to the experimental mass; signed.
double isotopeCorrectedPpm(double massError, double calculated);

// Every match's |isotope-corrected error - offset| in ppm, the offset being
// the median error of the spectra that confident says are right (the
// search's systematic error; 0 when too few). Nothing without the dM and
// mrCalc columns.
std::optional<std::vector<double>> precursorErrorFeature(const PsmTable& table,
                                                         const std::vector<bool>& confident);

}  // namespace korvex::percolator
