/*
 * Cuts the host name at its first dot: "node7.lab" gives "node7", and a dotless name stays whole.
 */
#include "platform/computer_name.h"

#include <unistd.h>

#include <array>

namespace korvex::platform {

std::string localComputerName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  std::string name(buffer.data());
  return name.substr(0, name.find('.'));
}

}  // namespace korvex::platform
