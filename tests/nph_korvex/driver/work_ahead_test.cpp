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

// An ending on the body's own thread (out of memory there) runs the
// program's exit, whose wait on that thread returns at once rather than
// waiting for itself; a wait elsewhere still waits for the body's end.
TEST(WorkAhead, AWaitOnItsOwnThreadReturnsAtOnce) {
  WorkAhead ahead;
  std::atomic<bool> ownWaitReturned{false};
  bool finished = false;
  ahead.start([&] {
    ahead.wait();
    ownWaitReturned = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  while (!ownWaitReturned.load()) std::this_thread::yield();
  ahead.wait();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace korvex
