/*
 * Runs one body on its own thread and lets others wait for its end. The flags and the thread
 * handle are shared under one mutex: the body's thread sets the end flag and signals, and waiters
 * sleep on that signal.
 */
#include "nph_korvex/driver/work_ahead.h"

#include <new>
#include <system_error>
#include <utility>

#include "tessolin/messages/error_reporter.h"

namespace korvex {

void WorkAhead::start(std::function<void()> body) {
  const std::lock_guard lock(m_mutex);
  if (m_started) return;
  m_started = true;
  try {
    // The thread is assigned under the lock, so a wait compares against a complete thread id.
    m_thread = std::thread([this, body = std::move(body)] {
      bool shortOfMemory = false;
      {
        const tessolin::FailedAllocationsThrownHere thrown;
        try {
          body();
        } catch (const std::bad_alloc&) {
          shortOfMemory = true;
        }
      }
      const std::lock_guard ended(m_mutex);
      m_shortOfMemory = shortOfMemory;
      m_ended = true;
      m_endedSignal.notify_all();
    });
  } catch (const std::system_error&) {
    // Done where its result is first needed.
    m_ended = true;
  }
}

bool WorkAhead::wait() {
  std::unique_lock lock(m_mutex);
  if (!m_started || m_thread.get_id() == std::this_thread::get_id()) return true;
  m_endedSignal.wait(lock, [this] { return m_ended; });
  return !m_shortOfMemory;
}

WorkAhead::~WorkAhead() {
  wait();
  if (!m_thread.joinable()) return;
  // A thread cannot join itself.
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

}  // namespace korvex
