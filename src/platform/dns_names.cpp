/*
 * Derives the three names from gethostname and one resolver lookup of its result. Only a missing
 * system name is an error; a failed lookup falls back to the host name, which leaves the domain
 * empty.
 */
#include "platform/dns_names.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace korvex::platform {
namespace {

std::string canonicalName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  std::string canonical = found && found->ai_canonname ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  return canonical;
}

}  // namespace

int dnsComputerNames(DnsComputerNames& names) {
  std::array<char, 256> buffer{};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return errno;
  const std::string system(buffer.data());
  if (system.empty()) return ENOENT;
  names.host = system.substr(0, system.find('.'));
  names.fullyQualified = canonicalName(system);
  if (names.fullyQualified.empty()) names.fullyQualified = names.host;
  const std::size_t dot = names.fullyQualified.find('.');
  // "db1.example.org" gives the domain "example.org"; a name without a dot gives an empty one.
  names.domain = dot == std::string::npos ? "" : names.fullyQualified.substr(dot + 1);
  return 0;
}

}  // namespace korvex::platform
