#include "tessolin/cluster/int_set_buffer.h"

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
  std::size_t room = static_cast<std::size_t>(m_size) / sizeof(std::int32_t);
  for (auto it = values.begin(); it != values.end() && room > 0; ++it, --room) {
    const std::int32_t value = *it;
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
  }
}

void CIntSetBuffer::addToSet(std::int32_t count, std::set<int>& values) const {
  const std::int32_t held = m_size / static_cast<std::int32_t>(sizeof(std::int32_t));
  const std::int32_t n = count < held ? count : held;
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t value = 0;
    std::memcpy(&value, m_data.get() + static_cast<std::size_t>(i) * sizeof value, sizeof value);
    values.insert(value);
  }
}

}  // namespace tessolin
