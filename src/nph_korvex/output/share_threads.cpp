#include "nph_korvex/output/share_threads.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace korvex {

ShareThreads::ShareThreads(int threads)
    : m_capacity(static_cast<std::size_t>(std::max(threads, 1))) {}

ShareThreads::~ShareThreads() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
  }
  m_started.notify_all();
  for (std::thread& thread : m_threads) thread.join();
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
    const std::size_t worker = m_threads.size() + 1;
    // The new thread waits for the run after the last one: this one.
    const std::uint64_t last = m_run;
    try {
      m_threads.emplace_back([this, worker, last] { loop(worker, last); });
    } catch (const std::system_error&) {
      break;
    }
  }
  const std::size_t onThreads = std::min(workers - 1, m_threads.size());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_work = &work;
    m_workers = workers;
    m_running = onThreads;
    m_errors.assign(workers, nullptr);
    ++m_run;
  }
  if (onThreads > 0) m_started.notify_all();
  guarded(0);
  for (std::size_t w = onThreads + 1; w < workers; ++w) guarded(w);
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
    m_work = nullptr;
  }
  for (const std::exception_ptr& error : m_errors) {
    if (error) std::rethrow_exception(error);
  }
}

void ShareThreads::loop(std::size_t worker, std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_started.wait(lock, [&] { return m_ending || m_run != seen; });
    if (m_ending) return;
    seen = m_run;
    if (worker >= m_workers || m_work == nullptr) continue;
    lock.unlock();
    guarded(worker);
    lock.lock();
    if (--m_running == 0) m_done.notify_one();
  }
}

}  // namespace korvex
