/*
 * Checks runDatabaseThreads, which starts the threads for one database, looks at them until they
 * have ended and reports those that failed to start. EntryHooks stands in for the search: its
 * threads draw entry numbers from one shared counter through takeNextEntry and count each hit, so
 * a skipped or doubled entry shows. The braces in each call hold the thread count, the number of
 * looks of the start check and the poll interval in milliseconds. A one-thread search may instead
 * run on the calling thread, with the looks taken between entries.
 */
#include "nph_korvex/process/search_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nph_korvex/scoring/search_thread_poll.h"

namespace korvex {
namespace {

// Stands for a thread that could not be started. Only started threads may be joined, so a join
// fails the test.
class NeverStarted : public SearchThread {
 public:
  bool started() const override { return false; }
  void join() override { ADD_FAILURE() << "a thread that never started was joined"; }
};

// Threads that take entries from the shared counter and count each entry.
class EntryHooks : public DatabaseThreadHooks {
 public:
  // failing lists the thread indexes that startThread refuses. hits gets its full size here
  // because a vector of atomics cannot grow later.
  EntryHooks(int entries, std::vector<int> failing = {})
      : hits(static_cast<std::size_t>(entries)), m_failing(std::move(failing)) {
    for (auto& hit : hits) hit.store(0);
  }

  std::unique_ptr<SearchThread> startThread(int index, int processor,
                                            ThreadEndSignal& ended) override {
    // Noted before the refusal check, so an empty list proves that startThread was not called at
    // all.
    processors.push_back(processor);
    for (const int failing : m_failing) {
      if (failing == index) return std::make_unique<NeverStarted>();
    }
    // Counted before the thread starts: if the thread did this itself, pollStep could see 0 too
    // early and end the poll loop while entries were still being searched.
    running.fetch_add(1);
    return startKxThread(
        [this] {
          searchEntries({});
          running.fetch_sub(1);
        },
        processor, &ended);
  }
  bool searchesOnCallingThread() const override { return onCallingThread; }
  void searchOnCallingThread(const std::function<void()>& betweenEntries) override {
    bodyThread = std::this_thread::get_id();
    try {
      searchEntries(betweenEntries);
    } catch (const CFinishThreadException&) {
      stoppedOnRequest = true;
    }
  }
  // Each entry takes a millisecond of the clock.
  std::int64_t steadyMs() override { return clockMs.load(); }
  // Only counts, so the start check takes no real time in the tests.
  void sleepMs(int) override { ++sleeps; }
  void waitForThreads(ThreadEndSignal& ended, int milliseconds) override {
    ++waits;
    ended.waitFor(milliseconds);
  }
  void reportNotAllStarted(const std::string& text) override { reports.push_back(text); }
  void markNotStarted(int index) override { notStarted.push_back(index); }
  // Returns true while a thread is still running, which keeps the poll loop going. With
  // failingLook set, only the first look throws.
  bool pollStep() override {
    ++polls;
    if (failingLook && polls == 1) throw std::runtime_error("look failed");
    return running.load() > 0;
  }

  bool onCallingThread = false;
  bool failingLook = false;
  std::atomic<std::int64_t> clockMs{0};
  std::thread::id bodyThread;
  bool stoppedOnRequest = false;
  std::vector<std::atomic<int>> hits;
  // Holds the last entry taken, so -1 makes entry 0 the first.
  alignas(4) std::int32_t counter = -1;
  std::atomic<int> running{0};
  std::vector<int> processors;
  std::vector<std::string> reports;
  std::vector<int> notStarted;
  int sleeps = 0;
  int waits = 0;
  int polls = 0;

 private:
  void searchEntries(const std::function<void()>& betweenEntries) {
    std::int32_t entry = 0;
    while (takeNextEntry(&counter, static_cast<std::int32_t>(hits.size()) - 1, entry)) {
      hits[static_cast<std::size_t>(entry)].fetch_add(1);
      // Moves the fake clock on, so the looks between entries depend on the entry count and not on
      // the speed of the machine.
      clockMs.fetch_add(1);
      if (betweenEntries) betweenEntries();
    }
  }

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
  // Thread 2 of 4 is refused, hence "3/4"; the other three still cover all 1000 entries, since
  // none is assigned to a thread beforehand.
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
  // A single wait that ran its full 30000 ms would already break this limit of 15000.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kInterval / 2));
  // Each wait ended with a thread's end.
  EXPECT_LE(hooks.waits, 8);
  for (std::size_t i = 0; i < hooks.hits.size(); ++i) ASSERT_EQ(hooks.hits[i].load(), 1) << i;
}

TEST(SearchThreadsTest, AThreadEndBeforeTheWaitIsNotLost) {
  ThreadEndSignal ended;
  // The join makes sure that the notify comes before the wait, so the signal has to remember it.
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
  // With no thread running there is nothing to look at, so the poll loop must not be entered.
  EXPECT_EQ(hooks.polls, 0);
}

TEST(SearchThreadsTest, OnlyAOneThreadSearchThatMayRunsOnTheCallingThread) {
  struct Case {
    int threads;
    bool mayRunOnCallingThread;
    bool onCallingThread;
  };
  // In order: one thread that may use the calling thread, one that may not, and two threads, where
  // the permission has no effect.
  for (const Case& c : {Case{1, true, true}, Case{1, false, false}, Case{2, true, false}}) {
    EntryHooks hooks(500);
    hooks.onCallingThread = c.mayRunOnCallingThread;
    int started = 0;
    EXPECT_EQ(runDatabaseThreads(hooks, {c.threads, 30, 50}, &started),
              DatabaseThreadsOutcome::kSearched);
    // The calling thread counts as a started one, so the first case also gives 1.
    EXPECT_EQ(started, c.threads);
    EXPECT_EQ(hooks.processors.empty(), c.onCallingThread) << c.threads;
    EXPECT_EQ(hooks.bodyThread == std::this_thread::get_id(), c.onCallingThread) << c.threads;
    for (std::size_t i = 0; i < hooks.hits.size(); ++i) ASSERT_EQ(hooks.hits[i].load(), 1) << i;
  }
}

// The looks a waiting thread would take every interval come from between the
// entries instead, and one more after the last entry.
TEST(SearchThreadsTest, ASearchOnTheCallingThreadLooksAtTheInterval) {
  EntryHooks hooks(1000);
  hooks.onCallingThread = true;
  runDatabaseThreads(hooks, {1, 30, 50});
  // 1000 entries at 1 ms each with a look every 50 ms makes about 20 looks; the tolerance covers
  // the one after the last entry.
  EXPECT_NEAR(hooks.polls, 1000 / 50, 3);
  EXPECT_EQ(hooks.waits + hooks.sleeps, 0);
  EXPECT_FALSE(hooks.stoppedOnRequest);
}

TEST(SearchThreadsTest, AFailingLookStopsTheSearchOnTheCallingThreadAndGoesOn) {
  EntryHooks hooks(1000);
  hooks.onCallingThread = true;
  hooks.failingLook = true;
  // The first look throws, the search stops through CFinishThreadException, and the caller gets
  // the look's own error instead.
  EXPECT_THROW(runDatabaseThreads(hooks, {1, 30, 50}), std::runtime_error);
  EXPECT_TRUE(hooks.stoppedOnRequest);
  EXPECT_EQ(hooks.polls, 1);
  // The last entry was never reached, which shows that the search stopped early rather than
  // failing after its end.
  EXPECT_EQ(hooks.hits.back().load(), 0);
}

TEST(SearchThreadsTest, TakeNextEntryStopsAtTheLastEntryAndAtTheTopOfTheRange) {
  alignas(4) std::int32_t counter = 4;
  std::int32_t entry = 0;
  ASSERT_TRUE(takeNextEntry(&counter, 5, entry));
  EXPECT_EQ(entry, 5);
  EXPECT_FALSE(takeNextEntry(&counter, 5, entry));
  counter = std::numeric_limits<std::int32_t>::max() - 1;
  // A last entry of -1 sets no limit, so only the top of the range stops the counter: it goes from
  // max - 1 to max, and the next call is refused without wrapping round.
  ASSERT_TRUE(takeNextEntry(&counter, -1, entry));
  EXPECT_EQ(entry, std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(takeNextEntry(&counter, -1, entry));
  EXPECT_EQ(counter, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace korvex
