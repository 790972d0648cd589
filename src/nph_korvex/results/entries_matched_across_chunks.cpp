#include "nph_korvex/results/entries_matched_across_chunks.h"

#include <algorithm>
#include <cstddef>

namespace korvex {

void EntriesMatchedAcrossChunks::forget() {
  m_earlier.clear();
  m_unnumbered.clear();
  m_earlierCount = 0;
}

namespace {

// Above this many ascending runs a plain sort is cheaper than merging them.
constexpr std::size_t kMostRunsMerged = 64;

// Sorts keys as std::sort would. The chunk's list is the threads' lists one
// after another, each ascending (a thread takes entries in order): those
// runs are merged rather than the whole sorted again.
void sortRuns(std::vector<std::uint64_t>& keys) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i] < keys[i - 1]) {
      bounds.push_back(i);
      if (bounds.size() > kMostRunsMerged) {
        std::ranges::sort(keys);
        return;
      }
    }
  }
  bounds.push_back(keys.size());
  for (std::size_t width = 1; width + 1 < bounds.size(); width *= 2) {
    for (std::size_t first = 0; first + width + 1 < bounds.size(); first += 2 * width) {
      const auto at = [&keys, &bounds](std::size_t bound) {
        return keys.begin() +
               static_cast<std::ptrdiff_t>(bounds[std::min(bound, bounds.size() - 1)]);
      };
      std::inplace_merge(at(first), at(first + width), at(first + 2 * width));
    }
  }
}

}  // namespace

std::int32_t EntriesMatchedAcrossChunks::addChunk(std::span<const std::uint64_t> matched) {
  std::vector<std::uint64_t> now(matched.begin(), matched.end());
  sortRuns(now);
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
