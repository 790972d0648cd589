#include "tessolin/process/worker_threads.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessolin {

namespace {

// A loan ends only while no runWorkers is asking its source for threads:
// the source may go right after. Bodies already lent end within the
// source's life (its end waits for them) and tell their borrowers apart
// from it.
std::shared_mutex g_loanMutex;
WorkerThreadSource* g_lentThreads = nullptr;

// A worker on a thread started for it alone.
class OwnThreadWorker : public LentWorker {
 public:
  explicit OwnThreadWorker(std::function<void()> body) : m_thread(std::move(body)) {}
  ~OwnThreadWorker() override { join(); }
  void join() override {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<LentWorker> startWorker(std::function<void()> body) {
  {
    const std::shared_lock<std::shared_mutex> loan(g_loanMutex);
    if (g_lentThreads != nullptr) {
      std::vector<std::unique_ptr<LentWorker>> lent;
      if (g_lentThreads->lend(std::span(&body, 1), lent) == 1) return std::move(lent.front());
    }
  }
  return std::make_unique<OwnThreadWorker>(std::move(body));
}

WorkerThreadLoan::WorkerThreadLoan(WorkerThreadSource& source) {
  const std::unique_lock<std::shared_mutex> lock(g_loanMutex);
  m_previous = std::exchange(g_lentThreads, &source);
}

WorkerThreadLoan::~WorkerThreadLoan() {
  const std::unique_lock<std::shared_mutex> lock(g_loanMutex);
  g_lentThreads = m_previous;
}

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
  std::size_t started = 1;
  {
    // Declared after what the workers use, so that every worker has ended
    // before that goes, however this block is left.
    std::vector<std::jthread> pool;
    std::vector<std::unique_ptr<LentWorker>> lent;
    pool.reserve(workers - 1);
    lent.reserve(workers - 1);
    if (workers > 1) {
      const std::shared_lock<std::shared_mutex> loan(g_loanMutex);
      if (g_lentThreads != nullptr) {
        std::vector<std::function<void()>> bodies;
        bodies.reserve(workers - 1);
        for (std::size_t w = 1; w < workers; ++w) {
          bodies.emplace_back([&guarded, w] { guarded(w); });
        }
        started += g_lentThreads->lend(bodies, lent);
      }
    }
    for (; started < workers; ++started) {
      try {
        pool.emplace_back(guarded, started);
      } catch (const std::system_error&) {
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

}  // namespace tessolin
