#include "platform/freed_heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace korvex::platform {
namespace {

// The largest block the heaps keep rather than map apart, once
// keepLargeBlocksInHeaps has raised it; 0 until then.
std::atomic<std::size_t> g_largestHeapBlock{0};

// Keeps a malloc and free pair that nothing reads from being dropped by the
// compiler, without touching the block's pages.
void keepCall(void* block) { asm volatile("" : : "r"(block) : "memory"); }

}  // namespace

void returnFreedHeapToSystem() { ::malloc_trim(0); }

void limitThreadHeapsToThreadsAnd(int more) {
  // The heaps of ended threads wait for the next threads to start, which
  // take them before any new one is made: only the living hold heaps.
  std::error_code error;
  int alive = 0;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    ++alive;
  }
  if (error || alive == 0) alive = 1;
  ::mallopt(M_ARENA_MAX, alive + std::max(more, 0));
}

void keepLargeBlocksInHeaps() {
  // The top a heap may keep free stays at its start-up value: raised with
  // it, a larger search's peak memory grew by a percent or two.
  constexpr int kLargestHeapBlock = 32 << 20;
  if (::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1) {
    g_largestHeapBlock.store(kLargestHeapBlock);
  }
}

void keepFreedPagesToTheEnd() {
  // A top above this is never trimmed: no heap reaches it.
  constexpr int kNeverTrimmed = std::numeric_limits<int>::max();
  ::mallopt(M_TRIM_THRESHOLD, kNeverTrimmed);
}

void reserveThreadHeap(std::size_t bytes) {
  // One block where the heaps keep blocks of that size: one step of the
  // heap's growth and the two pages its bounds are written in. Several
  // threads starting at once otherwise grew their heaps in as many steps as
  // pieces, each taking the address-space lock and faulting a page in,
  // while the thread that started them went on with its own work.
  if (bytes < g_largestHeapBlock.load()) {
    void* block = std::malloc(bytes);
    keepCall(block);
    std::free(block);
    return;
  }
  // Pieces below the smallest size the allocator maps apart, so that they
  // come from the thread's heap; touched so that no compiler drops them.
  constexpr std::size_t kPiece = 120 * 1024;
  std::vector<void*> pieces;
  pieces.reserve(bytes / kPiece + 1);
  for (std::size_t reached = 0; reached < bytes; reached += kPiece) {
    void* piece = std::malloc(kPiece);
    if (piece == nullptr) break;
    *static_cast<volatile char*>(piece) = 0;
    pieces.push_back(piece);
  }
  // Freed together, the pieces fall back into the heap's top, which the
  // allocator trims: the pages go back, the reach stays.
  for (void* piece : pieces) std::free(piece);
}

}  // namespace korvex::platform
