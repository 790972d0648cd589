#include "nph_korvex/driver/work_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace korvex {
namespace {

// wait returns only once the body has ended, and a second start runs
// nothing: what the body made is there for whoever waited.
TEST(WorkAhead, WaitFollowsTheOnlyBodyStarted) {
  WorkAhead ahead;
  std::latch released(1);
  std::atomic<int> runs{0};
  bool made = false;
  ahead.start([&] {
    released.wait();
    made = true;
    ++runs;
  });
  ahead.start([&] { ++runs; });
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released.count_down();
  });
  ahead.wait();
  EXPECT_TRUE(made);
  ahead.wait();
  releaser.join();
  EXPECT_EQ(runs.load(), 1);
}

// An ending on the body's own thread (out of memory there) waits for
// itself: the thread is left to the exit rather than joined into a
// deadlock, and a wait elsewhere then returns.
TEST(WorkAhead, AWaitOnItsOwnThreadLeavesItToTheExit) {
  WorkAhead ahead;
  std::atomic<bool> returned{false};
  ahead.start([&] {
    ahead.wait();
    returned = true;
  });
  while (!returned.load()) std::this_thread::yield();
  ahead.wait();
  SUCCEED();
}

}  // namespace
}  // namespace korvex
