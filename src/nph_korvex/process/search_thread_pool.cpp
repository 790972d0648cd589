#include "nph_korvex/process/search_thread_pool.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <latch>
#include <mutex>
#include <utility>

#include "platform/freed_heap.h"

namespace korvex {

using tessolin::LentWorker;

// The end of a lent body (a latch of one), told once its slot is free
// again: the borrower waits on it rather than on the slot, which the
// pool's end may take away before the borrower comes to wait.
using LentEnd = std::latch;

// What a search thread's lists and scratch reach in a search of a few
// thousand queries: reserved when the thread starts, so that its heap's
// growth costs no system call while the others grow theirs.
constexpr std::size_t kSearchThreadHeapReach = std::size_t{4} << 20;

// One thread of the pool and the body in its hand. given and done count
// the bodies handed over and finished: a handle waits for its own number.
class SearchThreadPool::Slot {
 public:
  bool alive() const { return m_thread != nullptr; }
  int processor() const { return m_processor; }

  // False when the system refused the thread. The thread reserves its
  // heap once it can take startGate, so that a caller starting several
  // holds it meanwhile: the reservations' address-space changes then wait
  // for the starts rather than slow each next start down.
  bool start(const ThreadStarter& starter, int processor, std::mutex& startGate) {
    m_processor = processor;
    m_thread = starter([this, &startGate] { loop(startGate); }, processor);
    if (m_thread != nullptr && m_thread->started()) return true;
    m_thread.reset();
    return false;
  }

  // After the body in hand, if any, has ended: a slot holds one at a time.
  std::uint64_t give(std::function<void()> body, ThreadEndSignal* ended) {
    std::uint64_t ticket = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_done == m_given; });
      m_body = std::move(body);
      m_ended = ended;
      ticket = ++m_given;
    }
    m_changed.notify_all();
    return ticket;
  }

  bool holdsNoBody() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done == m_given && !m_stopping;
  }

  bool stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
  }

  // A lent body, given to a slot that holds none, without waking its
  // thread: wake() does, or the slot that wakes it. end is told after the
  // body, once the slot is free again; the thread wakes the slots of
  // others (null: none) before the body.
  void hold(std::function<void()>& body, std::shared_ptr<LentEnd> end,
            std::array<Slot*, 2> others) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_body = std::move(body);
    m_ended = nullptr;
    m_lentEnd = std::move(end);
    m_wakeNext = others;
    ++m_given;
  }

  void wake() { m_changed.notify_all(); }

  void waitFor(std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this, ticket] { return m_done >= ticket; });
  }

  // The body in hand, if any, runs to its end first.
  void stop() {
    askToStop();
    join();
  }

  // The thread ends after the body in hand, if any; join waits for that.
  // Asked of every slot before the first is joined, the threads end side by
  // side rather than one after the other.
  void askToStop() {
    if (!alive()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
  }

  void join() {
    if (!alive()) return;
    m_thread->join();
    m_thread.reset();
    m_stopping = false;
  }

 private:
  void loop(std::mutex& startGate) {
    { const std::lock_guard<std::mutex> startsDone(startGate); }
    platform::reserveThreadHeap(kSearchThreadHeapReach);
    while (true) {
      std::function<void()> body;
      ThreadEndSignal* ended = nullptr;
      std::shared_ptr<LentEnd> lentEnd;
      std::array<Slot*, 2> wakeNext{};
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopping || m_given != m_done; });
        if (m_given == m_done) return;
        body = std::move(m_body);
        m_body = nullptr;
        ended = m_ended;
        lentEnd = std::move(m_lentEnd);
        wakeNext = std::exchange(m_wakeNext, {});
      }
      for (Slot* other : wakeNext) {
        if (other != nullptr) other->wake();
      }
      body();
      // What the body holds goes before its end is told: the waiter may
      // then free what it refers to.
      body = nullptr;
      // Before the handle's wait ends: the signal is the waiter's and goes
      // with it.
      if (ended != nullptr) ended->notify();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
      }
      m_changed.notify_all();
      if (lentEnd != nullptr) lentEnd->count_down();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_body;
  ThreadEndSignal* m_ended = nullptr;
  std::shared_ptr<LentEnd> m_lentEnd;
  std::array<Slot*, 2> m_wakeNext{};
  std::uint64_t m_given = 0;
  std::uint64_t m_done = 0;
  bool m_stopping = false;
  int m_processor = -1;
  std::unique_ptr<SearchThread> m_thread;
};

// A body handed to a slot, as the database step sees a thread.
class SearchThreadPool::Handle : public SearchThread {
 public:
  Handle(Slot* slot, std::uint64_t ticket) : m_slot(slot), m_ticket(ticket) {}
  ~Handle() override { join(); }
  bool started() const override { return m_slot != nullptr; }
  void join() override {
    if (m_slot != nullptr) m_slot->waitFor(m_ticket);
  }

 private:
  Slot* m_slot;
  std::uint64_t m_ticket;
};

class SearchThreadPool::LentHandle : public LentWorker {
 public:
  explicit LentHandle(std::shared_ptr<LentEnd> end) : m_end(std::move(end)) {}
  ~LentHandle() override { join(); }
  LentHandle(const LentHandle&) = delete;
  LentHandle& operator=(const LentHandle&) = delete;
  void join() override { m_end->wait(); }

 private:
  std::shared_ptr<LentEnd> m_end;
};

SearchThreadPool::SearchThreadPool()
    : SearchThreadPool([](std::function<void()> loop, int processor) {
        return startKxThread(std::move(loop), processor);
      }) {}

SearchThreadPool::SearchThreadPool(ThreadStarter starter) : m_starter(std::move(starter)) {}

SearchThreadPool::~SearchThreadPool() { end(); }

std::unique_ptr<SearchThread> SearchThreadPool::run(int index, int processor,
                                                    std::function<void()> body,
                                                    ThreadEndSignal* ended) {
  const std::lock_guard<std::mutex> lock(m_slotsMutex);
  Slot& slot = slotAt(index);
  // A thread asked to end may have ended already: it would never take the
  // body.
  if (slot.alive() && (slot.processor() != processor || slot.stopping())) slot.stop();
  if (!slot.alive() && !slot.start(m_starter, processor, m_startGate)) {
    return std::make_unique<Handle>(nullptr, 0);
  }
  const std::uint64_t ticket = slot.give(std::move(body), ended);
  return std::make_unique<Handle>(&slot, ticket);
}

void SearchThreadPool::startAhead(int count, const std::function<int(int index)>& processorFor) {
  const std::lock_guard<std::mutex> lock(m_slotsMutex);
  const std::lock_guard<std::mutex> starting(m_startGate);
  // Every slot made before the first thread starts: the heaps' limit then
  // counts them all at once.
  if (count > 0) slotAt(count - 1);
  for (int index = 0; index < count; ++index) {
    Slot& slot = slotAt(index);
    if (!slot.alive()) slot.start(m_starter, processorFor(index), m_startGate);
  }
}

SearchThreadPool::Slot& SearchThreadPool::slotAt(int index) {
  if (m_slots.size() <= static_cast<std::size_t>(index)) {
    const auto added = static_cast<int>(static_cast<std::size_t>(index) + 1 - m_slots.size());
    while (m_slots.size() <= static_cast<std::size_t>(index)) {
      m_slots.push_back(std::make_unique<Slot>());
    }
    // A heap per search thread beside those of the threads alive: the
    // helpers that run between rounds (reading and preparing the next
    // chunk) share them, as they took the heaps of the rounds' ended
    // threads before.
    platform::limitThreadHeapsToThreadsAnd(added);
  }
  return *m_slots[static_cast<std::size_t>(index)];
}

void SearchThreadPool::end() {
  const std::lock_guard<std::mutex> lock(m_slotsMutex);
  for (auto& slot : m_slots) slot->askToStop();
  for (auto& slot : m_slots) slot->join();
}

void SearchThreadPool::askToEnd() {
  const std::lock_guard<std::mutex> lock(m_slotsMutex);
  for (auto& slot : m_slots) slot->askToStop();
}

std::size_t SearchThreadPool::lend(std::span<std::function<void()>> bodies,
                                   std::vector<std::unique_ptr<LentWorker>>& lent) {
  const std::unique_lock<std::mutex> lock(m_slotsMutex, std::try_to_lock);
  if (!lock.owns_lock() || bodies.empty()) return 0;
  // Under the lock nobody else gives a body: a slot found free stays free.
  std::vector<Slot*> idle;
  for (const auto& slot : m_slots) {
    if (idle.size() < bodies.size() && slot->alive() && slot->holdsNoBody()) {
      idle.push_back(slot.get());
    }
  }
  // Everything that may fail to be made is made before a body is given:
  // once given, a body must have its worker.
  std::vector<std::shared_ptr<LentEnd>> ends;
  std::vector<std::unique_ptr<LentWorker>> workers;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    ends.push_back(std::make_shared<LentEnd>(1));
    workers.push_back(std::make_unique<LentHandle>(ends.back()));
  }
  lent.reserve(lent.size() + idle.size());
  // A tree of wake-ups, slot i waking 2i + 1 and 2i + 2: given from the
  // leaves up, so that a slot that wakes (even before it is told) finds
  // the bodies of those it wakes in their hands.
  const auto at = [&idle](std::size_t i) { return i < idle.size() ? idle[i] : nullptr; };
  for (std::size_t i = idle.size(); i-- > 0;) {
    idle[i]->hold(bodies[i], ends[i], {at(2 * i + 1), at(2 * i + 2)});
  }
  for (auto& worker : workers) lent.push_back(std::move(worker));
  if (!idle.empty()) idle.front()->wake();
  return idle.size();
}

int SearchThreadPool::threadsAlive() const {
  int alive = 0;
  for (const auto& slot : m_slots) alive += slot->alive() ? 1 : 0;
  return alive;
}

}  // namespace korvex
