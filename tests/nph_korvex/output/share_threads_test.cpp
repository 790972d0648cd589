// Records built in shares on the kept threads are the ones built one after
// another, and the kept threads run every share of every run.
#include "nph_korvex/output/share_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace korvex::test {
namespace {

// Every position once, in order, however the positions fall into shares:
// none, fewer positions than threads, odd counts that split unevenly, and
// shares kept above a minimum.
TEST(ShareThreads, RecordsBuiltInSharesAreThoseBuiltInTurn) {
  for (const int threadCount : {1, 2, 3, 8}) {
    ShareThreads threads(threadCount);
    for (const int count : {0, 1, 5, 7, 33, 101}) {
      for (const std::size_t minShare : {1, 4, 32}) {
        std::vector<std::atomic<int>> built(static_cast<std::size_t>(count));
        const std::vector<int> records =
            buildInShares<int>(count, minShare, threads, [&](int p) {
              built[static_cast<std::size_t>(p)].fetch_add(1);
              return 3 * p + 1;
            });
        ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
        for (int p = 0; p < count; ++p) {
          const auto i = static_cast<std::size_t>(p);
          EXPECT_EQ(records[i], 3 * p + 1) << count << " positions, " << threadCount << " threads";
          EXPECT_EQ(built[i].load(), 1) << count << " positions, position " << p;
        }
      }
    }
    EXPECT_LE(threads.threadsStarted(), static_cast<std::size_t>(threadCount - 1));
  }
}

// Runs asking for more shares than the last (threads started then), fewer
// (threads left waiting) or more than there are threads; a share's
// failure reaches the caller after the other shares ran, and the next run
// works.
TEST(ShareThreads, KeptThreadsRunEveryShareOfEveryRun) {
  ShareThreads threads(4);
  for (const std::size_t workers : {1, 3, 2, 4, 9, 1, 4, 4}) {
    std::vector<std::atomic<int>> ran(workers);
    threads.run(workers, [&](std::size_t w) { ran[w].fetch_add(1); });
    for (std::size_t w = 0; w < workers; ++w) {
      EXPECT_EQ(ran[w].load(), 1) << workers << " shares, share " << w;
    }
    EXPECT_LE(threads.threadsStarted(), 3U);
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(threads.run(4,
                           [&](std::size_t w) {
                             ran.fetch_add(1);
                             if (w == 2) throw std::runtime_error("share");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 4);
  ran = 0;
  threads.run(4, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace korvex::test
