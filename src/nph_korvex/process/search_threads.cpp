/*
 * Drives the threads that search one database, from their start to their join. runDatabaseThreads
 * either lets the body run on the calling thread, which then polls from inside the body through
 * LookAtInterval, or starts the threads through the hooks, gives them time to start, polls until
 * pollStep returns false and joins them. Each thread tells a shared ThreadEndSignal when its body
 * ends, so that a wait on it need not last the full interval. takeNextEntry hands out entry
 * numbers from a shared counter without a lock.
 */
#include "nph_korvex/process/search_threads.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "nph_korvex/scoring/search_thread_poll.h"
#include "tessolin/process/kx_thread.h"

namespace korvex {
namespace {

// The thread gets a pointer to this object, so the destructor joins before the members go. A
// thread that never started, or was joined already, is not joined.
class KxSearchThread : public SearchThread {
 public:
  KxSearchThread(std::function<void()> body, int processor, ThreadEndSignal* ended)
      : m_body(std::move(body)), m_ended(ended) {
    m_thread = std::make_unique<tessolin::kx_thread::CThread>(
        &KxSearchThread::entry, this, processor, true,
        tessolin::kx_thread::CThread::kDefaultStackSize);
  }
  ~KxSearchThread() override {
    if (m_thread->started() && !m_thread->joined()) m_thread->join();
  }
  bool started() const override { return m_thread->started(); }
  void join() override {
    if (m_thread->started() && !m_thread->joined()) m_thread->join();
  }

 private:
  static unsigned entry(tessolin::kx_thread::CThread* thread) {
    auto* self = static_cast<KxSearchThread*>(thread->data());
    thread->bindToProcessor();
    self->m_body();
    thread->recordCpuTimes();
    // Comes last, so that whoever it wakes finds the body finished and the CPU times recorded.
    if (self->m_ended != nullptr) self->m_ended->notify();
    return 0;
  }

  std::function<void()> m_body;
  ThreadEndSignal* m_ended;
  std::unique_ptr<tessolin::kx_thread::CThread> m_thread;
};

void runOnCallingThread(DatabaseThreadHooks& hooks, int intervalMs) {
  hooks.onThreadsStarted();
  std::exception_ptr lookFailure;
  LookAtInterval look(
      intervalMs, [&hooks] { return hooks.steadyMs(); },
      [&hooks, &lookFailure] {
        try {
          hooks.pollStep();
        } catch (...) {
          // Out of the body as a kill request takes it, so that its row
          // ends stopped rather than failed; the failure itself is the
          // caller's.
          lookFailure = std::current_exception();
          throw CFinishThreadException();
        }
      });
  hooks.searchOnCallingThread([&look] { look(); });
  // Comes before the final look, so a poll that failed is not called again.
  if (lookFailure) std::rethrow_exception(lookFailure);
  // The look a thread's end brings in the poll loop: the last progress, and
  // the kill request the body may have stopped for.
  hooks.pollStep();
}

}  // namespace

std::int64_t DatabaseThreadHooks::steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The first look is due one interval after construction. m_nextLookMs is computed from
// m_intervalMs and m_clock, so both must be declared before it in the class.
LookAtInterval::LookAtInterval(int intervalMs, std::function<std::int64_t()> clock,
                               std::function<void()> look)
    : m_intervalMs(intervalMs),
      m_clock(std::move(clock)),
      m_look(std::move(look)),
      m_nextLookMs(m_clock() + m_intervalMs) {}

// Cheap enough for an inner loop: most calls only count down, and the clock is read when the count
// runs out.
void LookAtInterval::operator()() {
  if (--m_callsBeforeClockRead > 0) return;
  m_callsBeforeClockRead = kCallsPerClockRead;
  const std::int64_t now = m_clock();
  if (now < m_nextLookMs) return;
  // Counted from now, not from the missed time: with an interval of 500, a look due at 1500 but
  // made at 1700 puts the next at 2200. Set before the look, so it holds even if that throws.
  m_nextLookMs = now + m_intervalMs;
  m_look();
}

void ThreadEndSignal::notify() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_ends;
  }
  m_ended.notify_one();
}

// Ends that came since the last wait are not lost: with m_ends at 3 and m_seen at 1 it returns at
// once, and both ends are then taken as seen.
void ThreadEndSignal::waitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_ended.wait_for(lock, std::chrono::milliseconds(milliseconds),
                   [this] { return m_ends != m_seen; });
  m_seen = m_ends;
}

DatabaseThreadsOutcome runDatabaseThreads(DatabaseThreadHooks& hooks,
                                          const DatabaseThreadSettings& settings,
                                          int* startedThreads) {
  const int count = std::max(1, settings.threads);
  if (count == 1 && hooks.searchesOnCallingThread()) {
    if (startedThreads != nullptr) *startedThreads = 1;
    runOnCallingThread(hooks, settings.sleepMs);
    return DatabaseThreadsOutcome::kSearched;
  }
  // Outlives the threads: they are joined below, or by their destructors
  // on the way out, before it goes.
  ThreadEndSignal ended;
  std::vector<std::unique_ptr<SearchThread>> threads(count);
  for (int i = 0; i < count; ++i) threads[i] = hooks.startThread(i, hooks.processorFor(i), ended);

  auto countStarted = [&threads] {
    int started = 0;
    for (const auto& thread : threads) started += thread && thread->started() ? 1 : 0;
    return started;
  };
  int started = countStarted();
  // The count above was look number one, so startChecks of 5 sleeps at most four times.
  for (int look = 1; started < count && look < settings.startChecks; ++look) {
    hooks.sleepMs(settings.sleepMs);
    started = countStarted();
  }
  if (startedThreads != nullptr) *startedThreads = started;
  if (started < count) {
    hooks.reportNotAllStarted(std::to_string(started) + "/" + std::to_string(count));
    for (int i = 0; i < count; ++i) {
      if (!threads[i] || !threads[i]->started()) hooks.markNotStarted(i);
    }
    // A partial start goes on with the threads there are, 3 of 4 for example; only none at all
    // ends the step.
    if (started == 0) return DatabaseThreadsOutcome::kNoThreadStarted;
  }

  hooks.onThreadsStarted();
  // Polls at least once, even when every thread has already ended.
  do {
    hooks.waitForThreads(ended, settings.sleepMs);
  } while (hooks.pollStep());

  for (auto& thread : threads) {
    if (thread && thread->started()) thread->join();
  }
  return DatabaseThreadsOutcome::kSearched;
}

// The counter holds the last entry given out; a negative lastEntry means no upper limit. With the
// counter at 7 and lastEntry 8, one caller gets 8 and the next gets false. A failed exchange
// reloads current, so both limits are tested again.
bool takeNextEntry(std::int32_t* counter, std::int32_t lastEntry, std::int32_t& entry) {
  std::atomic_ref<std::int32_t> shared(*counter);
  std::int32_t current = shared.load();
  // A compare-exchange rather than a plain add: at the top of the int32
  // range the counter must stop instead of wrapping to negative entries.
  do {
    if (current == std::numeric_limits<std::int32_t>::max()) return false;
    if (lastEntry >= 0 && current >= lastEntry) return false;
  } while (!shared.compare_exchange_weak(current, current + 1));
  entry = current + 1;
  return true;
}

// Returns an object even when the system refused the thread; started() tells.
std::unique_ptr<SearchThread> startKxThread(std::function<void()> body, int processor,
                                            ThreadEndSignal* ended) {
  return std::make_unique<KxSearchThread>(std::move(body), processor, ended);
}

}  // namespace korvex
