/*
 * Lays a set of integers out as a flat block of four-byte values and merges such a block back into
 * a set. Filling sizes the buffer first and then copies what fits, while both ways of reading end
 * in the same block walk.
 */
#include "tessolin/cluster/int_set_buffer.h"

#include <algorithm>
#include <cstring>

namespace tessolin {

void CIntSetBuffer::release() {
  m_data.reset();
  m_size = 0;
}

std::uint8_t* CIntSetBuffer::reserveBytes(std::int32_t bytes) {
  if (bytes != m_size) {
    release();
    if (bytes > 0) {
      m_data = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bytes));
      m_size = bytes;
    }
  }
  return m_data.get();
}

void CIntSetBuffer::fillFromSet(std::int32_t bytes, const std::set<int>& values) {
  std::uint8_t* out = reserveBytes(bytes);
  // Whole integers that fit: 13 bytes give room for 3. An empty buffer gives 0, so the null
  // pointer is not written to.
  std::size_t room = static_cast<std::size_t>(m_size) / sizeof(std::int32_t);
  for (auto it = values.begin(); it != values.end() && room > 0; ++it, --room) {
    const std::int32_t value = *it;
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
  }
}

void CIntSetBuffer::addToSet(std::int32_t count, std::set<int>& values) const {
  if (count < 1) return;
  const std::size_t bytes = std::min(static_cast<std::size_t>(count) * sizeof(std::int32_t),
                                     static_cast<std::size_t>(m_size));
  addBlockToSet({m_data.get(), bytes}, values);
}

void CIntSetBuffer::addBlockToSet(std::span<const std::uint8_t> block, std::set<int>& values) {
  // A tail under four bytes is dropped: 13 bytes are read at 0, 4 and 8.
  for (std::size_t at = 0; at + sizeof(std::int32_t) <= block.size(); at += sizeof(std::int32_t)) {
    std::int32_t value = 0;
    std::memcpy(&value, block.data() + at, sizeof value);
    values.insert(value);
  }
}

}  // namespace tessolin
