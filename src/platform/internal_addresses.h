// Addresses a server must not reach on a remote user's behalf unless its
// administrator says so: loopback, link-local, private and unique-local
// networks, carrier-grade NAT, the unspecified, broadcast and multicast
// ranges (an IPv4 address mapped into IPv6 counts as that IPv4 address).
// A web request that names a URL for the engine to fetch could otherwise
// read what only local clients may (a web server's status page) or probe
// the ports of the lab's network.
//
// The guard is asked about the address each connection is about to be made
// to, after name resolution, so that neither a name that resolves to an
// internal address nor a redirect to one gets through. Its allowed hosts are
// looked up once, when it is made. Thread-safe once made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/name_lookup.h"

namespace korvex::platform {

// socketAddress: a sockaddr_in or sockaddr_in6 of length bytes. Any other
// family is internal (nothing but IP is fetched from).
bool isInternalAddress(const void* socketAddress, std::size_t length);

class InternalAddressGuard {
 public:
  // allowedHosts: names or address literals whose addresses are permitted
  // even when internal; a name that cannot be looked up permits nothing.
  explicit InternalAddressGuard(const std::vector<std::string>& allowedHosts);

  bool permits(const void* socketAddress, std::size_t length) const;

  // A stream socket of the family, type and protocol for a connection to
  // socketAddress when the guard permits it; -1 (errno EACCES) when not.
  int openSocket(int family, int type, int protocol, const void* socketAddress,
                 std::size_t length) const;

 private:
  std::vector<ResolvedAddress> m_allowed;
};

}  // namespace korvex::platform
