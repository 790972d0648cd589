// Small statistics the rescoring shares.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvex::percolator {

// The upper median of values (the middle one of an odd count, the higher of
// the two middle ones of an even count); values must not be empty.
inline double upperMedian(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace korvex::percolator
