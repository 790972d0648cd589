#include "kxparser/common/failed_allocation.h"

#include <new>
#include <thread>

namespace tessolin {

void endAsFailedAllocation() {
  for (;;) {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    // Back from it: another thread's report of the same is ending the
    // process.
    std::this_thread::yield();
  }
}

}  // namespace tessolin
