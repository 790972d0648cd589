// Runs one piece of work on several threads at once, for the set-up steps
// between the search's passes that split their data among workers
// themselves (by chunk, by hash, by slot).
//
// Threads: work(w) is called once for every w below workers, each on its
// own thread where one can be started (work(0) on the caller's); a worker
// that cannot be started runs on the caller after work(0). Returns when
// every call has returned; then the first worker's exception, if any,
// is thrown on the caller's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace korvex {

void runWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work);

// The first item of worker's share when items are split into workers
// contiguous shares of nearly equal size (worker == workers: items).
inline std::size_t shareStart(std::size_t items, std::size_t workers, std::size_t worker) {
  return workers == 0 ? 0 : items / workers * worker + std::min(worker, items % workers);
}

}  // namespace korvex
