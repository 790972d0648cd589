/*
 * Checks a mutex that its owning thread may lock repeatedly and that becomes free after as many
 * unlocks. Second threads are used wherever ownership matters, because the owner's own lock would
 * succeed anyway. The guard is tested by leaving its scope through an exception.
 */
#include "kxparser/common/kx_parsermutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tessolin {
namespace {

TEST(KxParserMutex, OwnerTakesItTwiceAndAnotherThreadWaitsForBothUnlocks) {
  kx_parsermutex mutex;
  ASSERT_EQ(mutex.lock(), kx_parsermutex::kWaitSignalled);
  ASSERT_EQ(mutex.lock(), kx_parsermutex::kWaitSignalled);

  std::atomic<bool> started{false};
  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    // Set before the lock, so it shows that the thread runs, not that it is already waiting.
    started = true;
    mutex.lock();
    otherHasIt = true;
    EXPECT_TRUE(mutex.unlock());
  });
  while (!started) std::this_thread::yield();
  ASSERT_TRUE(mutex.unlock());
  // Gives the other thread time to take the mutex if the first unlock had wrongly freed it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherHasIt) << "one unlock of two must keep the mutex";
  ASSERT_TRUE(mutex.unlock());
  other.join();
  EXPECT_TRUE(otherHasIt);
}

TEST(KxParserMutex, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
  kx_parsermutex mutex;
  EXPECT_FALSE(mutex.unlock());
  mutex.lock();
  std::thread([&] { EXPECT_FALSE(mutex.unlock()); }).join();
  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock());
}

TEST(KxParserMutex, GuardReleasesWhenAnExceptionLeavesTheScope) {
  kx_parsermutex mutex;
  EXPECT_THROW(
      {
        kx_parsermutexGuard guard(mutex);
        throw std::runtime_error("fails while held");
      },
      std::runtime_error);
  // Needs another thread: this one could lock again even if the guard had kept the mutex.
  std::thread([&] {
    mutex.lock();
    EXPECT_TRUE(mutex.unlock());
  }).join();
}

}  // namespace
}  // namespace tessolin
