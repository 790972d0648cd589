/*
 * Turns a dotted IPv4 address into a host name through getnameinfo, with none for any failure.
 */
#include "platform/host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

namespace korvex::platform {

std::optional<std::string> hostNameOfIPv4(const std::string& dottedAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, dottedAddress.c_str(), &address.sin_addr) != 1) return std::nullopt;
  std::array<char, NI_MAXHOST> host{};
  // NI_NAMEREQD makes a missing name an error; without it getnameinfo would give the address text
  // back as the name.
  const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address),
                                 host.data(), host.size(), nullptr, 0, NI_NAMEREQD);
  if (result != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host.data());
}

}  // namespace korvex::platform
