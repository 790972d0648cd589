// Runs one piece of work on several threads at once, for the set-up steps
// between the search's passes that split their data among workers
// themselves (by share, by hash, by slot).
//
// Threads: work(w) is called once for every w below workers, each on its
// own thread where one can be had (work(0) on the caller's): an idle
// thread of the lent source first, else a thread started for it; a worker
// that gets neither runs on the caller after work(0). Returns when every
// call has returned; then the first worker's exception, if any, is thrown
// on the caller's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace tessolin {

void runWorkers(std::size_t workers, const std::function<void(std::size_t worker)>& work);

// Two different pieces of work side by side, as runWorkers runs two
// workers: here on the caller's thread, beside on another where one can be
// had, else on the caller after here.
inline void runBeside(const std::function<void()>& here, const std::function<void()>& beside) {
  runWorkers(2, [&](std::size_t worker) { worker == 0 ? here() : beside(); });
}

// A body running on a lent thread: join, and the destructor, wait for its
// end.
class LentWorker {
 public:
  virtual ~LentWorker() = default;
  virtual void join() = 0;
};

// Threads that outlive a piece of work and wait between uses (a search's
// threads between its rounds), which runWorkers borrows rather than
// starting threads of its own: a thread start costs the caller more than
// many a worker's share. Thread-safe.
class WorkerThreadSource {
 public:
  virtual ~WorkerThreadSource() = default;
  // Runs bodies, from the first, on threads of the source that are idle
  // now, one each, as far as there are such threads; their workers are
  // appended to lent in the same order, and the bodies not lent are left
  // as they were. Returns how many were lent.
  virtual std::size_t lend(std::span<std::function<void()>> bodies,
                           std::vector<std::unique_ptr<LentWorker>>& lent) = 0;
};

// Runs body on a thread of its own until it returns, for work that runs
// beside the caller's rather than within one call (the peak list's
// parsing threads beside its reader): an idle thread of the lent source
// where there is one, else a thread started for it. The worker's join, and
// its destructor, wait for the body's end. Throws std::system_error, as
// std::thread does, when no thread can be had.
std::unique_ptr<LentWorker> startWorker(std::function<void()> body);

// While it lives, runWorkers borrows the source's threads; the source lent
// before comes back after. It ends before the source does: a runWorkers
// asking the source for threads at that moment is waited for, and one
// that comes later starts threads of its own.
class WorkerThreadLoan {
 public:
  explicit WorkerThreadLoan(WorkerThreadSource& source);
  ~WorkerThreadLoan();
  WorkerThreadLoan(const WorkerThreadLoan&) = delete;
  WorkerThreadLoan& operator=(const WorkerThreadLoan&) = delete;

 private:
  WorkerThreadSource* m_previous;
};

// The first item of worker's share when items are split into workers
// contiguous shares of nearly equal size (worker == workers: items).
inline std::size_t shareStart(std::size_t items, std::size_t workers, std::size_t worker) {
  return workers == 0 ? 0 : items / workers * worker + std::min(worker, items % workers);
}

// How many of up to workers workers are worth starting for items items
// when a worker's share should hold at least minShare of them: below that
// a thread costs more than it saves (by default, below a few thousand).
inline std::size_t workersFor(std::size_t items, std::size_t workers,
                              std::size_t minShare = 4096) {
  return std::clamp<std::size_t>(items / std::max<std::size_t>(minShare, 1), 1,
                                 std::max<std::size_t>(workers, 1));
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

// The records of count positions, record p made by build(p), in
// contiguous shares of at least minShare positions on up to workers
// workers: the same records in the same order as made one after another,
// so long as build reads only what stays unchanged meanwhile and writes
// only its own record.
template <typename Record, typename Build>
std::vector<Record> buildInShares(int count, std::size_t minShare, std::size_t workers,
                                  const Build& build) {
  std::vector<Record> records(static_cast<std::size_t>(std::max(count, 0)));
  const std::size_t items = records.size();
  workers = workersFor(items, workers, minShare);
  runWorkers(workers, [&](std::size_t w) {
    const std::size_t end = shareStart(items, workers, w + 1);
    for (std::size_t p = shareStart(items, workers, w); p < end; ++p) {
      records[p] = build(static_cast<int>(p));
    }
  });
  return records;
}

// Empties every list of lists, destroying each list's items in contiguous
// shares of at least perWorker items on up to workers workers (each worker
// its share of every list): for items that each own many small blocks,
// which the caller alone would free one by one.
template <typename... Items>
void destroyOnWorkers(std::size_t workers, std::size_t perWorker,
                      std::vector<Items>&... lists) {
  const std::size_t most = std::max({lists.size()...});
  workers = workersFor(most, workers, perWorker);
  if (workers > 1) {
    const auto destroyShare = [workers](auto& items, std::size_t w) {
      const std::size_t n = items.size();
      for (std::size_t i = shareStart(n, workers, w); i < shareStart(n, workers, w + 1); ++i) {
        const auto freed = std::move(items[i]);
      }
    };
    try {
      runWorkers(workers, [&](std::size_t w) { (destroyShare(lists, w), ...); });
    } catch (const std::bad_alloc&) {
      // No room for the workers' own records: what is left goes below.
    }
  }
  (lists.clear(), ...);
}

}  // namespace tessolin
