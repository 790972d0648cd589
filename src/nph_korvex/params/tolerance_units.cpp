/*
 * Turns a tolerance value and its unit code into Da at a given mass, and builds window limits from
 * that.
 */
#include "nph_korvex/params/tolerance_units.h"

#include <cstring>

namespace korvex {

const char* toleranceUnitName(int unit) {
  if (unit < 0 || unit >= kToleranceUnitCount) return "";
  return kToleranceUnitNames[static_cast<std::size_t>(unit)];
}

int findToleranceUnitPrefix(std::string_view text) {
  // No unit name begins another, so the table order cannot change the answer; empty text matches
  // nothing.
  for (int unit = 0; unit < kToleranceUnitCount; ++unit) {
    if (text.starts_with(kToleranceUnitNames[static_cast<std::size_t>(unit)])) return unit;
  }
  return -1;
}

double toleranceInDa(double m, double t, int unit) {
  switch (unit) {
    case kUnitPercent:
      return m * t / 100.0;
    case kUnitMmu:
      return t * 0.001;
    case kUnitPpm:
      // Relative units grow with the mass: 20 ppm at 1500 Da is 1500 * 20 / 1000000 = 0.03 Da.
      return m * t / 1000000.0;
    case kUnitDa:
      return t;
    case kUnitKDa:
      return t * 1000.0;
    default:
      return 0.0;
  }
}

double getMassLowerLimit(double m, double t, int unit) {
  const double lower = m - toleranceInDa(m, t, unit);
  return lower < 0.0 ? 0.0 : lower;
}

double getMassUpperLimit(double m, double t, int unit) { return m + toleranceInDa(m, t, unit); }

}  // namespace korvex
