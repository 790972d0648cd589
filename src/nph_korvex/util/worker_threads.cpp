#include "nph_korvex/util/worker_threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace korvex {

void runWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work) {
  if (workers == 0) return;
  std::size_t started = 1;
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (; started < workers; ++started) {
      try {
        pool.emplace_back(work, started);
      } catch (const std::system_error&) {
        break;
      }
    }
    work(0);
    for (std::size_t w = started; w < workers; ++w) work(w);
  }
}

}  // namespace korvex
