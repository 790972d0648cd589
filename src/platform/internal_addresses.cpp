/*
 * Decides whether a socket address may be connected to. hostBytes reduces the address to its 4 or
 * 16 raw bytes, isInternalAddress tests these against the internal ranges, and permits lets an
 * internal one through only if its bytes equal those of an allowed host. Whatever cannot be read
 * as an IP address counts as internal and is refused.
 */
#include "platform/internal_addresses.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvex::platform {
namespace {

// The network is in host byte order with all bits below the prefix zero; inRange compares it
// unmasked, so a stray low bit would keep the range from ever matching.
struct Range {
  std::uint32_t network;
  int prefixLength;
};

// IPv4 networks that are not the public internet's.
constexpr Range kInternalIPv4[] = {
    {0x00000000, 8},   // "this network", the unspecified address
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // carrier-grade NAT
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0A80000, 16},  // private
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved, broadcast
};

bool inRange(std::uint32_t address, const Range& range) {
  // The prefix must be 1 to 32, since a shift by 32 is undefined. For prefix 12 the mask is
  // 0xFFF00000: 0xAC140102 becomes 0xAC100000 and matches, while 0xAC200001 becomes 0xAC200000 and
  // does not.
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefixLength);
  return (address & mask) == range.network;
}

bool isInternalIPv4(std::uint32_t address) {
  for (const Range& range : kInternalIPv4) {
    if (inRange(address, range)) return true;
  }
  return false;
}

bool isInternalIPv6(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Mapped addresses are settled first: their leading zero bytes match none of the IPv6 tests
  // below, so a mapped loopback address would pass as public.
  if (std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    return isInternalIPv4(std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 |
                          std::uint32_t{bytes[14]} << 8 | bytes[15]);
  }
  bool leadingZeros = true;
  for (std::size_t i = 0; i < 15; ++i) leadingZeros = leadingZeros && bytes[i] == 0;
  if (leadingZeros && bytes[15] <= 1) return true;                 // :: and ::1
  // The mask drops the lowest bit, so both 0xFC and 0xFD match.
  if ((bytes[0] & 0xFE) == 0xFC) return true;                      // unique local fc00::/7
  // Only the top two bits of the second byte count, which covers 0x80 to 0xBF.
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
  return bytes[0] == 0xFF;                                         // multicast
}

// The address bytes of an IP socket address (4 or 16); empty for others.
std::vector<std::uint8_t> hostBytes(const void* socketAddress, std::size_t length) {
  // The copy gives aligned storage to read the address from, whatever the alignment of the
  // caller's buffer.
  sockaddr_storage storage{};
  // The lower bound makes the family readable, the upper one keeps the copy inside storage.
  if (socketAddress == nullptr || length < sizeof(sa_family_t) || length > sizeof storage)
    return {};
  std::memcpy(&storage, socketAddress, length);
  // A length too short for its family falls through to the empty result. The port is not part of
  // the bytes, so it plays no role in comparisons.
  if (storage.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4.sin_addr);
    return {bytes, bytes + 4};
  }
  if (storage.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr);
    return {bytes, bytes + 16};
  }
  return {};
}

}  // namespace

bool isInternalAddress(const void* socketAddress, std::size_t length) {
  const std::vector<std::uint8_t> bytes = hostBytes(socketAddress, length);
  if (bytes.size() == 4) {
    // The bytes are in network order, most significant first; shifting them together gives the
    // host-order value the ranges use on any machine.
    return isInternalIPv4(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                          std::uint32_t{bytes[2]} << 8 | bytes[3]);
  }
  if (bytes.size() == 16) {
    std::array<std::uint8_t, 16> v6{};
    std::memcpy(v6.data(), bytes.data(), v6.size());
    return isInternalIPv6(v6);
  }
  return true;
}

// m_allowed is filled only here, and the const methods just read it, so they need no lock.
InternalAddressGuard::InternalAddressGuard(const std::vector<std::string>& allowedHosts) {
  for (const std::string& host : allowedHosts) {
    if (!host.empty()) lookUpHost(host, nullptr, m_allowed);
  }
}

bool InternalAddressGuard::permits(const void* socketAddress, std::size_t length) const {
  if (!isInternalAddress(socketAddress, length)) return true;
  const std::vector<std::uint8_t> bytes = hostBytes(socketAddress, length);
  // Without this check, a non-IP address would equal any allowed entry that also yields no bytes.
  if (bytes.empty()) return false;
  for (const ResolvedAddress& allowed : m_allowed) {
    // Whole byte lists are compared, so a 4-byte IPv4 address does not equal its 16-byte mapped
    // form.
    if (hostBytes(allowed.address.data(), allowed.length) == bytes) return true;
  }
  return false;
}

int InternalAddressGuard::openSocket(int family, int type, int protocol, const void* socketAddress,
                                     std::size_t length) const {
  // Checked before the socket exists, so a refusal leaves no descriptor to close.
  if (!permits(socketAddress, length)) {
    errno = EACCES;
    return -1;
  }
  // A failure here also gives -1, with the errno of socket itself. SOCK_CLOEXEC keeps the
  // descriptor out of programs the process executes.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace korvex::platform
