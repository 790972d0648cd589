// The nineteen ion-series digits of a peptide match: one digit per series
// of the query's instrument, in the instrument's series order, each the
// number of the match's two series masks that hold the series (0, 1 or 2).
// Used by the peptide and summary sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvex {

inline constexpr int kSeriesDigitCount = 19;

// seriesCodes: the instrument's series codes (the first 19 are used; a
// missing one counts as code 0). Bit s of a mask is series code s modulo 64.
std::string seriesDigits(std::uint64_t maskA, std::uint64_t maskB,
                         std::span<const int> seriesCodes);

}  // namespace korvex
