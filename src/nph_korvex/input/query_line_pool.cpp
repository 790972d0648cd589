/*
 * Hands out line buffers by moving a count along a vector, so released strings keep their
 * capacity.
 */
#include "nph_korvex/input/query_line_pool.h"

namespace korvex {

QueryLinePool::QueryLinePool(std::size_t bufferSize, int preallocated, std::size_t maxLineLength)
    : m_bufferSize(bufferSize), m_maxLineLength(maxLineLength) {
  for (int i = 0; i < preallocated; ++i) {
    m_buffers.emplace_back();
    m_buffers.back().reserve(m_bufferSize);
  }
}

// The reference holds until a later call has to add a buffer, since the vector may then move its
// strings.
std::string& QueryLinePool::next() {
  if (static_cast<std::size_t>(m_count) >= m_buffers.size()) {
    m_buffers.emplace_back();
    m_buffers.back().reserve(m_bufferSize);
  }
  std::string& buffer = m_buffers[static_cast<std::size_t>(m_count)];
  ++m_count;
  buffer.clear();
  return buffer;
}

void QueryLinePool::dropLast() {
  if (m_count > 0) {
    --m_count;
    m_buffers[static_cast<std::size_t>(m_count)].clear();
  }
}

}  // namespace korvex
