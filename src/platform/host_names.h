// Reverse name lookup of a client computer: the host name that the system's
// resolver (hosts file, DNS) gives for an IPv4 address in dotted form. Used
// to find sessions bound to a computer by name. The lookup may wait for the
// resolver; it never throws.
#pragma once

#include <optional>
#include <string>

namespace korvex::platform {

// The host name of a dotted IPv4 address; none when the text is not such an
// address or no name is known for it.
std::optional<std::string> hostNameOfIPv4(const std::string& dottedAddress);

}  // namespace korvex::platform
