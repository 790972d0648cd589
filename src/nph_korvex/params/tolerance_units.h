// Tolerance units and mass windows. Every mass window of a search (peptide
// and fragment tolerance, the protein mass filter, per-query tolerances) is a
// value with one of five units, coded by their place in the unit name table
// "%", "mmu", "ppm", "Da", "kDa". Pure functions, safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace korvex {

enum ToleranceUnit : int {
  kUnitPercent = 0,
  kUnitMmu = 1,
  kUnitPpm = 2,
  kUnitDa = 3,
  kUnitKDa = 4,
};

inline constexpr int kToleranceUnitCount = 5;
inline constexpr std::array<const char*, kToleranceUnitCount> kToleranceUnitNames = {
    "%", "mmu", "ppm", "Da", "kDa"};

// The unit's name; "" for a code outside the table.
const char* toleranceUnitName(int unit);
// The first unit whose name is a prefix of text, case-sensitive ("Daltons"
// is Da, "da" is nothing); -1 when none.
int findToleranceUnitPrefix(std::string_view text);

// The tolerance t in unit at mass m, in Da; 0 for an unknown unit.
double toleranceInDa(double m, double t, int unit);
// m less the tolerance, never below 0; an unknown unit gives m (clamped).
double getMassLowerLimit(double m, double t, int unit);
// m plus the tolerance; an unknown unit gives m.
double getMassUpperLimit(double m, double t, int unit);

}  // namespace korvex
