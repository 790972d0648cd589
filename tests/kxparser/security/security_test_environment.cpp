// Requests of these tests go to servers on 127.0.0.1 only: whatever proxy the
// machine's environment names, loopback addresses bypass it.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NoProxyForLoopback : public testing::Environment {
 public:
  void SetUp() override { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};

[[maybe_unused]] testing::Environment* const kNoProxyForLoopback =
    testing::AddGlobalTestEnvironment(new NoProxyForLoopback);

}  // namespace
