#include "nph_korvex/results/entries_matched_across_chunks.h"

#include <algorithm>
#include <vector>

namespace korvex {

std::int32_t EntriesMatchedAcrossChunks::addChunk(std::span<const std::uint64_t> matched) {
  std::vector<std::uint64_t> now(matched.begin(), matched.end());
  std::ranges::sort(now);
  now.erase(std::unique(now.begin(), now.end()), now.end());
  const auto again = std::ranges::count_if(
      now, [this](std::uint64_t entry) { return m_earlier.contains(entry); });
  const auto onlyEarlier = static_cast<std::int32_t>(static_cast<std::int64_t>(m_earlier.size()) -
                                                     static_cast<std::int64_t>(again));
  m_earlier.insert(now.begin(), now.end());
  return onlyEarlier;
}

}  // namespace korvex
