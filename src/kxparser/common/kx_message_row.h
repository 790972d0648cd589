// One row of a parser or engine message table: the number a message is
// reported by, its severity (1 error, 2 warning, 3 information, 4-6 debug)
// and its printf-style text. Tables are constant data; the message registry
// keeps pointers to their rows, never copies.
#pragma once

#include <cstdint>

namespace tessolin {

struct kx_message_row {
  std::int32_t severity;
  std::uint32_t number;
  const char* text;
};

}  // namespace tessolin
