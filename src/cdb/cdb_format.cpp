/*
 * Converts cdb integers, hashes keys and reads fixed-size blocks, keeping no state of its own
 * between calls.
 */
#include "cdb/cdb_format.h"

#include <cerrno>

#include "platform/descriptor_io.h"

namespace korvex::cdb {

void cdb_widths_for_format(cdb_widths& widths, int format) {
  if (format == 1)
    widths = {4, 4, 8, static_cast<std::uint32_t>(kFormat1HeaderSize), 4, 4, 4};
  else
    widths = {8, 4, 12, static_cast<std::uint32_t>(kFormat2HeaderSize), 4, 4, 4};
}

std::uint32_t cdb_key_hash(const void* key, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(key);
  std::uint32_t hash = kHashStart;
  // For the one-byte key "a", 5381 * 33 = 177573, and XOR with 97 gives 177604. An empty key keeps
  // the start value.
  for (std::size_t i = 0; i < length; ++i) hash = (hash * 33u) ^ bytes[i];
  return hash;
}

std::uint64_t cdb_get_le(const unsigned char* bytes, unsigned width) {
  if (!bytes) return 0;
  std::uint64_t value = 0;
  // Starts at the most significant byte, so 34 12 becomes 0x12, then 0x1234.
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void cdb_put_le(std::uint64_t value, unsigned char* bytes, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

bool readExactly(int fd, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t got = platform::readSome(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // End of file is not a read error and sets no errno of its own.
      if (got == 0) errno = EPROTO;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace korvex::cdb
