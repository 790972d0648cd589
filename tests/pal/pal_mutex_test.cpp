/*
 * Checks that the mutex can be taken again by its holder, excludes other threads and refuses
 * release by a thread that does not hold it.
 */
#include "pal/pal_mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

TEST(Mutex, OwnerMayTakeItAgain) {
  Mutex mutex;
  MutexLock outer(mutex);
  MutexLock inner(mutex);
  SUCCEED();
}

TEST(Mutex, ReleaseByAThreadThatDoesNotHoldItThrows) {
  Mutex mutex;
  MutexLock hold(mutex);
  std::thread([&] {
    try {
      mutex.unlock();
      ADD_FAILURE() << "no exception";
    } catch (const WindowsError& error) {
      EXPECT_EQ(error.error(), windowsErrorCode(EPERM));
    }
  }).join();
}

TEST(Mutex, LockSerialisesThreads) {
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        MutexLock hold(mutex);
        // The counter is deliberately not atomic: without mutual exclusion, lost increments could
        // leave it below 4 * 10000.
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
