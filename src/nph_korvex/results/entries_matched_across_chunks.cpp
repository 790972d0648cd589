#include "nph_korvex/results/entries_matched_across_chunks.h"

#include <algorithm>

namespace korvex {

void EntriesMatchedAcrossChunks::forget() {
  m_earlier.clear();
  m_unnumbered.clear();
  m_earlierCount = 0;
}

std::int32_t EntriesMatchedAcrossChunks::addChunk(std::span<const std::uint64_t> matched) {
  std::vector<std::uint64_t> now(matched.begin(), matched.end());
  std::ranges::sort(now);
  now.erase(std::unique(now.begin(), now.end()), now.end());
  const std::int64_t before = m_earlierCount;
  std::int64_t again = 0;
  for (const std::uint64_t key : now) {
    const auto entry = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    bool seen = false;
    if (entry < 0) {
      // An entry described outside a database has no number to index.
      seen = !m_unnumbered.insert(key).second;
    } else {
      std::vector<bool>& bits = m_earlier[static_cast<std::uint32_t>(key >> 32)];
      const auto at = static_cast<std::size_t>(entry);
      if (at >= bits.size()) bits.resize(std::max(at + 1, bits.size() * 2));
      seen = bits[at];
      bits[at] = true;
    }
    if (seen) {
      ++again;
    } else {
      ++m_earlierCount;
    }
  }
  return static_cast<std::int32_t>(before - again);
}

}  // namespace korvex
