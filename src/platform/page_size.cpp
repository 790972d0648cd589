/*
 * Caches the sysconf answer in a static local, which C++ initializes once even under concurrent
 * first calls.
 */
#include "platform/page_size.h"

#include <unistd.h>

namespace korvex::platform {

std::size_t pageSize() {
  static const std::size_t size = [] {
    const long asked = ::sysconf(_SC_PAGESIZE);
    return asked > 0 ? static_cast<std::size_t>(asked) : std::size_t{4096};
  }();
  return size;
}

}  // namespace korvex::platform
