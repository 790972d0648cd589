/*
 * Checks which socket addresses count as internal, and a guard that refuses internal addresses
 * except those of the hosts it was given. Texts are first turned into socket addresses by a
 * helper, then passed as a pointer and a length, the form the socket calls use.
 */
#include "platform/internal_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace korvex::platform {
namespace {

struct Address {
  sockaddr_storage storage{};
  std::size_t length = 0;
};

// Tries IPv4 first, then IPv6. A text that is neither leaves length at 0, which the callers' table
// loop asserts against, so a mistyped case can't pass unnoticed.
Address ipAddress(const std::string& text) {
  Address address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    address.length = sizeof *v4;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    address.length = sizeof *v6;
  }
  return address;
}

TEST(InternalAddresses, LocalAndPrivateRangesAreInternal) {
  const struct {
    const char* address;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"193.62.193.80", false},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fd12:3456::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"2001:db8::1", false},
      {"ff02::1", true},
  };
  for (const auto& c : cases) {
    const Address address = ipAddress(c.address);
    ASSERT_NE(address.length, 0U) << c.address;
    EXPECT_EQ(isInternalAddress(&address.storage, address.length), c.internal) << c.address;
  }
  // No address at all counts as internal, so a caller that refuses internal addresses refuses this
  // too.
  EXPECT_TRUE(isInternalAddress(nullptr, 0));
}

// Only the listed hosts' addresses pass among the internal ones; public
// addresses always do.
TEST(InternalAddresses, GuardPermitsListedHostsOnly) {
  // Names under .invalid never resolve, so this also shows that an unresolvable host does not
  // spoil the rest of the list.
  const InternalAddressGuard guard({"127.0.0.2", "no-such-host.invalid"});
  for (const char* permitted : {"127.0.0.2", "8.8.8.8"}) {
    const Address address = ipAddress(permitted);
    EXPECT_TRUE(guard.permits(&address.storage, address.length)) << permitted;
  }
  for (const char* refused : {"127.0.0.1", "10.0.0.2", "::1"}) {
    const Address address = ipAddress(refused);
    EXPECT_FALSE(guard.permits(&address.storage, address.length)) << refused;
    EXPECT_EQ(guard.openSocket(AF_INET, SOCK_STREAM, 0, &address.storage, address.length), -1);
  }
}

}  // namespace
}  // namespace korvex::platform
