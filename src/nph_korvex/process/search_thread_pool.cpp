#include "nph_korvex/process/search_thread_pool.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/freed_heap.h"

namespace korvex {

// One thread of the pool and the body in its hand. given and done count
// the bodies handed over and finished: a handle waits for its own number.
class SearchThreadPool::Slot {
 public:
  bool alive() const { return m_thread != nullptr; }
  int processor() const { return m_processor; }

  // False when the system refused the thread.
  bool start(const ThreadStarter& starter, int processor) {
    m_processor = processor;
    m_thread = starter([this] { loop(); }, processor);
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
  void loop() {
    while (true) {
      std::function<void()> body;
      ThreadEndSignal* ended = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopping || m_given != m_done; });
        if (m_given == m_done) return;
        body = std::move(m_body);
        m_body = nullptr;
        ended = m_ended;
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
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_body;
  ThreadEndSignal* m_ended = nullptr;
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

SearchThreadPool::SearchThreadPool()
    : SearchThreadPool([](std::function<void()> loop, int processor) {
        return startKxThread(std::move(loop), processor);
      }) {}

SearchThreadPool::SearchThreadPool(ThreadStarter starter) : m_starter(std::move(starter)) {}

SearchThreadPool::~SearchThreadPool() { end(); }

std::unique_ptr<SearchThread> SearchThreadPool::run(int index, int processor,
                                                    std::function<void()> body,
                                                    ThreadEndSignal* ended) {
  if (m_slots.size() <= static_cast<std::size_t>(index)) {
    while (m_slots.size() <= static_cast<std::size_t>(index)) {
      m_slots.push_back(std::make_unique<Slot>());
    }
    // A heap per search thread and the main thread's: the helpers that run
    // between rounds (reading and preparing the next chunk) share them,
    // as they took the heaps of the rounds' ended threads before.
    platform::limitThreadHeaps(static_cast<int>(m_slots.size()) + 1);
  }
  Slot& slot = *m_slots[static_cast<std::size_t>(index)];
  if (slot.alive() && slot.processor() != processor) slot.stop();
  if (!slot.alive() && !slot.start(m_starter, processor)) {
    return std::make_unique<Handle>(nullptr, 0);
  }
  const std::uint64_t ticket = slot.give(std::move(body), ended);
  return std::make_unique<Handle>(&slot, ticket);
}

void SearchThreadPool::runShares(std::size_t workers,
                                 const std::function<void(std::size_t)>& work) {
  if (workers == 0) return;
  std::vector<std::exception_ptr> errors(workers);
  const auto guarded = [&](std::size_t w) {
    try {
      work(w);
    } catch (...) {
      errors[w] = std::current_exception();
    }
  };
  std::vector<std::size_t> refused;
  {
    // Declared after what the shares refer to: an exception on the way
    // joins the shares already handed over before those go.
    std::vector<std::unique_ptr<SearchThread>> handed;
    for (std::size_t w = 1; w < workers; ++w) {
      const int index = static_cast<int>(w);
      const bool alive = w < m_slots.size() && m_slots[w]->alive();
      std::unique_ptr<SearchThread> handle =
          run(index, alive ? m_slots[w]->processor() : -1, [&guarded, w] { guarded(w); }, nullptr);
      if (handle->started()) {
        handed.push_back(std::move(handle));
      } else {
        refused.push_back(w);
      }
    }
    guarded(0);
    for (const std::size_t w : refused) guarded(w);
    for (const auto& handle : handed) handle->join();
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

void SearchThreadPool::end() {
  for (auto& slot : m_slots) slot->askToStop();
  for (auto& slot : m_slots) slot->join();
}

int SearchThreadPool::threadsAlive() const {
  int alive = 0;
  for (const auto& slot : m_slots) alive += slot->alive() ? 1 : 0;
  return alive;
}

}  // namespace korvex
