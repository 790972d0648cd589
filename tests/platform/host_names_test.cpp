#include "platform/host_names.h"

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {

// Only dotted IPv4 addresses are looked up; nothing else reaches the resolver.
TEST(HostNamesTest, TextsThatAreNoIPv4AddressFindNoName) {
  for (const char* text : {"", "localhost", "::1", "1.2.3", "256.1.1.1", "127.0.0.1 ", "a.b.c.d"}) {
    EXPECT_FALSE(hostNameOfIPv4(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace korvex::platform
