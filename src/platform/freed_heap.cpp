#include "platform/freed_heap.h"

#include <malloc.h>

namespace korvex::platform {

void returnFreedHeapToSystem() { ::malloc_trim(0); }

void limitThreadHeaps(int heaps) {
  if (heaps > 0) ::mallopt(M_ARENA_MAX, heaps);
}

}  // namespace korvex::platform
