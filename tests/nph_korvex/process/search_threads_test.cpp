#include "nph_korvex/process/search_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

class NeverStarted : public SearchThread {
 public:
  bool started() const override { return false; }
  void join() override { ADD_FAILURE() << "a thread that never started was joined"; }
};

// Threads that take entries from the shared counter and count each entry.
class EntryHooks : public DatabaseThreadHooks {
 public:
  EntryHooks(int entries, std::vector<int> failing = {})
      : hits(static_cast<std::size_t>(entries)), m_failing(std::move(failing)) {
    for (auto& hit : hits) hit.store(0);
  }

  std::unique_ptr<SearchThread> startThread(int index, int processor,
                                            ThreadEndSignal& ended) override {
    processors.push_back(processor);
    for (const int failing : m_failing) {
      if (failing == index) return std::make_unique<NeverStarted>();
    }
    running.fetch_add(1);
    return startKxThread(
        [this] {
          std::int32_t entry = 0;
          while (takeNextEntry(&counter, static_cast<std::int32_t>(hits.size()) - 1, entry)) {
            hits[static_cast<std::size_t>(entry)].fetch_add(1);
          }
          running.fetch_sub(1);
        },
        processor, &ended);
  }
  void sleepMs(int) override { ++sleeps; }
  void waitForThreads(ThreadEndSignal& ended, int milliseconds) override {
    ++waits;
    ended.waitFor(milliseconds);
  }
  void reportNotAllStarted(const std::string& text) override { reports.push_back(text); }
  void markNotStarted(int index) override { notStarted.push_back(index); }
  bool pollStep() override {
    ++polls;
    return running.load() > 0;
  }

  std::vector<std::atomic<int>> hits;
  alignas(4) std::int32_t counter = -1;
  std::atomic<int> running{0};
  std::vector<int> processors;
  std::vector<std::string> reports;
  std::vector<int> notStarted;
  int sleeps = 0;
  int waits = 0;
  int polls = 0;

 private:
  std::vector<int> m_failing;
};

TEST(SearchThreadsTest, EightThreadsSearchEveryEntryExactlyOnce) {
  EntryHooks hooks(20000);
  int started = 0;
  EXPECT_EQ(runDatabaseThreads(hooks, {8, 30, 50}, &started), DatabaseThreadsOutcome::kSearched);
  EXPECT_EQ(started, 8);
  EXPECT_TRUE(hooks.reports.empty());
  for (std::size_t i = 0; i < hooks.hits.size(); ++i) ASSERT_EQ(hooks.hits[i].load(), 1) << i;
  EXPECT_GE(hooks.polls, 1);
  EXPECT_EQ(hooks.running.load(), 0);
}

TEST(SearchThreadsTest, StartFailureReportsAndTheSearchCompletes) {
  EntryHooks hooks(1000, {2});
  EXPECT_EQ(runDatabaseThreads(hooks, {4, 30, 50}), DatabaseThreadsOutcome::kSearched);
  EXPECT_EQ(hooks.reports, std::vector<std::string>({"3/4"}));
  EXPECT_EQ(hooks.notStarted, std::vector<int>({2}));
  // 30 looks: 29 sleeps of the start check, then the poll loop's waits.
  EXPECT_EQ(hooks.sleeps, 29);
  EXPECT_GE(hooks.waits, 1);
  for (std::size_t i = 0; i < hooks.hits.size(); ++i) ASSERT_EQ(hooks.hits[i].load(), 1) << i;
}

// The poll loop's interval is far longer than the search: the loop must go
// on when the last thread ends, not when the interval runs out.
TEST(SearchThreadsTest, ThePollLoopEndsWhenTheLastThreadEnds) {
  constexpr int kInterval = 30000;
  EntryHooks hooks(20000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runDatabaseThreads(hooks, {8, 30, kInterval}), DatabaseThreadsOutcome::kSearched);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kInterval / 2));
  // Each wait ended with a thread's end.
  EXPECT_LE(hooks.waits, 8);
  for (std::size_t i = 0; i < hooks.hits.size(); ++i) ASSERT_EQ(hooks.hits[i].load(), 1) << i;
}

TEST(SearchThreadsTest, AThreadEndBeforeTheWaitIsNotLost) {
  ThreadEndSignal ended;
  std::thread([&ended] { ended.notify(); }).join();
  const auto start = std::chrono::steady_clock::now();
  ended.waitFor(30000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(SearchThreadsTest, NoThreadStartedFailsTheDatabase) {
  EntryHooks hooks(10, {0, 1});
  EXPECT_EQ(runDatabaseThreads(hooks, {2, 30, 50}), DatabaseThreadsOutcome::kNoThreadStarted);
  EXPECT_EQ(hooks.reports, std::vector<std::string>({"0/2"}));
  EXPECT_EQ(hooks.notStarted, std::vector<int>({0, 1}));
  EXPECT_EQ(hooks.polls, 0);
}

TEST(SearchThreadsTest, TakeNextEntryStopsAtTheLastEntryAndAtTheTopOfTheRange) {
  alignas(4) std::int32_t counter = 4;
  std::int32_t entry = 0;
  ASSERT_TRUE(takeNextEntry(&counter, 5, entry));
  EXPECT_EQ(entry, 5);
  EXPECT_FALSE(takeNextEntry(&counter, 5, entry));
  counter = std::numeric_limits<std::int32_t>::max() - 1;
  ASSERT_TRUE(takeNextEntry(&counter, -1, entry));
  EXPECT_EQ(entry, std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(takeNextEntry(&counter, -1, entry));
  EXPECT_EQ(counter, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace korvex
