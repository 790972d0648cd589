// The name of this computer as the installer writes it into the
// configuration: the host name up to its first dot.
#pragma once

#include <string>

namespace korvex::platform {

// Empty when the system cannot give the name.
std::string localComputerName();

}  // namespace korvex::platform
