#include "nph_korvex/process/search_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

class Refused : public SearchThread {
 public:
  bool started() const override { return false; }
  void join() override { ADD_FAILURE() << "a refused thread was joined"; }
};

// Starts the pool's threads as a search does, except that the starts named
// in refusals (counted from 0 over the pool's life) are refused.
struct CountingStarter {
  std::vector<int> refusals;
  std::vector<int> processors;
  int starts = 0;

  SearchThreadPool::ThreadStarter starter() {
    return [this](std::function<void()> loop, int processor) -> std::unique_ptr<SearchThread> {
      const int start = starts++;
      processors.push_back(processor);
      for (const int refused : refusals) {
        if (refused == start) return std::make_unique<Refused>();
      }
      return startKxThread(std::move(loop), processor);
    };
  }
};

// One database step over the pool: every thread takes entries from the
// shared counter and counts each, and notes the system thread it ran on.
class PoolHooks : public DatabaseThreadHooks {
 public:
  PoolHooks(SearchThreadPool& pool, int entries, int processor = -1)
      : hits(static_cast<std::size_t>(entries)), m_pool(pool), m_processor(processor) {}

  std::unique_ptr<SearchThread> startThread(int index, int processor,
                                            ThreadEndSignal& ended) override {
    running.fetch_add(1);
    auto thread = m_pool.run(
        index, processor,
        [this] {
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            threadIds.insert(std::this_thread::get_id());
          }
          std::int32_t entry = 0;
          while (takeNextEntry(&m_counter, static_cast<std::int32_t>(hits.size()) - 1, entry)) {
            hits[static_cast<std::size_t>(entry)].fetch_add(1);
          }
          running.fetch_sub(1);
        },
        &ended);
    if (!thread->started()) running.fetch_sub(1);
    return thread;
  }
  int processorFor(int) override { return m_processor; }
  void sleepMs(int) override {}
  void reportNotAllStarted(const std::string& text) override { reports.push_back(text); }
  void markNotStarted(int) override {}
  bool pollStep() override { return running.load() > 0; }

  bool everyEntryOnce() const {
    for (const auto& hit : hits) {
      if (hit.load() != 1) return false;
    }
    return true;
  }

  std::vector<std::atomic<int>> hits;
  std::atomic<int> running{0};
  std::vector<std::string> reports;
  std::set<std::thread::id> threadIds;

 private:
  SearchThreadPool& m_pool;
  int m_processor;
  std::mutex m_mutex;
  alignas(4) std::int32_t m_counter = -1;
};

// Rounds of 4, 2 and 4 threads (chunks, or databases of other settings)
// run on the threads the first round started; a round that wants another
// processor has its threads started again, bound to it.
TEST(SearchThreadPoolTest, RoundsReuseTheThreadsTheFirstRoundStarted) {
  CountingStarter starter;
  SearchThreadPool pool(starter.starter());
  std::set<std::thread::id> seen;
  for (const int threads : {4, 2, 4}) {
    PoolHooks hooks(pool, 5000);
    EXPECT_EQ(runDatabaseThreads(hooks, {threads, 30, 50}), DatabaseThreadsOutcome::kSearched);
    EXPECT_TRUE(hooks.everyEntryOnce()) << threads;
    EXPECT_TRUE(hooks.reports.empty());
    seen.insert(hooks.threadIds.begin(), hooks.threadIds.end());
  }
  EXPECT_EQ(starter.starts, 4);
  EXPECT_EQ(seen.size(), 4U);
  EXPECT_EQ(pool.threadsAlive(), 4);

  PoolHooks bound(pool, 100, 3);
  EXPECT_EQ(runDatabaseThreads(bound, {2, 30, 50}), DatabaseThreadsOutcome::kSearched);
  EXPECT_EQ(starter.processors, (std::vector<int>{-1, -1, -1, -1, 3, 3}));
  pool.end();
  EXPECT_EQ(pool.threadsAlive(), 0);
}

// A thread the system refuses is refused for its round only: the round is
// searched whole by the threads that did start and says how many did, and
// the next round asks for the missing thread again. No thread at all fails
// the round.
TEST(SearchThreadPoolTest, ARefusedThreadIsReportedForItsRoundAndAskedForAgain) {
  using enum DatabaseThreadsOutcome;
  // refusals: the starts refused, counted over the pool's life (4 a round).
  const struct {
    const char* what;
    std::vector<int> refusals;
    std::vector<std::vector<std::string>> reports;
    std::vector<DatabaseThreadsOutcome> outcomes;
    int aliveAtTheEnd;
  } cases[] = {
      // clang-format off
      {"none refused",           {},           {{}, {}},           {kSearched, kSearched},        4},
      {"one in the first round", {2},          {{"3/4"}, {}},      {kSearched, kSearched},        4},
      {"the same slot twice",    {2, 4},       {{"3/4"}, {"3/4"}}, {kSearched, kSearched},        3},
      {"all of the first round", {0, 1, 2, 3}, {{"0/4"}, {}},      {kNoThreadStarted, kSearched}, 4},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingStarter starter;
    starter.refusals = c.refusals;
    SearchThreadPool pool(starter.starter());
    for (std::size_t round = 0; round < c.reports.size(); ++round) {
      PoolHooks hooks(pool, 3000);
      EXPECT_EQ(runDatabaseThreads(hooks, {4, 3, 1}), c.outcomes[round]) << round;
      EXPECT_EQ(hooks.reports, c.reports[round]) << round;
      if (c.outcomes[round] == kSearched) {
        EXPECT_TRUE(hooks.everyEntryOnce()) << round;
      }
    }
    EXPECT_EQ(pool.threadsAlive(), c.aliveAtTheEnd);
  }
}

// A kill while every thread is busy: the pool's end waits for the bodies,
// which stop on the request by themselves, and the pool starts afresh when
// used again.
TEST(SearchThreadPoolTest, EndingWhileBusyWaitsForTheBodiesToStop) {
  SearchThreadPool pool;
  std::atomic<bool> kill{false};
  std::atomic<int> busy{0};
  std::atomic<int> stopped{0};
  std::vector<std::unique_ptr<SearchThread>> handles;
  for (int i = 0; i < 4; ++i) {
    handles.push_back(pool.run(
        i, -1,
        [&] {
          busy.fetch_add(1);
          while (!kill.load()) std::this_thread::yield();
          stopped.fetch_add(1);
        },
        nullptr));
    ASSERT_TRUE(handles.back()->started());
  }
  while (busy.load() < 4) std::this_thread::yield();
  std::thread killer([&kill] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill.store(true);
  });
  pool.end();
  killer.join();
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(pool.threadsAlive(), 0);
  for (auto& handle : handles) handle->join();

  PoolHooks again(pool, 1000);
  EXPECT_EQ(runDatabaseThreads(again, {3, 30, 50}), DatabaseThreadsOutcome::kSearched);
  EXPECT_TRUE(again.everyEntryOnce());
  EXPECT_EQ(pool.threadsAlive(), 3);
}

// Shares between rounds run on the threads the search started, each once,
// with work(0) on the caller; a slot whose thread is refused has its share
// run on the caller; a share's exception reaches the caller after every
// share has ended.
TEST(SearchThreadPoolTest, SharesBetweenRoundsRunOnTheSearchsThreadsOrTheCaller) {
  const struct {
    const char* what;
    std::size_t shares;
    std::vector<int> refusals;
    int startsAfterTheRound;
  } cases[] = {
      {"on the round's threads", 4, {}, 4},
      {"more shares than threads", 6, {}, 6},
      {"the sixth slot's thread refused", 6, {5}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingStarter starter;
    starter.refusals = c.refusals;
    SearchThreadPool pool(starter.starter());
    PoolHooks round(pool, 1000);
    ASSERT_EQ(runDatabaseThreads(round, {4, 30, 50}), DatabaseThreadsOutcome::kSearched);
    std::vector<std::atomic<int>> runs(c.shares);
    std::vector<std::thread::id> ranOn(c.shares);
    pool.runShares(c.shares, [&](std::size_t w) {
      runs[w].fetch_add(1);
      ranOn[w] = std::this_thread::get_id();
    });
    for (std::size_t w = 0; w < c.shares; ++w) EXPECT_EQ(runs[w].load(), 1) << w;
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    for (std::size_t w = 1; w < std::min<std::size_t>(c.shares, 4); ++w) {
      EXPECT_TRUE(round.threadIds.contains(ranOn[w])) << w;
    }
    EXPECT_EQ(starter.starts, c.startsAfterTheRound);
    if (!c.refusals.empty()) {
      EXPECT_EQ(ranOn[5], std::this_thread::get_id());
    }
  }

  SearchThreadPool pool;
  std::atomic<int> ended{0};
  EXPECT_THROW(pool.runShares(3,
                              [&](std::size_t w) {
                                ended.fetch_add(1);
                                if (w == 2) throw std::runtime_error("share");
                              }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace korvex
