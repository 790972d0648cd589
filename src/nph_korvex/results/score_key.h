// Scores are compared by their integer form: the score times 100000,
// truncated toward zero, so scores closer than 0.00001 tie and the one kept
// first stays. Every ordering of the result lists goes through scoreKey.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex {

inline constexpr double kScoreScale = 100000.0;

// Saturates instead of overflowing; NaN counts as 0.
inline std::int32_t scoreKey(double score) {
  const double scaled = score * kScoreScale;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

// A double truncated toward zero to int32, saturating; NaN gives 0.
inline std::int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace korvex
