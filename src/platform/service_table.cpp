/*
 * Looks up one service by reading the table afresh on each call and stopping at the first matching
 * name, so a malformed line fails the lookup only when it comes before the match.
 */
#include "platform/service_table.h"
#include "platform/regular_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

namespace korvex::platform {
namespace {

// The index is the start type's number: "demand" gives 3, and "disabled" must stay at 4 to equal
// kServiceDisabled.
constexpr std::array<std::string_view, 5> kStartTypes = {"boot", "system", "auto", "demand", "disabled"};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::optional<ServiceEntry> entryOf(const std::string& line) {
  std::istringstream words(line);
  std::string name, start, state, extra;
  // Exactly three words pass: reading a fourth has to fail.
  if (!(words >> name >> start >> state) || (words >> extra)) return std::nullopt;
  const auto type = std::find(kStartTypes.begin(), kStartTypes.end(), start);
  // Unlike names, these words match by exact case, so "Auto" is refused.
  if (type == kStartTypes.end() || (state != "stopped" && state != "running")) return std::nullopt;
  return ServiceEntry{name, static_cast<std::uint32_t>(type - kStartTypes.begin()), state == "running"};
}

}  // namespace

int findService(const std::string& tablePath, const std::string& name,
                std::optional<ServiceEntry>& entry) {
  // Cleared first, so no failure leaves the caller an earlier result.
  entry.reset();
  RegularFileInput in(tablePath);
  if (!in) return errno != 0 ? errno : ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    // Counting "\r" as blank lets empty lines with CRLF endings be skipped instead of giving
    // EINVAL.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto service = entryOf(line);
    if (!service) return EINVAL;
    if (sameName(service->name, name)) {
      entry = service;
      return 0;
    }
  }
  return 0;
}

}  // namespace korvex::platform
