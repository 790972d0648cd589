/*
 * Builds a fixed-length digit string from two 64-bit masks, testing one bit per series code in
 * both.
 */
#include "nph_korvex/output/series_digits.h"

namespace korvex {

std::string seriesDigits(std::uint64_t maskA, std::uint64_t maskB,
                         std::span<const int> seriesCodes) {
  std::string digits(kSeriesDigitCount, '0');
  for (int j = 0; j < kSeriesDigitCount; ++j) {
    const int code = j < static_cast<int>(seriesCodes.size()) ? seriesCodes[j] : 0;
    // The cast to unsigned keeps the shift within 0 to 63: code 66 tests bit 2.
    const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(code) % 64u);
    digits[j] =
        static_cast<char>('0' + ((maskB & bit) != 0 ? 1 : 0) + ((maskA & bit) != 0 ? 1 : 0));
  }
  return digits;
}

}  // namespace korvex
