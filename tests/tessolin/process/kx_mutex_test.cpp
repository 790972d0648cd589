#include "tessolin/process/kx_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace tessolin {
namespace {

TEST(KxMutex, OwnerMayTakeItAgain) {
  kx_mutex_handle mutex = nullptr;
  kx_createMutex(mutex);
  ASSERT_NE(mutex, nullptr);
  kx_waitMutex(mutex);
  kx_waitMutex(mutex);
  kx_releaseMutex(mutex);
  std::atomic<bool> taken{false};
  // Still held once: another thread waits until the last release.
  std::thread other([&] {
    kx_mutexLock lock(mutex);
    taken = true;
  });
  kx_releaseMutex(mutex);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(kx_closeHandle(mutex));
  EXPECT_EQ(mutex, nullptr);
  EXPECT_FALSE(kx_closeHandle(mutex));
}

TEST(KxMutex, ReleaseByAThreadThatDoesNotHoldItIsFatal) {
  korvex::test::TempDir dir;
  const auto outcome = korvex::test::runInChild(dir.path(), [] {
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
    kx_releaseMutex(mutex);
  });
  // Message 509: (509 mod 255) + 1.
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.output.find(
                "Mutex error (ReleaseMutex) - error code: " + std::to_string(EPERM) + " [M00509]"),
            std::string::npos)
      << outcome.output;
}

}  // namespace
}  // namespace tessolin
