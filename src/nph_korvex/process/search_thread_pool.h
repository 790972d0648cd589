// The search threads of a whole search: each slot's thread is started the
// first time a database step asks for that slot and then waits between
// bodies, so the chunks, databases and passes after the first reuse it
// instead of starting threads of their own.
//
// A slot hands out SearchThread handles, so the database step's start
// check, poll loop and join stay as they are with threads of their own:
// started() says whether the body was taken, join() waits for the body's
// end, not the thread's. A slot whose thread the system refused has none,
// and the next round asks for one again: a thread limit is met, and
// reported, round by round as when every round started its threads.
//
// A slot is bound to the processor of the round that started its thread; a
// round that wants it on another processor (or unbound) gets a new thread,
// as a thread of its own would have been.
//
// The pool's end (end() or the destructor) waits for every body in hand,
// then stops and joins the threads: a body ends on a kill request by
// itself, and nothing it reads may go before it has.
//
// Thread-safety: run, end and threadsAlive from one thread (the one that
// runs the database steps); the handles' join from that thread too.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "nph_korvex/process/search_threads.h"

namespace korvex {

class SearchThreadPool {
 public:
  // Starts a slot's thread running loop bound to processor (startKxThread
  // in a real search; a test refuses some).
  using ThreadStarter =
      std::function<std::unique_ptr<SearchThread>(std::function<void()> loop, int processor)>;

  SearchThreadPool();
  explicit SearchThreadPool(ThreadStarter starter);
  SearchThreadPool(const SearchThreadPool&) = delete;
  SearchThreadPool& operator=(const SearchThreadPool&) = delete;
  ~SearchThreadPool();

  // Hands body to slot index, bound to processor, starting the slot's
  // thread when it has none. ended, when given, is notified after the body.
  // The handle's started() is false when no thread could be had: the body
  // is then dropped unrun.
  std::unique_ptr<SearchThread> run(int index, int processor, std::function<void()> body,
                                    ThreadEndSignal* ended);
  // Runs work(w) for every w below workers, as runWorkers does, but on the
  // pool's threads between rounds rather than on threads started for it:
  // work(0) on the caller's thread, work(w) handed to slot w (on the
  // processor its thread is bound to; started unbound when it has none). A
  // share whose slot gets no thread runs on the caller after work(0).
  // Returns when every share has ended; then the first share's exception,
  // if any, is thrown on the caller's thread.
  void runShares(std::size_t workers, const std::function<void(std::size_t)>& work);
  // Waits for the bodies in hand, then stops and joins every thread. The
  // pool can be used again afterwards: it starts its threads anew.
  void end();
  // Slots whose thread runs (for the tests and the timeline's reader).
  int threadsAlive() const;

 private:
  class Slot;
  class Handle;
  ThreadStarter m_starter;
  std::vector<std::unique_ptr<Slot>> m_slots;
};

}  // namespace korvex
