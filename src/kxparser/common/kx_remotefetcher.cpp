/*
 * Keeps one process-wide fetcher pointer in a function-local atomic, which exists from its first
 * use and can be read and replaced from different threads. The pointer is not owned: replacing it
 * deletes nothing.
 */
#include "kxparser/common/kx_remotefetcher.h"

#include <atomic>

namespace tessolin {
namespace {

std::atomic<kx_remotefetcher*>& installedFetcher() {
  static std::atomic<kx_remotefetcher*> fetcher{nullptr};
  return fetcher;
}

}  // namespace

kx_remotefetcher* kx_remotefetcher::processFetcher() { return installedFetcher().load(); }

void kx_remotefetcher::setProcessFetcher(kx_remotefetcher* fetcher) {
  installedFetcher().store(fetcher);
}

}  // namespace tessolin
