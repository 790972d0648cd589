#include "nph_korvex/process/search_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvex {
namespace {

// Whichever comes first is the end; the other sees it.
TEST(SearchEnd, FirstOfFinishAndStopDecides) {
  {
    SearchEnd end;
    int marked = 0;
    EXPECT_TRUE(end.finish([&marked] { ++marked; }));
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(end.stop(288), SearchEndKind::kFinished);
    EXPECT_EQ(end.decided(), SearchEndKind::kFinished);
    EXPECT_EQ(end.stopMessage(), 0);
  }
  {
    SearchEnd end;
    EXPECT_EQ(end.decided(), SearchEndKind::kOpen);
    EXPECT_EQ(end.stop(426), SearchEndKind::kStopped);
    // A later stop keeps the first one's cause; the finish is refused and
    // marks nothing.
    EXPECT_EQ(end.stop(12), SearchEndKind::kStopped);
    int marked = 0;
    EXPECT_FALSE(end.finish([&marked] { ++marked; }));
    EXPECT_EQ(marked, 0);
    EXPECT_EQ(end.stopMessage(), 426);
  }
}

// A finish that must first settle something (move the results into place)
// decides only when that succeeded: a failure leaves the end open for its
// message's stop, and a stop that came first keeps settle from running.
TEST(SearchEnd, FinishAfterSettleDecidesOnlyWhenSettled) {
  const struct {
    bool stoppedFirst;
    bool settles;
    SearchEndKind outcome;
    int settled;
    int marked;
  } cases[] = {
      {false, true, SearchEndKind::kFinished, 1, 1},
      {false, false, SearchEndKind::kOpen, 1, 0},
      {true, true, SearchEndKind::kStopped, 0, 0},
  };
  for (const auto& c : cases) {
    SearchEnd end;
    if (c.stoppedFirst) end.stop(288);
    int settled = 0;
    int marked = 0;
    EXPECT_EQ(end.finishAfter(
                  [&] {
                    ++settled;
                    return c.settles;
                  },
                  [&marked] { ++marked; }),
              c.outcome);
    EXPECT_EQ(settled, c.settled);
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(end.decided(), c.outcome);
    if (c.outcome == SearchEndKind::kOpen) {
      EXPECT_EQ(end.stop(12), SearchEndKind::kStopped);
    }
  }
}

// A stop racing the finish sees either no finish at all or the finish's
// marking complete: never the decision without the marks.
TEST(SearchEnd, StopNeverSeesAFinishHalfMarked) {
  for (int round = 0; round < 200; ++round) {
    SearchEnd end;
    std::atomic<bool> marksDone{false};
    std::thread finisher([&] {
      end.finish([&] {
        std::this_thread::yield();
        marksDone.store(true);
      });
    });
    const SearchEndKind seen = end.stop(288);
    if (seen == SearchEndKind::kFinished) {
      EXPECT_TRUE(marksDone.load());
    }
    finisher.join();
    EXPECT_EQ(marksDone.load(), seen == SearchEndKind::kFinished);
  }
}

}  // namespace
}  // namespace korvex
