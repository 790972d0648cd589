// The search threads of a whole search: each slot's thread is started the
// first time a database step asks for that slot (or ahead of the first
// step, for the steps before it to borrow) and then waits between bodies,
// so the chunks, databases and passes after the first reuse it instead of
// starting threads of their own.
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
// Between rounds the pool lends its idle threads to the steps' workers
// (runWorkers, under a WorkerThreadLoan): a lent body is one more body in
// the slot's hand, so a round that wants the slot waits for it as for
// any, and the pool's end runs it to its end first. Nothing is started
// for a loan: a slot without a thread lends nothing.
//
// Thread-safety: run, end and threadsAlive from one thread (the one that
// runs the database steps); the handles' join from that thread too; lend
// from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "nph_korvex/process/search_threads.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

class SearchThreadPool : public tessolin::WorkerThreadSource {
 public:
  // Starts a slot's thread running loop bound to processor (startKxThread
  // in a real search; a test refuses some).
  using ThreadStarter =
      std::function<std::unique_ptr<SearchThread>(std::function<void()> loop, int processor)>;

  SearchThreadPool();
  explicit SearchThreadPool(ThreadStarter starter);
  SearchThreadPool(const SearchThreadPool&) = delete;
  SearchThreadPool& operator=(const SearchThreadPool&) = delete;
  ~SearchThreadPool() override;

  // Hands body to slot index, bound to processor, starting the slot's
  // thread when it has none. ended, when given, is notified after the body.
  // The handle's started() is false when no thread could be had: the body
  // is then dropped unrun.
  std::unique_ptr<SearchThread> run(int index, int processor, std::function<void()> body,
                                    ThreadEndSignal* ended);
  // Starts the threads of slots 0 to count - 1 that have none, slot i's
  // bound to processorFor(i), ahead of the first round, so that the steps
  // before it borrow them (a thread started for a step costs the step more
  // than many a worker's share). A thread the system refuses is left out:
  // the round that wants its slot asks again, and reports the refusal as
  // before.
  void startAhead(int count, const std::function<int(int index)>& processorFor);
  // Waits for the bodies in hand, then stops and joins every thread. The
  // pool can be used again afterwards: it starts its threads anew.
  void end();
  // From any thread, once nothing more will be asked of the pool: the
  // threads end after their bodies in hand, side by side with the caller's
  // work, rather than when end() joins them; none is lent from here on. A
  // slot asked for again gets a new thread.
  void askToEnd();
  // Slots whose thread runs (for the tests and the timeline's reader).
  int threadsAlive() const;
  // WorkerThreadSource: the slots whose thread runs and holds no body, in
  // order. This thread wakes the first only; each woken one wakes two more
  // before its body, so that the wake-ups run side by side.
  std::size_t lend(std::span<std::function<void()>> bodies,
                   std::vector<std::unique_ptr<tessolin::LentWorker>>& lent) override;

 private:
  class Slot;
  class Handle;
  class LentHandle;
  // Under m_slotsMutex.
  Slot& slotAt(int index);
  ThreadStarter m_starter;
  // Held while the slots or their threads change, and by a loan: a loan
  // that finds it held lends nothing rather than wait (the holder may be
  // waiting for a lent body that asks for another).
  std::mutex m_slotsMutex;
  std::vector<std::unique_ptr<Slot>> m_slots;
  // Held while startAhead starts threads: see Slot::start.
  std::mutex m_startGate;
};

}  // namespace korvex
