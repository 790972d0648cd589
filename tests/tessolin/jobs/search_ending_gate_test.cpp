#include "tessolin/jobs/search_ending_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessolin {
namespace {

// Long enough for the other thread to get past the gate if it could; a
// slow machine can only make the checks pass later, never fail wrongly.
constexpr auto kChance = std::chrono::milliseconds(50);

// An ending that looked while a job entry was half registered would miss
// it: closing waits for the making under way.
TEST(SearchEndingGate, ClosingWaitsForTheMakingUnderWay) {
  SearchEndingGate gate;
  std::atomic<bool> closed{false};
  std::thread ending;
  {
    const auto making = gate.enter();
    ending = std::thread([&] {
      const auto lock = gate.close();
      closed = true;
    });
    std::this_thread::sleep_for(kChance);
    EXPECT_FALSE(closed.load());
  }
  ending.join();
  EXPECT_TRUE(closed.load());
}

// What a search would make after the ending has looked waits for the end
// of the process (here, of the closing lock) instead of outliving it.
TEST(SearchEndingGate, AMakingAfterTheClosingWaits) {
  SearchEndingGate gate;
  std::atomic<bool> made{false};
  std::thread maker;
  {
    const auto closed = gate.close();
    maker = std::thread([&] {
      const auto making = gate.enter();
      made = true;
    });
    std::this_thread::sleep_for(kChance);
    EXPECT_FALSE(made.load());
  }
  maker.join();
  EXPECT_TRUE(made.load());
}

}  // namespace
}  // namespace tessolin
