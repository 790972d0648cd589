/*
 * Repeats pread, moving buffer and offset on together, until size is reached or the file ends.
 */
#include "platform/positioned_read.h"

#include <unistd.h>

#include <cerrno>

namespace korvex::platform {

std::int64_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the error are not reported, even though buffer already holds them.
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace korvex::platform
