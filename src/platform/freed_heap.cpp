#include "platform/freed_heap.h"

#include <malloc.h>

namespace korvex::platform {

void returnFreedHeapToSystem() { ::malloc_trim(0); }

}  // namespace korvex::platform
