// Precursor charge lists: their text forms as the search form, peak-list
// files and query lines write them ("2+, 3+ and 4+", "1+ only", "Mr",
// "2-"), and the conversion of an m/z and a charge to a relative mass. A
// charge of 0 means the value is already a relative mass (Mr).
//
// No shared state: safe on any thread. parseChargeList reports message 61
// through the search message report (search_messages.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

using ChargeList = std::vector<int>;

// Proton mass: the hydrogen atom less the electron (0.000549).
inline constexpr double kElectronMass = 0.000549;
inline constexpr double kProtonMassMono = 1.007825035 - kElectronMass;
inline constexpr double kProtonMassAverage = 1.00794 - kElectronMass;
// The longest charge token read; a longer one is refused with message 61.
inline constexpr std::size_t kMaxChargeTokenLength = 63;

// Parses text into list (emptied first). Sets *onlySeen when text holds
// " only" (onlySeen may be null). Returns true when at least one charge was
// read; otherwise list is {0}. A blank text gives {0} and false silently;
// any other text without a charge reports 61.
bool parseChargeList(std::string_view text, ChargeList& list, bool* onlySeen = nullptr);

// "2+,3+"; "Mr" for an empty list and for a 0 item.
std::string chargeListToText(const ChargeList& list);
// "2+", "1-" or "Mr".
std::string chargeToText(int charge);

double mzToMr(double mz, int charge, bool monoisotopic);
// The m/z of the singly charged ion of the same sign.
double mzToMH(double mz, int charge, bool monoisotopic);

namespace chargeList {
// One relative mass per charge of list, with the charges beside them.
void toMrList(const ChargeList& list, double mz, std::vector<double>& masses,
              std::vector<int>& charges, bool monoisotopic);
}  // namespace chargeList

}  // namespace korvex
