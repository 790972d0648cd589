// Constants that the query checks and the score formulas share.
#pragma once

#include <cmath>

namespace korvex {

// The mass of an average residue in Da: how many residues a mass holds.
inline constexpr double kAverageResidue = 111.0;

// Turns a natural log into a score: -10 log10(p) = -kTenOverLn10 * ln(p).
inline const double kTenOverLn10 = 10.0 / std::log(10.0);

}  // namespace korvex
