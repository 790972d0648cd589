/*
 * Runs the shares of one job in parallel, borrowing threads from a process-wide source while a
 * WorkerThreadLoan is alive and starting its own otherwise. Share 0 and the shares that found no
 * thread run on the caller. Exceptions wait in one place per share until the workers have ended.
 */
#include "nph_korvex/util/worker_threads.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvex {

namespace {

std::atomic<WorkerThreadSource*> g_lentThreads{nullptr};

}  // namespace

// Loans nest: each keeps the source it replaced and puts it back, so they must end in reverse
// order.
WorkerThreadLoan::WorkerThreadLoan(WorkerThreadSource& source)
    : m_previous(g_lentThreads.exchange(&source)) {}

WorkerThreadLoan::~WorkerThreadLoan() { g_lentThreads.store(m_previous); }

void runWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work) {
  if (workers == 0) return;
  std::vector<std::exception_ptr> errors(workers);
  const auto guarded = [&](std::size_t w) {
    try {
      work(w);
    } catch (...) {
      errors[w] = std::current_exception();
    }
  };
  WorkerThreadSource* const source = g_lentThreads.load();
  std::size_t started = 1;
  {
    // Declared after what the workers use, so that every worker has ended
    // before that goes, however this block is left.
    std::vector<std::jthread> pool;
    std::vector<std::unique_ptr<LentWorker>> lent;
    pool.reserve(workers - 1);
    lent.reserve(workers - 1);
    for (; started < workers; ++started) {
      if (source != nullptr) {
        std::function<void()> body = [&guarded, started] { guarded(started); };
        if (std::unique_ptr<LentWorker> worker = source->lend(body)) {
          lent.push_back(std::move(worker));
          continue;
        }
      }
      try {
        pool.emplace_back(guarded, started);
      } catch (const std::system_error&) {
        // started stays at the first share without a thread, from which the caller carries on
        // after its own.
        break;
      }
    }
    guarded(0);
    for (std::size_t w = started; w < workers; ++w) guarded(w);
    for (const std::unique_ptr<LentWorker>& worker : lent) worker->join();
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace korvex
