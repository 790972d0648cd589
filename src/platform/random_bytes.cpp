/*
 * Fills a buffer from the kernel's getrandom, asking again until all of it is filled.
 */
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace korvex::platform {

int randomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      // Interrupted by a signal, with nothing written: ask again.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace korvex::platform
