/*
 * Checks a mutex that knows its owning thread: the owner may lock it repeatedly, and other threads
 * get it only after as many unlocks. Helper threads play the part of the other owner.
 */
#include "platform/owned_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace korvex::platform {
namespace {

TEST(OwnedMutex, OwnerMayLockAgainAndOthersWaitForTheLastUnlock) {
  OwnedMutex mutex;
  ASSERT_TRUE(mutex.valid());
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.lock(), 0);

  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    EXPECT_EQ(mutex.lock(), 0);
    otherHasIt = true;
    EXPECT_EQ(mutex.unlock(), 0);
  });
  ASSERT_EQ(mutex.unlock(), 0);
  // Gives the other thread time to take the mutex wrongly; a correct one keeps it waiting however
  // long this lasts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherHasIt) << "one unlock of two must keep the mutex";
  ASSERT_EQ(mutex.unlock(), 0);
  other.join();
  EXPECT_TRUE(otherHasIt);
}

TEST(OwnedMutex, ReleaseByANonOwnerIsRefused) {
  OwnedMutex mutex;
  EXPECT_EQ(mutex.unlock(), EPERM);
  ASSERT_EQ(mutex.lock(), 0);
  std::thread([&] { EXPECT_EQ(mutex.unlock(), EPERM); }).join();
  EXPECT_EQ(mutex.unlock(), 0);
}

TEST(OwnedMutex, AMutexLeftByAnEndedThreadPassesToTheNext) {
  OwnedMutex mutex;
  // The thread ends while still holding the mutex. The next lock must return plain 0, neither
  // hanging nor reporting the lost owner.
  std::thread([&] { ASSERT_EQ(mutex.lock(), 0); }).join();
  EXPECT_EQ(mutex.lock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
}

}  // namespace
}  // namespace korvex::platform
