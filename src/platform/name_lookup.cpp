/*
 * Wraps the system's resolver and socket calls and translates address families and failures into
 * the Windows numbers that callers expect. lookUpHost turns each addrinfo into a ResolvedAddress
 * with its own copy of the socket address bytes, so results outlive the resolver's list and can go
 * on to addressText or bindProbe. The family field holds the installer's number while the bytes
 * keep the system's sa_family, and the two must not be mixed. The literal parsers and the name
 * check work on text alone, without a resolver.
 */
#include "platform/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/win32_errors.h"

namespace korvex::platform {
namespace {

namespace win32 = korvex::platform::win32;

constexpr std::pair<int, std::uint32_t> kResolverCodes[] = {
    {EAI_NONAME, win32::WSAHOST_NOT_FOUND},
    {EAI_AGAIN, win32::WSATRY_AGAIN},
    {EAI_FAIL, win32::WSANO_RECOVERY},
    {EAI_NODATA, win32::WSANO_DATA},
    {EAI_ADDRFAMILY, win32::WSANO_DATA},
    {EAI_FAMILY, win32::WSAEAFNOSUPPORT},
    {EAI_BADFLAGS, win32::WSAEINVAL},
    {EAI_MEMORY, win32::ERROR_NOT_ENOUGH_MEMORY},
};

constexpr std::pair<int, std::uint32_t> kSocketCodes[] = {
    {EADDRNOTAVAIL, win32::WSAEADDRNOTAVAIL}, {ENETDOWN, win32::WSAENETDOWN},
    {EADDRINUSE, win32::WSAEADDRINUSE},       {EACCES, win32::WSAEACCES},
    {EAFNOSUPPORT, win32::WSAEAFNOSUPPORT},   {EINVAL, win32::WSAEINVAL},
};

template <std::size_t N>
int codeFor(const std::pair<int, std::uint32_t> (&table)[N], int value) {
  for (const auto& [from, to] : table)
    if (from == value) return static_cast<int>(to);
  // A value missing from the table must still read as a failure: EMFILE from socket(), for
  // example, comes back as WSASYSCALLFAILURE, not as 0.
  return static_cast<int>(win32::WSASYSCALLFAILURE);
}

int systemFamily(int family) {
  switch (family) {
    case kFamilyIPv4:
      return AF_INET;
    case kFamilyIPv6:
      return AF_INET6;
    // An unlisted number widens the search instead of failing: 7 is looked up just as kFamilyAny
    // is.
    default:
      return AF_UNSPEC;
  }
}

int installerFamily(int family) {
  switch (family) {
    case AF_INET:
      return kFamilyIPv4;
    case AF_INET6:
      return kFamilyIPv6;
    default:
      return family;
  }
}

addrinfo systemHints(const LookupHints& hints) {
  addrinfo result{};
  result.ai_family = systemFamily(hints.family);
  if (hints.numericHost) result.ai_flags |= AI_NUMERICHOST;
  if (hints.passive) result.ai_flags |= AI_PASSIVE;
  // With the type left at 0 the resolver may list one address several times, once for each socket
  // type; SOCK_STREAM avoids these repeats.
  if (hints.streamSockets) result.ai_socktype = SOCK_STREAM;
  return result;
}

ResolvedAddress resolvedFrom(const addrinfo& item) {
  ResolvedAddress address;
  address.family = installerFamily(item.ai_family);
  address.socketType = item.ai_socktype;
  address.protocol = item.ai_protocol;
  // Bounds the copy by the 128-byte array; on Linux an IPv4 socket address takes 16 bytes and an
  // IPv6 one 28, so both fit whole.
  address.length = std::min<std::uint32_t>(item.ai_addrlen, address.address.size());
  std::memcpy(address.address.data(), item.ai_addr, address.length);
  return address;
}

const sockaddr* socketAddress(const ResolvedAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.address.data());
}

// Strips a "%scope" suffix and surrounding brackets.
std::string bareIPv6(std::string text) {
  // Brackets go first because the scope may sit inside them: "[fe80::1%eth0]" becomes
  // "fe80::1%eth0", then "fe80::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (const auto percent = text.find('%'); percent != std::string::npos) text.resize(percent);
  return text;
}

bool isLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 0, DNS_ERROR_NON_RFC_NAME or DNS_ERROR_INVALID_NAME_CHAR for one label.
int labelCode(std::string_view label) {
  int code = 0;
  for (const unsigned char c : label) {
    if (isLetterOrDigit(c) || c == '-') continue;
    // Only noted, since a forbidden character may still follow: "a_b" ends as
    // DNS_ERROR_NON_RFC_NAME, "a_b!" as DNS_ERROR_INVALID_NAME_CHAR.
    if (c == '_' || c >= 0x80) {
      code = static_cast<int>(win32::DNS_ERROR_NON_RFC_NAME);
    } else {
      return static_cast<int>(win32::DNS_ERROR_INVALID_NAME_CHAR);
    }
  }
  // front() and back() need a non-empty label, which validateDnsName ensures before it calls.
  if (label.front() == '-' || label.back() == '-') code = static_cast<int>(win32::DNS_ERROR_NON_RFC_NAME);
  return code;
}

}  // namespace

int lookUpHost(const std::string& host, const LookupHints* hints,
               std::vector<ResolvedAddress>& addresses) {
  addrinfo asked{};
  if (hints != nullptr) asked = systemHints(*hints);
  addrinfo* list = nullptr;
  // Null hints are passed on as null because zeroed ones mean something else: glibc applies
  // AI_V4MAPPED and AI_ADDRCONFIG only when it gets none.
  const int error = ::getaddrinfo(host.c_str(), nullptr, hints != nullptr ? &asked : nullptr, &list);
  // EAI_SYSTEM means the reason is in errno, which has to be read before another call changes it.
  if (error == EAI_SYSTEM) return static_cast<int>(win32::win32FromErrno(errno));
  if (error != 0) return codeFor(kResolverCodes, error);
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    addresses.push_back(resolvedFrom(*item));
  }
  ::freeaddrinfo(list);
  return 0;
}

int addressText(const ResolvedAddress& address, std::string& text) {
  char buffer[INET6_ADDRSTRLEN + 16] = {};
  if (address.family == kFamilyIPv4) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address.address.data());
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, buffer, sizeof buffer) == nullptr) {
      return static_cast<int>(win32::WSAEINVAL);
    }
    text = buffer;
    return 0;
  }
  if (address.family == kFamilyIPv6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address.address.data());
    if (::inet_ntop(AF_INET6, &ipv6->sin6_addr, buffer, sizeof buffer) == nullptr) {
      return static_cast<int>(win32::WSAEINVAL);
    }
    text = buffer;
    if (ipv6->sin6_scope_id != 0) text += "%" + std::to_string(ipv6->sin6_scope_id);
    return 0;
  }
  return static_cast<int>(win32::WSAEAFNOSUPPORT);
}

int bindProbe(const ResolvedAddress& address, bool& socketFailed) {
  socketFailed = false;
  // Takes the family from the stored bytes, because address.family would give 23 for IPv6, which
  // is not the system's AF_INET6.
  const int fd = ::socket(socketAddress(address)->sa_family, address.socketType | SOCK_CLOEXEC,
                          address.protocol);
  if (fd < 0) {
    socketFailed = true;
    return codeFor(kSocketCodes, errno);
  }
  // The port is cleared in a copy, so that a port in use or one that needs privilege cannot make a
  // local address look foreign.
  ResolvedAddress anyPort = address;
  auto* generic = reinterpret_cast<sockaddr*>(anyPort.address.data());
  if (generic->sa_family == AF_INET) reinterpret_cast<sockaddr_in*>(generic)->sin_port = 0;
  if (generic->sa_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(generic)->sin6_port = 0;
  // errno is translated here, before close can overwrite it.
  const int result = ::bind(fd, generic, anyPort.length) == 0 ? 0 : codeFor(kSocketCodes, errno);
  ::close(fd);
  return result;
}

bool parseIPv4Literal(const std::string& text, std::array<std::uint8_t, 4>& bytes) {
  return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1;
}

bool parseIPv6Literal(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  return ::inet_pton(AF_INET6, bareIPv6(text).c_str(), bytes.data()) == 1;
}

int validateDnsName(const std::string& name, bool fullName) {
  constexpr std::size_t kMaxName = 255;
  constexpr std::size_t kMaxLabel = 63;
  const int invalid = static_cast<int>(win32::ERROR_INVALID_NAME);
  std::string_view rest = name;
  // The dot goes before the length check, so it does not count towards the 255. A lone "." is kept
  // and fails on its empty label, as "a.." does after losing one dot.
  if (fullName && rest.size() > 1 && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty() || rest.size() > kMaxName) return invalid;
  if (!fullName && rest.find('.') != std::string_view::npos) return invalid;
  int code = 0;
  while (true) {
    const auto dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel) return invalid;
    const int labelResult = labelCode(label);
    if (labelResult == static_cast<int>(win32::DNS_ERROR_INVALID_NAME_CHAR)) return labelResult;
    // The walk goes on because a later label can be worse: "a_b.c!d" returns
    // DNS_ERROR_INVALID_NAME_CHAR and "a_b..c" ERROR_INVALID_NAME.
    if (labelResult != 0) code = labelResult;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return code;
}

std::string localHostName() {
  char buffer[256] = {};
  // Holding back one byte keeps the buffer zero-terminated even if a long name is cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

}  // namespace korvex::platform
