#include "tessolin/process/wake_signal.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tessolin {
namespace {

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(WakeSignalTest, EveryHandOverIsSeenByTheWaiters) {
  // Two consumers take turns on a counter that one producer raises: a
  // wake-up lost between a consumer's look and its sleep hangs the test.
  constexpr int kItems = 20000;
  WakeSignal changed;
  std::atomic<int> produced{0};
  std::atomic<int> consumed{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        int taken = 0;
        changed.waitUntil([&] {
          taken = consumed.load();
          while (taken < produced.load()) {
            if (consumed.compare_exchange_weak(taken, taken + 1)) return true;
          }
          return taken >= kItems;
        });
        if (taken >= kItems) return;
        changed.wakeAll();
      }
    });
  }
  for (int i = 0; i < kItems; ++i) {
    changed.waitUntil([&] { return produced.load() - consumed.load() < 4; });
    ++produced;
    changed.wakeAll();
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(consumed.load(), kItems);
}

// Takers of entries on one signal, the giver waiting for room on another:
// whether each entry wakes one taker or all, and whether waiters look
// before they sleep or sleep at once, no entry is left without a taker (a
// lost wake-up hangs the test).
TEST(WakeSignalTest, EveryEntryFindsATakerWhetherOneOrAllAreWoken) {
  constexpr int kItems = 20000;
  struct Case {
    const char* name;
    int looks;
    bool wakeOne;
  };
  const Case cases[] = {
      {"one woken, sleeping at once", 0, true},
      {"one woken, looking first", WakeSignal::kLooksBeforeSleep, true},
      {"all woken, sleeping at once", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeSignal entries(c.looks);
    WakeSignal room(c.looks);
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t) {
      takers.emplace_back([&] {
        for (;;) {
          bool took = false;
          entries.waitUntil([&] {
            int taken = consumed.load();
            while (taken < produced.load()) {
              if (consumed.compare_exchange_weak(taken, taken + 1)) return took = true;
            }
            return finished.load();
          });
          if (!took) return;
          room.wakeAll();
        }
      });
    }
    for (int i = 0; i < kItems; ++i) {
      room.waitUntil([&] { return produced.load() - consumed.load() < 4; });
      ++produced;
      if (c.wakeOne) {
        entries.wakeOne();
      } else {
        entries.wakeAll();
      }
    }
    room.waitUntil([&] { return consumed.load() == kItems; });
    finished = true;
    entries.wakeAll();
    for (std::thread& taker : takers) taker.join();
    EXPECT_EQ(consumed.load(), kItems);
  }
}

TEST(WakeSignalTest, AWaiterSleepsInsteadOfTakingTheProcessor) {
  WakeSignal changed;
  std::atomic<bool> ready{false};
  std::chrono::nanoseconds spent{};
  std::thread waiter([&] {
    const auto before = threadCpuTime();
    changed.waitUntil([&] { return ready.load(); });
    spent = threadCpuTime() - before;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ready = true;
  changed.wakeAll();
  waiter.join();
  // A thread that yields or looks again every few microseconds spends most
  // of the 300 ms on the processor.
  EXPECT_LT(spent, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace tessolin
