// This computer's DNS names for the common actions, by the format numbers
// the installer's packages know (platform/dns_names.h says how each is
// found).
#pragma once

#include <string>

namespace msiu {

inline constexpr int ComputerNameDnsHostname = 1;
inline constexpr int ComputerNameDnsDomain = 2;
inline constexpr int ComputerNameDnsFullyQualified = 3;

// The name in that format. MSIError "GetComputerNameEx(%d) failed" with the
// system's error when the computer has no name, E_INVALIDARG for another
// format.
std::u16string GetDnsComputerName(int format);

}  // namespace msiu
