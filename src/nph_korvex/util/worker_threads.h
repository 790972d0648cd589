// Runs one piece of work on several threads at once, for the set-up steps
// between the search's passes that split their data among workers
// themselves (by share, by hash, by slot).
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
#include <vector>

namespace korvex {

void runWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work);

// Runs work(w) for every w below its first argument as runWorkers does,
// work(0) on the caller's thread, wherever its threads come from (the
// search thread pool's runShares, or runWorkers).
using ShareRunner = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;

// The first item of worker's share when items are split into workers
// contiguous shares of nearly equal size (worker == workers: items).
inline std::size_t shareStart(std::size_t items, std::size_t workers, std::size_t worker) {
  return workers == 0 ? 0 : items / workers * worker + std::min(worker, items % workers);
}

// How many of up to workers workers are worth starting for items items:
// below a few thousand items a thread costs more than it saves.
inline std::size_t workersFor(std::size_t items, std::size_t workers) {
  return std::clamp<std::size_t>(items / 4096, 1, std::max<std::size_t>(workers, 1));
}

// Sorts items on up to workers workers, as std::sort would: shares sorted
// apart, then merged in pairs. Equal items may end in another order than
// std::sort leaves them, so keys should be unique.
template <typename T>
void sortOnWorkers(std::vector<T>& items, std::size_t workers) {
  const std::size_t n = items.size();
  workers = workersFor(n, workers);
  const auto at = [&](std::size_t share) {
    return items.begin() + static_cast<std::ptrdiff_t>(shareStart(n, workers, share));
  };
  runWorkers(workers, [&](std::size_t w) { std::sort(at(w), at(w + 1)); });
  for (std::size_t width = 1; width < workers; width *= 2) {
    const std::size_t merges = (workers + 2 * width - 1) / (2 * width);
    runWorkers(merges, [&](std::size_t m) {
      const std::size_t first = m * 2 * width;
      std::inplace_merge(at(first), at(std::min(first + width, workers)),
                         at(std::min(first + 2 * width, workers)));
    });
  }
}

}  // namespace korvex
