/*
 * Splits a run's shares between the calling thread and waiting threads, using semaphores for both
 * the start and the finish. A run fills in the work pointer and error slots before it releases any
 * thread, and reads the errors after collecting one done signal per thread used. Exceptions are
 * caught per share, so a failing share neither ends its thread nor stops the others.
 */
#include "nph_korvex/output/share_threads.h"

#include <algorithm>
#include <system_error>

namespace korvex {

ShareThreads::ShareThreads(int threads)
    : m_capacity(static_cast<std::size_t>(std::max(threads, 1))) {
  // Room for every thread now: a started thread's entry cannot then fail
  // to be kept.
  m_threads.reserve(m_capacity - 1);
}

ShareThreads::~ShareThreads() {
  m_ending = true;
  for (const auto& thread : m_threads) thread->go.release();
  for (const auto& thread : m_threads) thread->thread.join();
}

void ShareThreads::guarded(std::size_t worker) {
  try {
    (*m_work)(worker);
  } catch (...) {
    m_errors[worker] = std::current_exception();
  }
}

void ShareThreads::run(std::size_t workers,
                       const std::function<void(std::size_t worker)>& work) {
  if (workers == 0) return;
  // Threads the system refused before are asked for again.
  while (m_threads.size() + 1 < std::min(workers, m_capacity)) {
    auto thread = std::make_unique<Thread>(m_threads.size() + 1);
    Thread& kept = *thread;
    try {
      kept.thread = std::thread([this, &kept] { loop(kept); });
    } catch (const std::system_error&) {
      break;
    }
    m_threads.push_back(std::move(thread));
  }
  // With capacity 4 and 6 workers, three threads take shares 1 to 3, and the caller runs share 0,
  // then 4 and 5.
  const std::size_t onThreads = std::min(workers - 1, m_threads.size());
  m_work = &work;
  m_errors.assign(workers, nullptr);
  for (std::size_t i = 0; i < onThreads; ++i) m_threads[i]->go.release();
  guarded(0);
  for (std::size_t w = onThreads + 1; w < workers; ++w) guarded(w);
  // The threads call the caller's function through m_work, so run must not return before they
  // finish.
  for (std::size_t i = 0; i < onThreads; ++i) m_done.acquire();
  m_work = nullptr;
  for (const std::exception_ptr& error : m_errors) {
    if (error) std::rethrow_exception(error);
  }
}

void ShareThreads::loop(Thread& thread) {
  while (true) {
    thread.go.acquire();
    if (m_ending) return;
    guarded(thread.worker);
    m_done.release();
  }
}

}  // namespace korvex
