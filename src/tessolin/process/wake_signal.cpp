#include "tessolin/process/wake_signal.h"

#include <thread>

namespace tessolin {

// The waiter count and the change count are both sequentially consistent:
// either wakeAll sees the waiter, or the waiter's ticket already holds the
// change (and the state written before it).
std::uint64_t WakeSignal::takeTicket() {
  m_waiters.fetch_add(1);
  return m_changes.load();
}

void WakeSignal::cancel(std::uint64_t /*ticket*/) { m_waiters.fetch_sub(1); }

void WakeSignal::wait(std::uint64_t ticket) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this, ticket] { return m_changes.load() != ticket; });
  }
  m_waiters.fetch_sub(1);
}

void WakeSignal::giveProcessorUp() { std::this_thread::yield(); }

void WakeSignal::wakeAll() {
  m_changes.fetch_add(1);
  if (m_waiters.load() == 0) return;
  // Taking the mutex orders this wake-up after a waiter's last look at the
  // count: it is either still before its look or already asleep.
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_changed.notify_all();
}

void WakeSignal::wakeOne() {
  m_changes.fetch_add(1);
  if (m_waiters.load() == 0) return;
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_changed.notify_one();
}

}  // namespace tessolin
