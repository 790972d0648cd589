#include "platform/memory_fault_catch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvex::platform {
namespace {

// Reads through a null pointer no compiler can see coming, as a library
// does with an allocation it did not check.
void readThroughNull() {
  int* volatile pointer = nullptr;
  static_cast<void>(*static_cast<volatile int*>(pointer));
}

TEST(MemoryFaultCatchTest, AFaultInTheWorkAbandonsItAndComesBackAsFalse) {
  bool reached = false;
  bool finished = false;
  auto faulting = [&] {
    reached = true;
    readThroughNull();
    finished = true;
  };
  int plainRuns = 0;
  auto plain = [&] { ++plainRuns; };
  // In turn, so that each call finds the guard as the last one left it.
  EXPECT_FALSE(runCatchingMemoryFaults(faulting));
  EXPECT_TRUE(reached);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(runCatchingMemoryFaults(plain));
  EXPECT_FALSE(runCatchingMemoryFaults(faulting));
  EXPECT_TRUE(runCatchingMemoryFaults(plain));
  EXPECT_EQ(plainRuns, 2);
}

TEST(MemoryFaultCatchDeathTest, FaultsOutsideTheGuardedWorkEndTheProcessAsBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto plain = [] {};
        runCatchingMemoryFaults(plain);
        readThroughNull();
      },
      "");
  // Another thread's fault while guarded work runs is not the work's.
  EXPECT_DEATH(
      {
        auto waitingOnAFaultingThread = [] { std::thread(readThroughNull).join(); };
        runCatchingMemoryFaults(waitingOnAFaultingThread);
      },
      "");
}

}  // namespace
}  // namespace korvex::platform
