// The fragment ion series: ids, sides, charges and enabling rules; the
// integer ion offsets the ladders add to the two mass ladders; and the
// lookup step that takes one fragment mass to its first candidate window
// through the query's 2-Da bin index.
//
// All fragment arithmetic is unsigned 32-bit and wraps: a fragment that
// goes below zero becomes a huge mass beyond the bin index and matches
// nothing. A doubly charged m/z is the 32-bit sum shifted right by one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/scoring/ion_score_work_area.h"

namespace korvex {

namespace series {
inline constexpr int kA = 0, kAStar = 1, kA2 = 2, kB = 3, kBStar = 4, kB2 = 5, kY = 6, kYStar = 7,
                     kY2 = 8, kC = 9, kC2 = 10, kX = 11, kX2 = 12, kZ = 13, kZ2 = 14, kA0 = 15,
                     kA02 = 16, kB0 = 17, kB02 = 18, kY0 = 19, kY02 = 20, kAStar2 = 21,
                     kBStar2 = 22, kYStar2 = 23, kImmonium = 24, kInternalYb = 25, kInternalYa = 26,
                     kZ1 = 27, kZ12 = 28, kD = 29, kDPrime = 30, kV = 31, kW = 32, kWPrime = 33,
                     kZ2p = 48, kZ2p2 = 49;
}  // namespace series

struct FragmentSeriesInfo {
  int id;
  const char* name;
  bool nSide;
  int charge;
  int rule;
  int entry;  // position in the ion-series table's column list
};

// The series of the catalogue with their own rule (modification-loss forms
// 34..47, 50, 51 share their main series' rule and are not listed).
inline constexpr std::array<FragmentSeriesInfo, 36> kFragmentSeries = {{
    {0, "a", true, 1, 5, 0},
    {1, "a*", true, 1, 6, 1},
    {2, "a++", true, 2, 5, 2},
    {3, "b", true, 1, 8, 3},
    {4, "b*", true, 1, 9, 4},
    {5, "b++", true, 2, 8, 5},
    {6, "y", false, 1, 13, 6},
    {7, "y*", false, 1, 14, 7},
    {8, "y++", false, 2, 13, 8},
    {9, "c", true, 1, 11, 9},
    {10, "c(2+)", true, 2, 11, 10},
    {11, "x", false, 1, 12, 11},
    {12, "x++", false, 2, 12, 12},
    {13, "z", false, 1, 16, 13},
    {14, "z++", false, 2, 16, 14},
    {15, "a0", true, 1, 7, 15},
    {16, "a0++", true, 2, 7, 16},
    {17, "b0", true, 1, 10, 17},
    {18, "b0++", true, 2, 10, 18},
    {19, "y0", false, 1, 15, 19},
    {20, "y0++", false, 2, 15, 20},
    {21, "a*++", true, 2, 6, 21},
    {22, "b*++", true, 2, 9, 22},
    {23, "y*++", false, 2, 14, 23},
    {24, "immonium", true, 1, 4, 24},
    {25, "internal yb", false, 1, 17, 25},
    {26, "internal ya", false, 1, 18, 26},
    {27, "z+1", false, 1, 21, 27},
    {28, "z+1++", false, 2, 21, 28},
    {29, "d", true, 1, 22, 31},
    {30, "d'", true, 1, 22, 32},
    {31, "v", false, 1, 23, 33},
    {32, "w", false, 1, 24, 34},
    {33, "w'", false, 1, 24, 35},
    {48, "z+2", false, 1, 25, 29},
    {49, "z+2++", false, 2, 25, 30},
}};

constexpr const FragmentSeriesInfo& seriesInfo(int id) {
  for (const FragmentSeriesInfo& s : kFragmentSeries) {
    if (s.id == id) return s;
  }
  return kFragmentSeries[0];
}

// The offsets of every series, from the group's integer masses.
struct IonOffsets {
  std::uint32_t h = 0, twoH = 0, threeH = 0;
  std::uint32_t co = 0, nh3 = 0, h2o = 0;
  std::uint32_t hMinusCo = 0, coPlusH = 0, h2oPlusCo = 0, hMinusH2oMinusCo = 0;
  std::uint32_t nh3PlusCo = 0, hMinusNh3MinusCo = 0, hMinusH2o = 0, hMinusNh3 = 0;
  std::uint32_t hPlusNh3 = 0, twoHMinusNh3 = 0, threeHMinusNh3 = 0;
  std::uint32_t twoHMinusH2o = 0, threeHMinusH2o = 0;

  static IonOffsets from(const FragmentMasses& masses);
};

inline IonOffsets IonOffsets::from(const FragmentMasses& m) {
  const auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  const std::int64_t h = m.hydrogen, co = m.carbonMonoxide, nh3 = m.ammonia, h2o = m.water;
  IonOffsets o;
  o.h = u(h);
  o.twoH = u(2 * h);
  o.threeH = u(3 * h);
  o.co = u(co);
  o.nh3 = u(nh3);
  o.h2o = u(h2o);
  o.hMinusCo = u(h - co);
  o.coPlusH = u(co + h);
  o.h2oPlusCo = u(h2o + co);
  o.hMinusH2oMinusCo = u(h - h2o - co);
  o.nh3PlusCo = u(nh3 + co);
  o.hMinusNh3MinusCo = u(h - nh3 - co);
  o.hMinusH2o = u(h - h2o);
  o.hMinusNh3 = u(h - nh3);
  o.hPlusNh3 = u(h + nh3);
  o.twoHMinusNh3 = u(2 * h - nh3);
  o.threeHMinusNh3 = u(3 * h - nh3);
  o.twoHMinusH2o = u(2 * h - h2o);
  o.threeHMinusH2o = u(3 * h - h2o);
  return o;
}

// The companion sets of the trigger series among significant.
inline std::uint64_t companionsOfTriggers(const IonSeriesColumns& s, std::uint64_t significant) {
  std::uint64_t out = 0;
  const auto add = [&](int id, std::uint64_t set) {
    if ((significant & s.bit(id)) != 0) out |= set;
  };
  add(series::kA, s.aLossMask);
  add(series::kB, s.bLossMask);
  add(series::kY, s.yLossMask);
  add(series::kC, s.cAltMask);
  add(series::kX, s.xAltMask);
  add(series::kZ, s.zAltMask);
  add(series::kZ1, s.z1AltMask);
  add(series::kZ2p, s.z2AltMask);
  return out;
}

// The lookup step: the first window of the fragment's bin, or -1 when the
// bin is beyond the index, holds no window, or starts above the mass.
inline std::int32_t firstWindowFor(const IonScoreQuery& query, std::uint32_t mass) {
  const std::uint32_t bin = mass >> 17;
  if (query.highestBin < 0 || bin > static_cast<std::uint32_t>(query.highestBin)) return -1;
  const std::int32_t w = query.binIndex[bin];
  if (w < 0 || windowLower(query.peakWindows[w]) > mass) return -1;
  return w;
}

// firstWindowFor on the query's bin index taken once, for the loops that
// look up many fragments: the matchers write the work area, and the
// compiler would read the query's fields again after every write.
class WindowLookup {
 public:
  explicit WindowLookup(const IonScoreQuery& query)
      // Bins 0..highestBin are indexed: none when it is negative.
      : m_binCount(static_cast<std::uint32_t>(std::max(query.highestBin, -1) + 1)),
        m_binIndex(query.binIndex),
        m_windows(query.peakWindows) {}

  bool empty() const { return m_binCount == 0; }
  const SelectedPeak* windows() const { return m_windows; }
  std::int32_t first(std::uint32_t mass) const {
    const std::uint32_t bin = mass >> 17;
    if (bin >= m_binCount) return -1;
    const std::int32_t w = m_binIndex[bin];
    if (w < 0 || windowLower(m_windows[w]) > mass) return -1;
    return w;
  }

 private:
  std::uint32_t m_binCount;
  const std::int16_t* m_binIndex;
  const SelectedPeak* m_windows;
};

inline void lookupCounted(CIonScoreWorkArea& area, const IonScoreQuery& query, std::uint32_t mass,
                          std::int32_t column, std::uint32_t sideMask, std::int32_t position,
                          std::int32_t length) {
  std::int32_t cursor = firstWindowFor(query, mass);
  if (cursor < 0) return;
  area.matchCountedFragment(query.peakWindows, cursor, mass, column, sideMask, position, length);
}

inline void lookupUncounted(CIonScoreWorkArea& area, const IonScoreQuery& query, std::uint32_t mass,
                            std::int32_t column, std::uint32_t sideMask) {
  std::int32_t cursor = firstWindowFor(query, mass);
  if (cursor < 0) return;
  area.matchUncountedFragment(query.peakWindows, cursor, mass, column, sideMask);
}

}  // namespace korvex
