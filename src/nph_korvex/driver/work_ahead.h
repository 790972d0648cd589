// Start-up work run once on a thread of its own while the program goes on,
// waited for where its result is needed. The main thread can do the work,
// or end the search, itself: a failed allocation on the work's thread ends
// the work, not the process, and the wait says so.
//
// Thread-safety: start and wait may be called from any thread. A wait on
// the work's own thread (an ending there runs the program's exit on it)
// returns at once: the thread is left to the exit.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvex {

class WorkAhead {
 public:
  WorkAhead() = default;
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  ~WorkAhead();

  // Starts body, once: a later call does nothing. Without a thread to be
  // had the body does not run, and the caller's later steps do its work.
  void start(std::function<void()> body);
  // Until the body started has ended; at once when none was started. False
  // when the body ran out of memory, what it made then being partial.
  bool wait();

 private:
  // Not held while a waiter waits: an ending on the body's thread finds it
  // free.
  std::mutex m_mutex;
  std::condition_variable m_endedSignal;
  bool m_started = false;
  bool m_ended = false;
  bool m_shortOfMemory = false;
  std::thread m_thread;
};

}  // namespace korvex
