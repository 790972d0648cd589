// Host names, addresses and ports as users type them in the installer's
// dialogs: what kind of host a text names, whether an address is usable,
// whether a name resolves and to what, whether an address belongs to this
// computer, host-and-port texts both ways, UNC path parts, and whether a web
// server answers. Wrong input throws MSIError with a text fit to show the
// user (E_INVALIDARG); resolver and socket failures carry their Windows
// socket codes ("wserr 0x%x") as HRESULTs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/name_lookup.h"

namespace msiu {

enum HostType { HostInvalid = 0, HostIPv4 = 1, HostIPv6 = 2, HostDnsName = 3 };

// Address reject flags: an address is usable when no flag given rejects it.
inline constexpr unsigned AddrRejectUnspecified = 1;  // 0.x.x.x, ::
inline constexpr unsigned AddrRejectLoopback = 2;     // 127.x.x.x, ::1
inline constexpr unsigned AddrRejectBroadcast = 4;    // 255.x.x.x
inline constexpr unsigned AddrRejectMulticast = 8;    // 224-239.x.x.x, ff..
inline constexpr unsigned AddrRejectIPv4InIPv6 = 0x10;  // ::ffff:a.b.c.d, ::a.b.c.d

inline constexpr int kAddressFamilyAny = korvex::platform::kFamilyAny;
inline constexpr int kAddressFamilyIPv4 = korvex::platform::kFamilyIPv4;
inline constexpr int kAddressFamilyIPv6 = korvex::platform::kFamilyIPv6;

using AddressList = std::vector<korvex::platform::ResolvedAddress>;

// The one process-wide network start-up, kept for its once-per-process
// shape: the operations below call Acquire first; this system has nothing
// to start.
class WinSockRuntime {
 public:
  static void Acquire();
};

// Resolves host (with hints: an address literal is looked up as such, an
// invalid host refused). A temporary failure is retried: three calls at
// most, each followed by a 500 ms sleep.
void GetAddrInfo(std::u16string_view host, const korvex::platform::LookupHints* hints,
                 AddressList& addresses);

HostType GetHostType(std::u16string_view host);
bool IsValidIPv4Address(std::u16string_view text, unsigned rejectFlags);
// The text may be in brackets.
bool IsValidIPv6Address(std::u16string_view text, unsigned rejectFlags);

bool HostExists(std::u16string_view host);
bool IsLocalAddress(std::u16string_view host);
// family: 0 any, 2 IPv4, 23 IPv6.
std::u16string ResolveHostAddress(std::u16string_view host, int family);

std::u16string FormatHostPort(std::u16string_view host, std::uint16_t port,
                              std::uint16_t defaultPort);
// "host", "host:port", "[ipv6]" or "[ipv6]:port"; an empty text is checked
// like any other (missing host, then missing port, else empty and 0).
void ParseHostAndPort(std::u16string_view text, std::u16string& host, bool hostRequired,
                      std::uint16_t& port, bool portRequired, unsigned rejectFlags);

std::u16string GetUNCServerName(std::u16string_view path, bool optional);
bool IsUNCSharePath(std::u16string_view path);

// A HEAD request for "/" (platform/http_probe.h); returns when the server
// answered with any status, throws otherwise.
void ProbeHttpServer(std::u16string_view host, std::uint16_t port, bool secure);

// Seams for tests: the resolver and the sleep between retries. Each setter
// gives back the one it replaces; an empty function restores the system's.
using AddressResolver = std::function<int(const std::string& host,
                                          const korvex::platform::LookupHints* hints,
                                          AddressList& addresses)>;
using RetrySleeper = std::function<void(std::chrono::milliseconds)>;
AddressResolver SetAddressResolver(AddressResolver resolver);
RetrySleeper SetRetrySleeper(RetrySleeper sleeper);

}  // namespace msiu
