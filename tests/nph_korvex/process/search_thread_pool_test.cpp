#include "nph_korvex/process/search_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessolin/process/worker_threads.h"

namespace korvex {
namespace {

using tessolin::LentWorker;
using tessolin::runWorkers;
using tessolin::WorkerThreadLoan;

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

// Threads started ahead of the first round, bound as it will want them:
// the steps before it borrow them, and the round takes them as if it had
// started them. A start refused ahead is not reported: the round asks for
// it again, and only the round's own refusals are reported.
TEST(SearchThreadPoolTest, ThreadsStartedAheadServeTheStepsAndTheFirstRound) {
  CountingStarter starter;
  starter.refusals = {1};
  SearchThreadPool pool(starter.starter());
  pool.startAhead(4, [](int) { return 3; });
  EXPECT_EQ(starter.starts, 4);
  EXPECT_EQ(pool.threadsAlive(), 3);

  std::mutex mutex;
  std::set<std::thread::id> lentTo;
  {
    const WorkerThreadLoan loan(pool);
    runWorkers(4, [&](std::size_t w) {
      if (w == 0) return;
      const std::lock_guard<std::mutex> lock(mutex);
      lentTo.insert(std::this_thread::get_id());
    });
  }
  EXPECT_EQ(starter.starts, 4);

  PoolHooks round(pool, 3000, 3);
  EXPECT_EQ(runDatabaseThreads(round, {4, 30, 50}), DatabaseThreadsOutcome::kSearched);
  EXPECT_TRUE(round.everyEntryOnce());
  EXPECT_TRUE(round.reports.empty());
  EXPECT_EQ(starter.processors, (std::vector<int>{3, 3, 3, 3, 3}));
  EXPECT_EQ(round.threadIds.size(), 4U);
  EXPECT_EQ(lentTo.size(), 3U);
  for (const std::thread::id id : lentTo) EXPECT_TRUE(round.threadIds.contains(id));
  EXPECT_EQ(pool.threadsAlive(), 4);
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

// Between rounds, the workers of a step borrow the idle threads under a
// loan: every worker runs once whatever the count (more workers than
// threads, a worker asking for workers of its own), on the idle threads of
// the pool as far as they go, nothing is started for them by the pool, a worker's exception
// reaches the caller, and the next round finds its threads as it left them.
// Without a loan, and once the pool has ended, nothing is borrowed.
TEST(SearchThreadPoolTest, StepsBetweenRoundsBorrowTheIdleThreads) {
  CountingStarter starter;
  SearchThreadPool pool(starter.starter());
  PoolHooks first(pool, 2000);
  ASSERT_EQ(runDatabaseThreads(first, {3, 30, 50}), DatabaseThreadsOutcome::kSearched);
  ASSERT_EQ(first.threadIds.size(), 3U);

  const auto countOnPool = [&first](std::size_t workers) {
    std::vector<std::atomic<int>> runs(workers + 2);
    std::atomic<int> onPool{0};
    runWorkers(workers, [&](std::size_t w) {
      ++runs[w];
      if (first.threadIds.contains(std::this_thread::get_id())) ++onPool;
      if (w == 1) runWorkers(2, [&](std::size_t inner) { ++runs[workers + inner]; });
    });
    for (const auto& run : runs) EXPECT_EQ(run.load(), 1);
    return onPool.load();
  };
  EXPECT_EQ(countOnPool(8), 0);
  {
    const WorkerThreadLoan loan(pool);
    EXPECT_EQ(countOnPool(8), 3);
    EXPECT_EQ(countOnPool(2), 1);
    EXPECT_THROW(runWorkers(4,
                            [](std::size_t w) {
                              if (w == 3) throw std::runtime_error("lent worker");
                            }),
                 std::runtime_error);
    EXPECT_EQ(starter.starts, 3);

    PoolHooks next(pool, 2000);
    EXPECT_EQ(runDatabaseThreads(next, {3, 30, 50}), DatabaseThreadsOutcome::kSearched);
    EXPECT_TRUE(next.everyEntryOnce());
    EXPECT_EQ(next.threadIds, first.threadIds);

    pool.end();
    EXPECT_EQ(countOnPool(4), 0);
  }
  EXPECT_EQ(starter.starts, 3);
}

// Asked to end from a lent body (the search's last step, beside the
// results file's sync): that body runs to its end, the threads end by
// themselves, nothing more is lent, and a round that comes after all
// searches every entry on threads started anew rather than handing its
// bodies to threads that have ended.
TEST(SearchThreadPoolTest, ThreadsAskedToEndAreNotLentNorGivenARoundAgain) {
  CountingStarter starter;
  SearchThreadPool pool(starter.starter());
  PoolHooks first(pool, 2000);
  ASSERT_EQ(runDatabaseThreads(first, {3, 30, 50}), DatabaseThreadsOutcome::kSearched);
  {
    const WorkerThreadLoan loan(pool);
    std::atomic<int> ran{0};
    runWorkers(2, [&](std::size_t w) {
      if (w == 1) pool.askToEnd();
      ++ran;
    });
    EXPECT_EQ(ran.load(), 2);
    std::atomic<int> onPool{0};
    runWorkers(4, [&](std::size_t) {
      if (first.threadIds.contains(std::this_thread::get_id())) ++onPool;
    });
    EXPECT_EQ(onPool.load(), 0);
  }
  EXPECT_EQ(starter.starts, 3);
  PoolHooks after(pool, 2000);
  EXPECT_EQ(runDatabaseThreads(after, {3, 30, 50}), DatabaseThreadsOutcome::kSearched);
  EXPECT_TRUE(after.everyEntryOnce());
  EXPECT_EQ(starter.starts, 6);
  pool.end();
  EXPECT_EQ(pool.threadsAlive(), 0);
}

// A borrower may come to wait for its lent body only after the pool has
// ended and gone: the pool's end ran the body to its end, and the wait
// needs nothing of the pool.
TEST(SearchThreadPoolTest, ALentBodyCanBeWaitedForAfterThePoolHasGone) {
  auto pool = std::make_unique<SearchThreadPool>();
  PoolHooks round(*pool, 100);
  ASSERT_EQ(runDatabaseThreads(round, {2, 30, 50}), DatabaseThreadsOutcome::kSearched);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  const auto held = [&] {
    while (!release.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ++ran;
  };
  // Two threads for three bodies: the third is left as it was.
  std::vector<std::function<void()>> bodies{held, held, [] {}};
  std::vector<std::unique_ptr<LentWorker>> lent;
  ASSERT_EQ(pool->lend(bodies, lent), 2u);
  ASSERT_EQ(lent.size(), 2u);
  EXPECT_TRUE(static_cast<bool>(bodies[2]));
  // Both threads hold a body: nothing more is lent.
  std::vector<std::unique_ptr<LentWorker>> none;
  EXPECT_EQ(pool->lend(std::span(bodies).subspan(2), none), 0u);
  EXPECT_TRUE(none.empty());
  release = true;
  pool.reset();
  EXPECT_EQ(ran.load(), 2);
  lent[0]->join();
  lent.clear();
}

// A body that runs beside its caller (a parsing thread beside the reader)
// takes an idle thread of the lent pool while there is one, and a thread
// of its own once every pool thread holds a body or no pool is lent; its
// worker's join waits for the body, and the pool starts nothing for it.
TEST(SearchThreadPoolTest, BodiesBesideTheCallerTakeIdleThreadsElseThreadsOfTheirOwn) {
  CountingStarter starter;
  SearchThreadPool pool(starter.starter());
  PoolHooks round(pool, 100);
  ASSERT_EQ(runDatabaseThreads(round, {2, 30, 50}), DatabaseThreadsOutcome::kSearched);
  ASSERT_EQ(round.threadIds.size(), 2u);

  // Bodies that hold their thread until all have started, so that none
  // frees a thread for the next; counts those that ran on the pool.
  const auto onPool = [&round](int bodies) {
    std::latch allStarted(bodies);
    std::atomic<int> pooled{0};
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<LentWorker>> workers;
    for (int b = 0; b < bodies; ++b) {
      workers.push_back(tessolin::startWorker([&] {
        if (round.threadIds.contains(std::this_thread::get_id())) ++pooled;
        allStarted.arrive_and_wait();
        ++ran;
      }));
    }
    for (const auto& worker : workers) worker->join();
    EXPECT_EQ(ran.load(), bodies);
    return pooled.load();
  };
  EXPECT_EQ(onPool(3), 0);
  {
    const WorkerThreadLoan loan(pool);
    EXPECT_EQ(onPool(3), 2);
    EXPECT_EQ(onPool(1), 1);
  }
  EXPECT_EQ(starter.starts, 2);
  EXPECT_EQ(pool.threadsAlive(), 2);
}

}  // namespace
}  // namespace korvex
