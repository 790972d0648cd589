#include "tessolin/process/kx_mutex.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace {

// The errno value the next pthread_mutex_init of this program returns
// instead of making a mutex; 0 lets every call through.
std::atomic<int> g_failNextMutexInit{0};

}  // namespace

// Stands in for the system's call in this test program so that a failure to
// make a mutex can be provoked; every other call goes to the real one.
extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  using Init = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
  static const auto real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "pthread_mutex_init"));
  if (const int error = g_failNextMutexInit.exchange(0); error != 0) return error;
  return real(mutex, attributes);
}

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

TEST(KxMutex, CreationFailureReportsTheSystemsErrorCode) {
  korvex::test::TempDir dir;
  const auto outcome = korvex::test::runInChild(dir.path(), [] {
    g_failNextMutexInit = EBUSY;
    kx_mutex_handle mutex = nullptr;
    kx_createMutex(mutex);
  });
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.output.find("Mutex error (CreateMutex) - error code: " + std::to_string(EBUSY) +
                                " [M00509]"),
            std::string::npos)
      << outcome.output;
}

}  // namespace
}  // namespace tessolin
