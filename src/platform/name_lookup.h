// Host names and addresses for the installer's checks of what a user types:
// looking a name up, parsing address literals, rendering an address, testing
// whether an address belongs to this computer (by binding to it), and
// checking a name against the host-name rules. Results carry the Windows
// socket error codes the installer reports (platform/win32_errors.def):
// 11001 no such host, 11002 try again, 11003 no recovery, 10049 not a local
// address, 10050 network down.
//
// Address families are given and reported as the installer numbers them:
// 0 any, 2 IPv4, 23 IPv6. Every call may be made from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex::platform {

inline constexpr int kFamilyAny = 0;
inline constexpr int kFamilyIPv4 = 2;
inline constexpr int kFamilyIPv6 = 23;

struct LookupHints {
  int family = kFamilyAny;
  bool numericHost = false;  // the host is an address literal: no resolver
  bool passive = false;      // addresses to bind to
  bool streamSockets = false;
};

struct ResolvedAddress {
  int family = kFamilyAny;  // 2 or 23; another value for other families
  int socketType = 0;
  int protocol = 0;
  // The system's socket address, as the lookup gave it.
  std::array<std::uint8_t, 128> address{};
  std::uint32_t length = 0;
};

// getaddrinfo without a service; hints may be null. Returns 0 or the Windows
// socket code of the failure; addresses are appended in the resolver's order.
int lookUpHost(const std::string& host, const LookupHints* hints,
               std::vector<ResolvedAddress>& addresses);

// The address without port, as inet_ntop writes it (an IPv6 scope as
// "%id"). Returns 0 or a Windows socket code (WSAEAFNOSUPPORT, WSAEINVAL).
int addressText(const ResolvedAddress& address, std::string& text);

// Binds a new socket of the address's family, type and protocol to it, at
// port 0, and closes it. Returns 0 when this computer owns the address, else
// the Windows socket code; socketFailed tells whether the socket itself could
// not be made.
int bindProbe(const ResolvedAddress& address, bool& socketFailed);

// Address literals without brackets or port; an IPv6 text may carry a
// "%scope" suffix, which is ignored. False when the text is no such literal.
bool parseIPv4Literal(const std::string& text, std::array<std::uint8_t, 4>& bytes);
bool parseIPv6Literal(const std::string& text, std::array<std::uint8_t, 16>& bytes);

// Checks a host name (fullName: dotted labels, one trailing "." allowed) or
// a single label against RFC 1123: labels of 1 to 63 letters, digits and
// hyphens, at most 255 characters in all. Returns 0 for a standard name,
// DNS_ERROR_NON_RFC_NAME (9556) for one that only breaks the letter rules
// ("_", a leading or trailing hyphen, characters beyond ASCII),
// DNS_ERROR_INVALID_NAME_CHAR (9560) for a character no name may hold, and
// ERROR_INVALID_NAME (123) for a wrong shape (empty labels, too long).
int validateDnsName(const std::string& name, bool fullName);

// This computer's host name; empty when the system gives none.
std::string localHostName();

}  // namespace korvex::platform
