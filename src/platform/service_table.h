// The services of this computer as the installer asks about them, from a
// text file standing in for the Windows service control manager: one
// service a line, "NAME START STATE", where START is boot, system, auto,
// demand or disabled (Windows' start types 0 to 4) and STATE stopped or
// running; "#" starts a comment line. Names compare ignoring ASCII case, as
// service names do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::platform {

inline constexpr std::uint32_t kServiceDisabled = 4;  // SERVICE_DISABLED

struct ServiceEntry {
  std::string name;
  std::uint32_t startType = 0;
  bool running = false;
};

// The service named so. Returns 0 (entry set, or none when the table has no
// such service), the errno value of reading the file, or EINVAL for a line
// the table cannot hold.
int findService(const std::string& tablePath, const std::string& name,
                std::optional<ServiceEntry>& entry);

}  // namespace korvex::platform
