#include "platform/freed_heap.h"

#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace korvex::platform {

void returnFreedHeapToSystem() { ::malloc_trim(0); }

void limitThreadHeaps(int heaps) {
  if (heaps > 0) ::mallopt(M_ARENA_MAX, heaps);
}

void keepLargeBlocksInHeaps() {
  // The top a heap may keep free stays at its start-up value: raised with
  // it, a larger search's peak memory grew by a percent or two.
  constexpr int kLargestHeapBlock = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
}

void reserveThreadHeap(std::size_t bytes) {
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
