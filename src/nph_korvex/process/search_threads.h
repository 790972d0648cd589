// The search threads of one database of a chunk: start, start check, poll
// loop and join. The threads share nothing but the entry counter
// (takeNextEntry); the main thread watches their statuses through the
// hooks and merges their results only after every started thread has been
// joined.
//
// A thread that could not be created never runs its body, so its search
// context would stay "running" for ever and the poll loop would never end:
// after the start check such threads' contexts are marked finished and they
// are not joined. When no thread of the database started at all, the
// database step fails rather than let the search succeed without that
// database.
//
// The poll loop waits on a ThreadEndSignal that every thread notifies as it
// ends: the chunk goes on as soon as its last thread has ended rather than
// at the loop's next look, and the looks (job control, progress) still come
// at the loop's interval while threads run.
//
// A database of one thread is searched on the calling thread instead, when
// the hooks allow it: a thread of its own would hand the processor over at
// its start and again at its end, and on a busy machine each hand-over waits
// behind other processes' work. The body then takes the looks itself
// between entries, at the same interval, by a cheap clock check.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvex {

// Counts the ends of search threads for a waiting thread. An end that comes
// before the wait is not lost: the wait returns at once for it.
// Thread-safety: notify from any thread, waitFor from one.
class ThreadEndSignal {
 public:
  void notify();
  // Returns once a thread has ended since the last wait returned, or after
  // milliseconds, whichever comes first.
  void waitFor(int milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::uint64_t m_ends = 0;
  std::uint64_t m_seen = 0;
};

// One search thread as the main thread sees it.
class SearchThread {
 public:
  virtual ~SearchThread() = default;
  virtual bool started() const = 0;
  // Waits for the end of a started thread.
  virtual void join() = 0;
};

class DatabaseThreadHooks {
 public:
  virtual ~DatabaseThreadHooks() = default;
  // Starts thread `index` bound to `processor` (-1: unbound); the thread
  // notifies `ended` as its last act (startKxThread does).
  virtual std::unique_ptr<SearchThread> startThread(int index, int processor,
                                                    ThreadEndSignal& ended) = 0;
  // The processor of thread `index`; -1 for none.
  virtual int processorFor(int /*index*/) { return -1; }
  // A wait of the start check.
  virtual void sleepMs(int milliseconds) = 0;
  // A wait of the poll loop: up to milliseconds, less when a thread ends.
  virtual void waitForThreads(ThreadEndSignal& ended, int milliseconds) {
    ended.waitFor(milliseconds);
  }
  // Message 595 with "started/total".
  virtual void reportNotAllStarted(const std::string& startedOfTotal) = 0;
  // Marks the search contexts of a thread that never started as finished.
  virtual void markNotStarted(int index) = 0;
  // After the start check, before polling.
  virtual void onThreadsStarted() {}
  // One poll-loop step after each wait: the job-control poll and the
  // monitoring. True while a thread is still running.
  virtual bool pollStep() = 0;
  // Whether a database of one thread may be searched on the calling thread;
  // a body that waits for something outside (another program) may not.
  virtual bool searchesOnCallingThread() const { return false; }
  // Thread 0's body on the calling thread; the body calls betweenEntries
  // between entries.
  virtual void searchOnCallingThread(const std::function<void()>& /*betweenEntries*/) {}
  // A steady clock in milliseconds, read between entries of a search on the
  // calling thread.
  virtual std::int64_t steadyMs();
};

enum class DatabaseThreadsOutcome {
  kSearched,
  // Not a single thread started; the database was not searched.
  kNoThreadStarted,
};

struct DatabaseThreadSettings {
  int threads = 1;
  int startChecks = 30;
  int sleepMs = 50;
};

// Calls look when interval milliseconds have passed since the last look (or
// since it was made). The clock is read on every eighth call only: calls
// come between entries, and most entries take microseconds.
class LookAtInterval {
 public:
  LookAtInterval(int intervalMs, std::function<std::int64_t()> clock, std::function<void()> look);
  void operator()();

 private:
  static constexpr int kCallsPerClockRead = 8;
  std::int64_t m_intervalMs;
  std::function<std::int64_t()> m_clock;
  std::function<void()> m_look;
  std::int64_t m_nextLookMs;
  int m_callsBeforeClockRead = kCallsPerClockRead;
};

// Runs one database's threads from start to join, or a database of one
// thread on the calling thread when the hooks allow. startedThreads, when
// given, receives how many threads started (1 on the calling thread).
// A look of a search on the calling thread that throws stops the search as
// a kill request does, and the exception goes on from here.
DatabaseThreadsOutcome runDatabaseThreads(DatabaseThreadHooks& hooks,
                                          const DatabaseThreadSettings& settings,
                                          int* startedThreads = nullptr);

// Takes the next entry number for a thread: the counter holds the last one
// handed out and is advanced by an atomic add. Nothing (false) once the
// number passes lastEntry (-1: no limit) or the counter would wrap.
bool takeNextEntry(std::int32_t* counter, std::int32_t lastEntry, std::int32_t& entry);

// A SearchThread over kx_thread::CThread running body on its own thread
// (131072-byte stack, bound to processor); the thread notifies ended, when
// given, after the body.
std::unique_ptr<SearchThread> startKxThread(std::function<void()> body, int processor,
                                            ThreadEndSignal* ended = nullptr);

}  // namespace korvex
