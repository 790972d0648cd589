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
// Thread-safety: run and the destructor from one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  // Runs worker's share of every run numbered above seen.
  void loop(std::size_t worker, std::uint64_t seen);
  void guarded(std::size_t worker);

  const std::size_t m_capacity;
  // m_threads[i] runs worker i + 1.
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_started;
  std::condition_variable m_done;
  // Under m_mutex: the run in hand (bumped per run), its work and shares,
  // the shares still running on the threads, and the end.
  std::uint64_t m_run = 0;
  const std::function<void(std::size_t)>* m_work = nullptr;
  std::size_t m_workers = 0;
  std::size_t m_running = 0;
  bool m_ending = false;
  // Each share's failure; written by that share's thread only.
  std::vector<std::exception_ptr> m_errors;
};

}  // namespace korvex
