// A wait for a change of shared state that blocks instead of polling: the
// state itself lives elsewhere (lock-free rings, atomic counters, busy
// flags), and this only tells waiters when to look at it again.
//
// A waiter takes a ticket, looks at the state and, when there is nothing
// for it, waits with that ticket; a changer changes the state, then calls
// wakeAll. A change made after the ticket was taken ends the wait at once,
// so no wake-up is lost between the look and the wait. wakeAll costs only
// an atomic add while nobody waits, so the hand-over of a busy run takes
// no system call. wakeOne serves a change that only one waiter can use (one
// entry for a crowd of takers): it wakes one sleeper instead of the crowd,
// and the waiters that missed the change see it at their next look.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessolin {

class WakeSignal {
 public:
  static constexpr int kLooksBeforeSleep = 64;

  // looksBeforeSleep: how often waitUntil looks, giving its processor up
  // between looks, before it sleeps. 0 where the waiters outnumber the
  // processors: a waiter that looks again takes a processor from the
  // thread it waits for.
  explicit WakeSignal(int looksBeforeSleep = kLooksBeforeSleep)
      : m_looksBeforeSleep(looksBeforeSleep) {}

  // A ticket counts the caller as a waiter until wait or cancel.
  std::uint64_t takeTicket();
  // Blocks until wakeAll has run since ticket was taken.
  void wait(std::uint64_t ticket);
  // Gives the ticket back without waiting.
  void cancel(std::uint64_t ticket);
  void wakeAll();
  void wakeOne();

  // Waits until ready() holds; ready is looked at after each wake-up.
  // Where hand-overs come every few tens of microseconds while a run is
  // busy, a sleep with its wake-up costs about as much as the work handed
  // over: a waiter first looks looksBeforeSleep times, giving its
  // processor up between looks (so that on a busy machine the thread it
  // waits for runs), and sleeps only when nothing came.
  template <typename Ready>
  void waitUntil(Ready ready) {
    for (int look = 0; look < m_looksBeforeSleep; ++look) {
      if (ready()) return;
      giveProcessorUp();
    }
    for (;;) {
      const std::uint64_t ticket = takeTicket();
      if (ready()) {
        cancel(ticket);
        return;
      }
      wait(ticket);
    }
  }

 private:
  static void giveProcessorUp();

  const int m_looksBeforeSleep;
  std::atomic<std::uint64_t> m_changes{0};
  std::atomic<int> m_waiters{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

}  // namespace tessolin
