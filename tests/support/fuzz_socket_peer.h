// The far end of a fuzz target's socket pair: it sends the input, ends its
// sending half, and reads what the other end answers until that end closes,
// so that the reader under test sees exactly the input, then the end of the
// stream, and never blocks on a full pipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace korvex::test {

inline void playFuzzPeer(int fd, const std::uint8_t* data, std::size_t size) {
  int error = 0;
  for (std::size_t sent = 0; sent < size;) {
    const std::int64_t n = platform::sendSome(fd, data + sent, size - sent, error);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  platform::shutdownSending(fd);
  char sink[4096];
  while (platform::receiveSome(fd, sink, sizeof sink, error) > 0) {
  }
  platform::closeSocketDescriptor(fd);
}

}  // namespace korvex::test
