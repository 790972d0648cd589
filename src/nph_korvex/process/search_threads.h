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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvex {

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
  // Starts thread `index` bound to `processor` (-1: unbound).
  virtual std::unique_ptr<SearchThread> startThread(int index, int processor) = 0;
  // The processor of thread `index`; -1 for none.
  virtual int processorFor(int /*index*/) { return -1; }
  virtual void sleepMs(int milliseconds) = 0;
  // Message 595 with "started/total".
  virtual void reportNotAllStarted(const std::string& startedOfTotal) = 0;
  // Marks the search contexts of a thread that never started as finished.
  virtual void markNotStarted(int index) = 0;
  // After the start check, before polling.
  virtual void onThreadsStarted() {}
  // One poll-loop step after the 50 ms sleep: the job-control poll and the
  // monitoring. True while a thread is still running.
  virtual bool pollStep() = 0;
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

// Runs one database's threads from start to join. startedThreads, when
// given, receives how many threads started.
DatabaseThreadsOutcome runDatabaseThreads(DatabaseThreadHooks& hooks,
                                          const DatabaseThreadSettings& settings,
                                          int* startedThreads = nullptr);

// Takes the next entry number for a thread: the counter holds the last one
// handed out and is advanced by an atomic add. Nothing (false) once the
// number passes lastEntry (-1: no limit) or the counter would wrap.
bool takeNextEntry(std::int32_t* counter, std::int32_t lastEntry, std::int32_t& entry);

// A SearchThread over kx_thread::CThread running body on its own thread
// (131072-byte stack, bound to processor).
std::unique_ptr<SearchThread> startKxThread(std::function<void()> body, int processor);

}  // namespace korvex
