/*
 * Starts threads with a requested stack size, then joins or releases them. The thread function
 * reports what it saw through a Probe and returns a fixed exit code. Joining and releasing both
 * clear the running flag, and a join after either gives EINVAL.
 */
#include "platform/native_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

namespace korvex::platform {
namespace {

// Filled in by the started thread; the tests read it only after joining, so it needs no lock.
struct Probe {
  std::size_t stackSize = 0;
  std::uint32_t threadId = 0;
};

unsigned recordStack(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  probe->stackSize = currentThreadStackSize();
  probe->threadId = currentThreadId();
  return 42;
}

TEST(NativeThread, RunsWithTheStackAskedForAndHandsBackItsExitCode) {
  constexpr long long kStack = 0x20000;
  Probe probe;
  NativeThread thread;
  ASSERT_EQ(startThread(thread, kStack, &recordStack, &probe), 0);
  EXPECT_TRUE(thread.running);
  unsigned exitCode = 0;
  ASSERT_EQ(joinThread(thread, exitCode), 0);
  EXPECT_FALSE(thread.running);
  EXPECT_EQ(exitCode, 42u);
  // The system may round up to whole pages.
  EXPECT_GE(probe.stackSize, static_cast<std::size_t>(kStack));
  // The upper bound, 0x40000 or 256 KiB, catches a request that was ignored in favour of a much
  // larger default stack.
  EXPECT_LT(probe.stackSize, static_cast<std::size_t>(2 * kStack));
  EXPECT_NE(probe.threadId, 0u);
  EXPECT_NE(probe.threadId, currentThreadId());
  EXPECT_EQ(joinThread(thread, exitCode), EINVAL);
}

TEST(NativeThread, TinyStacksAreRaisedAndNegativeOnesRefused) {
  Probe probe;
  NativeThread thread;
  ASSERT_EQ(startThread(thread, 1, &recordStack, &probe), 0);
  unsigned exitCode = 0;
  ASSERT_EQ(joinThread(thread, exitCode), 0);
  EXPECT_GT(probe.stackSize, 1u);

  // A negative size and a null function are both refused with EINVAL, and no thread is left marked
  // as running.
  NativeThread refused;
  EXPECT_EQ(startThread(refused, -1, &recordStack, &probe), EINVAL);
  EXPECT_FALSE(refused.running);
  EXPECT_EQ(startThread(refused, 0, nullptr, &probe), EINVAL);
}

TEST(NativeThread, AReleasedThreadCannotBeJoined) {
  // Outlives the test: the released thread may still be writing.
  static Probe probe;
  NativeThread thread;
  ASSERT_EQ(startThread(thread, 0, &recordStack, &probe), 0);
  releaseThread(thread);
  EXPECT_FALSE(thread.running);
  unsigned exitCode = 0;
  EXPECT_EQ(joinThread(thread, exitCode), EINVAL);
  // Releasing a second time must do no harm.
  releaseThread(thread);
}

}  // namespace
}  // namespace korvex::platform
