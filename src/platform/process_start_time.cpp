#include "platform/process_start_time.h"
#include "platform/regular_file.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvex::platform {
namespace {

std::optional<std::int64_t> bootTime() {
  RegularFileInput stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6));
  }
  return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: clock ticks from boot to the start. The
// command name (field 2) may hold blanks and brackets; counting starts after
// its last ')'.
std::optional<std::uint64_t> startTicks(int pid) {
  RegularFileInput in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Fields 3 to 21, then 22.
  for (int i = 3; i <= 21; ++i) fields >> field;
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

}  // namespace

std::optional<std::int64_t> processStartTime(int pid) {
  if (pid < 1) return std::nullopt;
  const std::optional<std::uint64_t> ticks = startTicks(pid);
  const std::optional<std::int64_t> boot = bootTime();
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || !boot || perSecond <= 0) return std::nullopt;
  return *boot + static_cast<std::int64_t>(*ticks / static_cast<std::uint64_t>(perSecond));
}

}  // namespace korvex::platform
