/*
 * Classifies and checks host names, IP literals, ports and UNC paths, resolves hosts, and probes
 * whether an address is local or an HTTP server answers. GetHostType decides how a host is
 * treated, and both the lookup hints and the host and port parser depend on its verdict. Lookups
 * run through LookUpWithRetries, which uses the replaceable resolver and sleeper when they are set
 * and the platform otherwise. Socket codes become HRESULTs inside an MSIError. The two replaceable
 * functions are process-wide and not locked, so they should be swapped only while no lookup is
 * running.
 */
#include "installer/msi_support/network_utils.h"

#include <algorithm>
#include <array>
#include <locale>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_error.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"
#include "platform/http_probe.h"

namespace msiu {

namespace platform = korvex::platform;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int kLookupCalls = 3;
constexpr std::chrono::milliseconds kRetryPause(500);
constexpr char kProbeUserAgent[] = "Tessolin MSI Utils Library";

// An empty function here means that lookups go to the platform's resolver.
AddressResolver& Resolver() {
  static AddressResolver resolver;
  return resolver;
}

RetrySleeper& Sleeper() {
  static RetrySleeper sleeper;
  return sleeper;
}

// Keeps the low 16 bits of the socket code in the HRESULT: WSAHOST_NOT_FOUND, 11001 or 0x2AF9,
// becomes 0x80072AF9.
HRESULT SocketError(int code) { return HResultFromWin32(static_cast<std::uint32_t>(code)); }

// True for empty text as well, so callers have to deal with emptiness themselves, as ParsePort
// does.
bool HasOnly(std::u16string_view text, std::u16string_view allowed) {
  return text.find_first_not_of(allowed) == std::u16string_view::npos;
}

std::u16string WithoutBrackets(std::u16string_view text) {
  // Strips one pair, and only when both ends are present: "[::1]" becomes "::1", while "[::1" is
  // left as it is.
  if (text.size() >= 2 && text.front() == u'[' && text.back() == u']') {
    text = text.substr(1, text.size() - 2);
  }
  return std::u16string(text);
}

// A usable IPv4 address by its first byte and the reject flags.
bool IsUsableIPv4(std::uint8_t first, unsigned flags) {
  if (first == 0) return (flags & AddrRejectUnspecified) == 0;
  if (first == 127) return (flags & AddrRejectLoopback) == 0;
  if (first == 255) return (flags & AddrRejectBroadcast) == 0;
  if (first >= 224 && first <= 239) return (flags & AddrRejectMulticast) == 0;
  return true;
}

bool IsUsableIPv6(const std::array<std::uint8_t, 16>& bytes, unsigned flags) {
  if (bytes[0] == 0xFF) return (flags & AddrRejectMulticast) == 0;
  if (bytes[0] != 0) return true;
  // From here on the address starts with a zero byte. It passes only as unspecified, loopback or
  // an embedded IPv4 address, and these all need bytes 1 to 9 to be zero; anything else is refused
  // whatever the flags.
  for (int i = 1; i <= 9; ++i)
    if (bytes[i] != 0) return false;
  if (bytes[10] != 0 || bytes[11] != 0) {
    // Bytes 10 and 11 must both be 0xFF, the IPv4-mapped form, or both zero; a mixture is no
    // embedded address.
    if (bytes[10] != 0xFF || bytes[11] != 0xFF) return false;
  } else if (bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0) {
    if (bytes[15] == 0) return (flags & AddrRejectUnspecified) == 0;
    if (bytes[15] == 1) return (flags & AddrRejectLoopback) == 0;
  }
  if ((flags & AddrRejectIPv4InIPv6) != 0) return false;
  return IsUsableIPv4(bytes[12], flags);
}

// The resolver's answer after up to three calls; 0 or the socket code.
int LookUpWithRetries(const std::string& host, const platform::LookupHints* hints,
                      AddressList& addresses) {
  int code = 0;
  for (int call = 0; call < kLookupCalls; ++call) {
    // Cleared before each call so that entries from a failed attempt do not mix with the next
    // answer.
    addresses.clear();
    code = Resolver() ? Resolver()(host, hints, addresses) : platform::lookUpHost(host, hints, addresses);
    // Only the temporary failure is worth repeating; success and lasting errors such as an unknown
    // host end the loop at once.
    if (code != static_cast<int>(win32::WSATRY_AGAIN)) break;
    if (Sleeper()) {
      Sleeper()(kRetryPause);
    } else {
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  return code;
}

[[noreturn]] void ThrowLookupFailure(int code, std::u16string_view host) {
  if (code == static_cast<int>(win32::WSAHOST_NOT_FOUND)) {
    ThrowMSIError(SocketError(code), u"Host name does not exist: %s", host);
  }
  if (code == static_cast<int>(win32::WSATRY_AGAIN) || code == static_cast<int>(win32::WSANO_RECOVERY)) {
    ThrowMSIError(SocketError(code),
                  u"DNS failure when trying to lookup \"%s\".  Check the network status or try "
                  u"again.  (wserr 0x%x)",
                  host, code);
  }
  // Also reached with WSANO_DATA, which ResolveHostAddress passes when a lookup succeeds but
  // brings no address.
  ThrowMSIError(SocketError(code), u"Unexpected error from getaddrinfo(\"%s\").  (wserr 0x%x)", host,
                code);
}

// Hints with an address literal's flags; an invalid host refused.
platform::LookupHints LiteralHints(std::u16string_view host, platform::LookupHints hints) {
  switch (GetHostType(host)) {
    case HostInvalid:
      ThrowMSIError(win32::E_INVALIDARG, u"Not a valid host name or IP address: %s", host);
    case HostIPv4:
      // A literal is marked numeric so that the resolver only converts it and asks no name server.
      // Its own family replaces the one the caller put in the hints.
      hints.numericHost = true;
      hints.family = kAddressFamilyIPv4;
      break;
    case HostIPv6:
      hints.numericHost = true;
      hints.family = kAddressFamilyIPv6;
      break;
    case HostDnsName:
      break;
  }
  return hints;
}

[[noreturn]] void ThrowNetworkDown(std::u16string_view host) {
  const int code = static_cast<int>(win32::WSAENETDOWN);
  ThrowMSIError(SocketError(code), u"Can't bind to \"%s\" - network is down.  (wserr 0x%x)", host,
                code);
}

// Either kind of path separator is accepted, and the two leading ones need not be the same.
bool IsUnc(std::u16string_view path) {
  return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

std::uint16_t ParsePort(std::u16string_view portText) {
  if (portText.empty()) ThrowMSIError(win32::E_INVALIDARG, u"Port number is missing: %s", portText);
  // Checking the digits first keeps signs and blanks away from the conversion, which would
  // otherwise have to judge them.
  if (!HasOnly(portText, u"0123456789")) {
    ThrowMSIError(win32::E_INVALIDARG, u"Not a valid TCP port number: %s", portText);
  }
  const auto value = WIDE_CHAR_PAL::fromString<std::uint32_t>(portText, 10, std::locale::classic());
  // Tested on the 32-bit value before narrowing: 65537 cast to 16 bits would turn into port 1.
  if (value < 1 || value > 65535) {
    ThrowMSIError(win32::E_INVALIDARG, u"Not a valid TCP port number: %s", portText);
  }
  return static_cast<std::uint16_t>(value);
}

// The host part checked as ParseHostAndPort requires; brackets removed.
std::u16string CheckedHost(std::u16string_view hostPart, unsigned flags) {
  switch (GetHostType(hostPart)) {
    case HostDnsName:
      // This performs a real lookup, so checking a DNS name can take several retries and can throw
      // a DNS failure instead of the message below.
      if (!HostExists(hostPart)) {
        ThrowMSIError(win32::E_INVALIDARG, u"Host name does not appear to exist: %s", hostPart);
      }
      return std::u16string(hostPart);
    case HostIPv4:
      // GetHostType has tested the form without reject flags; the caller's flags take effect only
      // here.
      if (!IsValidIPv4Address(hostPart, flags)) {
        ThrowMSIError(win32::E_INVALIDARG, u"Not a valid or usable IP address: %s", hostPart);
      }
      return std::u16string(hostPart);
    case HostIPv6:
      if (!IsValidIPv6Address(hostPart, flags)) {
        ThrowMSIError(win32::E_INVALIDARG, u"Not a valid or usable IP address: %s", hostPart);
      }
      return WithoutBrackets(hostPart);
    case HostInvalid:
      break;
  }
  ThrowMSIError(win32::E_INVALIDARG, u"Not a valid host name or IP address: %s", hostPart);
}

}  // namespace

void WinSockRuntime::Acquire() {
  // The system's sockets and resolver need no start-up; the once-per-process
  // call stays so that one can be added in a single place.
  static std::once_flag started;
  std::call_once(started, [] {});
}

void GetAddrInfo(std::u16string_view host, const platform::LookupHints* hints,
                 AddressList& addresses) {
  WinSockRuntime::Acquire();
  // Holds the adjusted copy of the hints, so the caller's stay unchanged and the pointer passed on
  // remains valid during the lookup. Without hints the host is not classified first and goes
  // straight to the resolver.
  std::optional<platform::LookupHints> literal;
  if (hints != nullptr) literal = LiteralHints(host, *hints);
  const int code = LookUpWithRetries(WIDE_CHAR_PAL::toUtf8(WithoutBrackets(host)), literal ? &*literal : nullptr,
                                     addresses);
  if (code != 0) ThrowLookupFailure(code, host);
}

HostType GetHostType(std::u16string_view host) {
  if (std::count(host.begin(), host.end(), u'.') == 3 && HasOnly(host, u"0123456789.")) {
    return IsValidIPv4Address(host, 0) ? HostIPv4 : HostInvalid;
  }
  // More than one colon is required, so that "a:80" is not taken for an IPv6 address.
  if (std::count(host.begin(), host.end(), u':') > 1 &&
      HasOnly(host, u"0123456789abcdefABCDEF:.[]%")) {
    return IsValidIPv6Address(host, 0) ? HostIPv6 : HostInvalid;
  }
  if (host.empty() || host.front() == u'.') return HostInvalid;
  const bool fullName = host.find(u'.') != std::u16string_view::npos;
  const int code = platform::validateDnsName(WIDE_CHAR_PAL::toUtf8(host), fullName);
  // The non-RFC answer is accepted too, so a name that breaks only the strict naming rules still
  // counts as a DNS name.
  return code == 0 || code == static_cast<int>(win32::DNS_ERROR_NON_RFC_NAME) ? HostDnsName
                                                                               : HostInvalid;
}

bool IsValidIPv4Address(std::u16string_view text, unsigned rejectFlags) {
  WinSockRuntime::Acquire();
  std::array<std::uint8_t, 4> bytes{};
  return platform::parseIPv4Literal(WIDE_CHAR_PAL::toUtf8(text), bytes) && IsUsableIPv4(bytes[0], rejectFlags);
}

bool IsValidIPv6Address(std::u16string_view text, unsigned rejectFlags) {
  WinSockRuntime::Acquire();
  std::array<std::uint8_t, 16> bytes{};
  return platform::parseIPv6Literal(WIDE_CHAR_PAL::toUtf8(text), bytes) && IsUsableIPv6(bytes, rejectFlags);
}

// False means only that the name is unknown. Any other lookup failure throws, so that a DNS outage
// is not reported as a missing host.
bool HostExists(std::u16string_view host) {
  WinSockRuntime::Acquire();
  AddressList addresses;
  const int code = LookUpWithRetries(WIDE_CHAR_PAL::toUtf8(host), nullptr, addresses);
  if (code == static_cast<int>(win32::WSAHOST_NOT_FOUND)) return false;
  if (code != 0) ThrowLookupFailure(code, host);
  return true;
}

// Decides by trying to bind a socket to the host's first address, since a system refuses to bind
// to an address it does not own. That refusal, WSAEADDRNOTAVAIL from the bind itself, is the only
// answer that gives false; other failures throw.
bool IsLocalAddress(std::u16string_view host) {
  platform::LookupHints hints;
  hints.passive = true;
  hints.streamSockets = true;
  AddressList addresses;
  GetAddrInfo(host, &hints, addresses);
  bool socketFailed = false;
  const int code = addresses.empty() ? static_cast<int>(win32::WSANO_DATA)
                                     : platform::bindProbe(addresses.front(), socketFailed);
  if (code == 0) return true;
  if (code == static_cast<int>(win32::WSAEADDRNOTAVAIL) && !socketFailed) return false;
  // Tested before socketFailed, so a network that is down gives the same message whether creating
  // the socket or binding it failed.
  if (code == static_cast<int>(win32::WSAENETDOWN)) ThrowNetworkDown(host);
  if (socketFailed) {
    ThrowMSIError(SocketError(code), u"Unexpected error from socket().  (wserr 0x%x)", code);
  }
  ThrowMSIError(SocketError(code), u"Unexpected error from bind(\"%s\").  (wserr 0x%x)", host, code);
}

std::u16string ResolveHostAddress(std::u16string_view host, int family) {
  if (family != kAddressFamilyAny && family != kAddressFamilyIPv4 && family != kAddressFamilyIPv6) {
    ThrowMSIError(win32::E_INVALIDARG, u"Unexpected address family 0x%x for: %s", family, host);
  }
  platform::LookupHints hints;
  hints.family = family;
  AddressList addresses;
  GetAddrInfo(host, &hints, addresses);
  if (addresses.empty()) ThrowLookupFailure(static_cast<int>(win32::WSANO_DATA), host);
  const platform::ResolvedAddress& first = addresses.front();
  // The answer is checked as well as the request, because with kAddressFamilyAny the resolver
  // chooses the family.
  if (first.family != kAddressFamilyIPv4 && first.family != kAddressFamilyIPv6) {
    ThrowMSIError(win32::E_INVALIDARG, u"Unexpected address family 0x%x for: %s", first.family, host);
  }
  std::string text;
  if (const int code = platform::addressText(first, text); code != 0) {
    ThrowMSIError(SocketError(code),
                  u"Failed to convert address returned for \"%s\" to a string.  (wserr 0x%x)", host,
                  code);
  }
  return WIDE_CHAR_PAL::fromUtf8(text);
}

std::u16string FormatHostPort(std::u16string_view host, std::uint16_t port,
                              std::uint16_t defaultPort) {
  std::u16string text(host);
  // Brackets keep the address's colons apart from the one before the port: "::1" with port 8080
  // gives "[::1]:8080". A port of 0 or equal to the default is left out.
  if (GetHostType(host) == HostIPv6 && !host.starts_with(u'[')) text = u"[" + text + u"]";
  if (port != 0 && port != defaultPort) text += u":" + WIDE_CHAR_PAL::fromUtf8(std::to_string(port));
  return text;
}

void ParseHostAndPort(std::u16string_view text, std::u16string& host, bool hostRequired,
                      std::uint16_t& port, bool portRequired, unsigned rejectFlags) {
  // Both results are reset first and filled only at the end, so a throw leaves an empty host and
  // port 0. For the same reason the text must not be a view of the host string.
  host.clear();
  port = 0;
  std::u16string_view hostPart = text;
  std::optional<std::u16string_view> portPart;
  const auto colon = text.rfind(u':');
  // A closing bracket at the end means that the last colon belongs to the address: "[::1]" has no
  // port, "[::1]:80" has port 80. An IPv6 host needs its brackets even without a port, since
  // "fe80::1" would be cut into "fe80:" and "1".
  if (!text.ends_with(u']') && colon != std::u16string_view::npos) {
    hostPart = text.substr(0, colon);
    portPart = text.substr(colon + 1);
  }
  std::u16string checkedHost;
  if (!hostPart.empty()) {
    checkedHost = CheckedHost(hostPart, rejectFlags);
  } else if (hostRequired) {
    ThrowMSIError(win32::E_INVALIDARG, u"Missing host name or IP address: %s", text);
  }
  std::uint16_t checkedPort = 0;
  // The optional tells a missing colon from an empty port: "a" passes when no port is required,
  // but "a:" always throws in ParsePort.
  if (portPart) {
    checkedPort = ParsePort(*portPart);
  } else if (portRequired) {
    ThrowMSIError(win32::E_INVALIDARG, u"Port number is missing: %s", text);
  }
  host = checkedHost;
  port = checkedPort;
}

std::u16string GetUNCServerName(std::u16string_view path, bool optional) {
  if (IsUnc(path) && path.size() > 2) {
    const std::u16string_view rest = path.substr(2);
    const auto end = std::find_if(rest.begin(), rest.end(), IsPathSeparator);
    // Without a further separator the whole rest is the server: "\\srv\share" and "\\srv" both
    // give "srv".
    return std::u16string(rest.begin(), end);
  }
  if (optional) return {};
  ThrowMSIError(win32::E_INVALIDARG, u"Not a valid UNC path: %s", path);
}

bool IsUNCSharePath(std::u16string_view path) {
  // One trailing separator is dropped first so that it does not count as the start of a share:
  // "\\srv\" is no share path, "\\srv\share\" is one.
  if (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  if (!IsUnc(path)) return false;
  const std::u16string_view rest = path.substr(2);
  return std::find_if(rest.begin(), rest.end(), IsPathSeparator) != rest.end();
}

void ProbeHttpServer(std::u16string_view host, std::uint16_t port, bool secure) {
  const auto result = platform::probeHttpServer(WIDE_CHAR_PAL::toUtf8(host), port, secure, kProbeUserAgent);
  // A default port of 0 makes any nonzero port appear in the error text, even a usual one such as
  // 80.
  const std::u16string server = FormatHostPort(host, port, 0);
  switch (result.failedStage) {
    case platform::HttpProbeResult::Stage::kNone:
      return;
    case platform::HttpProbeResult::Stage::kRequest:
      ThrowMSIError(SocketError(result.code), u"Unable to probe HTTP server: %s  (HttpOpenRequest)",
                    server);
    case platform::HttpProbeResult::Stage::kSend:
      break;
  }
  ThrowMSIError(SocketError(result.code),
                u"No response or error when probing HTTP server: %s  (HttpSendRequest)", server);
}

// Gives back the previous resolver so that the caller can restore it later; passing an empty
// function returns lookups to the platform.
AddressResolver SetAddressResolver(AddressResolver resolver) {
  return std::exchange(Resolver(), std::move(resolver));
}

RetrySleeper SetRetrySleeper(RetrySleeper sleeper) {
  return std::exchange(Sleeper(), std::move(sleeper));
}

}  // namespace msiu
