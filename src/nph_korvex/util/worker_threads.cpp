#include "nph_korvex/util/worker_threads.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvex {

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
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (; started < workers; ++started) {
      try {
        pool.emplace_back(guarded, started);
      } catch (const std::system_error&) {
        break;
      }
    }
    guarded(0);
    for (std::size_t w = started; w < workers; ++w) guarded(w);
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace korvex
