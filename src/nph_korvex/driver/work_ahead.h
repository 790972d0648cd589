// Start-up work run once on a thread of its own while the program goes on,
// waited for where its result is needed.
//
// Thread-safety: start and wait may be called from any thread. A wait on
// the work's own thread (an ending there, out of memory) leaves the thread
// to the exit.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

namespace korvex {

class WorkAhead {
 public:
  WorkAhead() = default;
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  ~WorkAhead() { wait(); }

  // Starts body, once: a later call does nothing. Without a thread to be
  // had the body does not run, and the caller's later steps do its work.
  void start(std::function<void()> body);
  // Until the body started has ended; at once when none was started.
  void wait();

 private:
  std::mutex m_mutex;
  bool m_started = false;
  std::thread m_thread;
};

}  // namespace korvex
