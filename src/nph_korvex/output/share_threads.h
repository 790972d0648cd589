// The threads that build a chunk's records in shares between two chunk
// searches, kept for the whole search: a thread is started the first time
// a chunk needs it and then waits, idle, for the next chunk. Threads
// started afresh for every chunk cost more than their shares save: each
// start maps a stack in the search's address space while the other shares
// fault their first pages in.
//
// run is runWorkers (nph_korvex/util/worker_threads.h) on the kept
// threads: work(w) for every w below workers, work(0) on the caller; a
// share beyond the threads, or whose thread the system refused, runs on
// the caller after work(0), and the next run asks for a refused thread
// again. It returns when every share has returned; then the first share's
// exception, if any, is thrown on the caller's thread.
//
// Each kept thread waits on a semaphore of its own, so a run wakes only
// the threads it gives a share, and each without a lock to take in turn.
//
// Thread-safety: run and the destructor from one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "nph_korvex/util/worker_threads.h"

namespace korvex {

class ShareThreads {
 public:
  // At most threads shares at once, the caller's among them (below 2: every
  // share on the caller, no thread started).
  explicit ShareThreads(int threads);
  ShareThreads(const ShareThreads&) = delete;
  ShareThreads& operator=(const ShareThreads&) = delete;
  // Stops and joins the threads (no share is in hand between runs).
  ~ShareThreads();

  std::size_t capacity() const { return m_capacity; }
  void run(std::size_t workers, const std::function<void(std::size_t worker)>& work);
  // Threads started so far (for the tests).
  std::size_t threadsStarted() const { return m_threads.size(); }

 private:
  // A kept thread: it runs share worker of a run each time go is released.
  struct Thread {
    explicit Thread(std::size_t worker_) : worker(worker_) {}
    const std::size_t worker;
    std::binary_semaphore go{0};
    std::thread thread;
  };

  void loop(Thread& thread);
  void guarded(std::size_t worker);

  const std::size_t m_capacity;
  // m_threads[i] runs share i + 1.
  std::vector<std::unique_ptr<Thread>> m_threads;
  // Released once by each thread's share of a run.
  std::counting_semaphore<> m_done{0};
  // The run in hand and its shares' failures, each written by its share's
  // thread; set before the threads' go and read after their done, which
  // order them. m_ending likewise before the last go.
  const std::function<void(std::size_t)>* m_work = nullptr;
  std::vector<std::exception_ptr> m_errors;
  bool m_ending = false;
};

// The records of count positions, record p made by build(p), in
// contiguous shares of at least minShare positions on threads: the same
// records in the same order as made one after another, so long as build
// reads only what stays unchanged meanwhile and writes only its own record.
template <typename Record, typename Build>
std::vector<Record> buildInShares(int count, std::size_t minShare, ShareThreads& threads,
                                  const Build& build) {
  std::vector<Record> records(static_cast<std::size_t>(std::max(count, 0)));
  const std::size_t items = records.size();
  const std::size_t workers =
      std::clamp<std::size_t>(items / std::max<std::size_t>(minShare, 1), 1, threads.capacity());
  threads.run(workers, [&](std::size_t w) {
    const std::size_t end = shareStart(items, workers, w + 1);
    for (std::size_t p = shareStart(items, workers, w); p < end; ++p) {
      records[p] = build(static_cast<int>(p));
    }
  });
  return records;
}

}  // namespace korvex
