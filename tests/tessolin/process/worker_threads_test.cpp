/*
 * Checks that work split over several threads ends as if one thread had done it: items handled
 * once, results in order, and an exception brought back to the caller. Worker counts such as 1, 3
 * and 8 cover a lone worker, uneven shares and more workers than items. Counters that workers
 * write are atomic, and the tests read them as soon as the helper returns, which relies on the
 * workers having ended by then.
 */
#include "tessolin/process/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessolin {
namespace {

// Every worker runs once, whatever the count, and the shares cover the
// items once, in order.
TEST(WorkerThreadsTest, EveryWorkerRunsOnceOverItsOwnShare) {
  for (const std::size_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    // 1001 divides evenly by neither 3 nor 8, so some shares must be longer than others.
    const std::size_t items = 1001;
    // Shares shouldn't overlap, but if they did, two threads would raise the same counter; atomics
    // keep that a wrong count rather than a data race.
    std::vector<std::atomic<int>> visits(items);
    std::atomic<std::size_t> calls{0};
    runWorkers(workers, [&](std::size_t w) {
      ++calls;
      // A share ends where the next one starts, so worker w + 1 is asked for as well, up to the
      // worker count itself, which must give the number of items.
      for (std::size_t i = shareStart(items, workers, w); i < shareStart(items, workers, w + 1);
           ++i) {
        ++visits[i];
      }
    });
    EXPECT_EQ(calls, workers);
    EXPECT_EQ(shareStart(items, workers, workers), items);
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](const auto& v) { return v == 1; }));
  }
}

TEST(WorkerThreadsTest, AWorkersExceptionReachesTheCallerAfterTheOthersEnd) {
  std::atomic<int> finished{0};
  EXPECT_THROW(runWorkers(4,
                          [&](std::size_t w) {
                            if (w == 2) throw std::runtime_error("worker");
                            ++finished;
                          }),
               std::runtime_error);
  // Workers 0, 1 and 3 finish. The count is read without waiting, so runWorkers must hold the
  // exception back until they have.
  EXPECT_EQ(finished, 3);
}

// Every position once, in order, however the positions fall into shares:
// none, fewer positions than workers, odd counts that split unevenly, and
// shares kept above a minimum.
TEST(WorkerThreadsTest, RecordsBuiltInSharesAreThoseBuiltInTurn) {
  for (const std::size_t workers : {1u, 2u, 3u, 8u}) {
    for (const int count : {0, 1, 5, 7, 33, 101}) {
      // A minimum of 32 leaves 33 positions too few for two full shares, however many workers
      // there are.
      for (const std::size_t minShare : {1u, 4u, 32u}) {
        SCOPED_TRACE(testing::Message() << count << " positions, " << workers << " workers, "
                                        << minShare << " at least per share");
        std::vector<std::atomic<int>> built(static_cast<std::size_t>(count));
        const std::vector<int> records = buildInShares<int>(count, minShare, workers, [&](int p) {
          ++built[static_cast<std::size_t>(p)];
          // Even position 0 gives a non-zero record, 1, so a record left at its default value
          // can't pass for a built one.
          return 3 * p + 1;
        });
        ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
        for (int p = 0; p < count; ++p) {
          EXPECT_EQ(records[static_cast<std::size_t>(p)], 3 * p + 1);
          EXPECT_EQ(built[static_cast<std::size_t>(p)], 1) << "position " << p;
        }
      }
    }
  }
}

TEST(WorkerThreadsTest, SortingOnWorkersSortsAsStdSort) {
  // The fixed seed gives the same items on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (const std::size_t size : {0u, 1u, 4095u, 50000u}) {
    for (const std::size_t workers : {1u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << size << " items, " << workers << " workers");
      std::vector<std::uint64_t> items(size);
      for (std::uint64_t& item : items) item = random();
      std::vector<std::uint64_t> expected = items;
      std::sort(expected.begin(), expected.end());
      sortOnWorkers(items, workers);
      EXPECT_EQ(items, expected);
    }
  }
}

// Lists of unlike lengths (none, fewer items than workers, many) are
// emptied whole by one call, each item destroyed once.
TEST(WorkerThreadsTest, DestroyingOnWorkersDestroysEveryItemOfEveryListOnce) {
  struct Counted {
    explicit Counted(std::atomic<int>& count) : destroyed(&count) {}
    // Moving takes the pointer along, so the emptied objects left behind when a vector grows
    // aren't counted as destroyed items.
    Counted(Counted&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
      if (destroyed != nullptr) ++*destroyed;
    }
    std::atomic<int>* destroyed;
  };
  for (const std::size_t workers : {1u, 3u, 8u}) {
    for (const std::size_t many : {0u, 5u, 1000u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << many << " items");
      std::atomic<int> destroyed{0};
      std::vector<Counted> first;
      std::vector<Counted> second;
      for (std::size_t i = 0; i < many; ++i) first.emplace_back(destroyed);
      for (std::size_t i = 0; i < many / 3; ++i) second.emplace_back(destroyed);
      destroyOnWorkers(workers, 4, first, second);
      EXPECT_TRUE(first.empty());
      EXPECT_TRUE(second.empty());
      // For 1000 items this is 1000 + 333 = 1333. Both vectors are still in scope, so the count
      // comes from the call and not from their own destructors.
      EXPECT_EQ(destroyed.load(), static_cast<int>(many + many / 3));
    }
  }
}

}  // namespace
}  // namespace tessolin
