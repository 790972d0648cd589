// CIntSetBuffer: a set of 32-bit integers (the protein numbers of one
// database) as the raw block that travels between master and node: the
// integers in ascending order, four bytes each in the machine's own order
// (little-endian), no count and no separator. The sender sizes the buffer to
// 4n bytes; the receiver to 4n + 1 and merges the n integers into its set.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>

namespace tessolin {

class CIntSetBuffer {
 public:
  void release();
  // The buffer, new (old content dropped) when bytes differs from its size.
  std::uint8_t* reserveBytes(std::int32_t bytes);
  // Sizes the buffer to bytes and writes the set's integers from its start,
  // as many as fit.
  void fillFromSet(std::int32_t bytes, const std::set<int>& values);
  // Inserts the first count integers into values (no more than the buffer
  // holds); nothing for a count below 1.
  void addToSet(std::int32_t count, std::set<int>& values) const;
  // Inserts the whole integers a received block holds into values.
  static void addBlockToSet(std::span<const std::uint8_t> block, std::set<int>& values);

  std::uint8_t* data() { return m_data.get(); }
  const std::uint8_t* data() const { return m_data.get(); }
  std::int32_t size() const { return m_size; }

 private:
  std::unique_ptr<std::uint8_t[]> m_data;
  std::int32_t m_size = 0;
};

}  // namespace tessolin
