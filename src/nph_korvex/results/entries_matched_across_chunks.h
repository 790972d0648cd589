// EntriesMatchedAcrossChunks: which entries matched a query in the chunks of
// one pass searched so far. Each chunk searches every entry, and its score
// histograms count in bin 0 the entries that matched none of its own
// queries; an entry that matched a query of an earlier chunk only is one
// with a match in the search as a whole, so it must leave bin 0 for the
// distribution to be the whole search's, whatever the chunk size.
//
// A bit per entry number, per database and frame, so that a large database
// costs an eighth of a byte per entry however many of them matched.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace korvex {

class EntriesMatchedAcrossChunks {
 public:
  // A new pass: no chunk searched yet.
  void forget();
  // The entries (entryKey) the chunk just searched matched, in any order,
  // repeats allowed: returns how many entries matched in an earlier chunk
  // and not in this one, then keeps this chunk's for the next.
  std::int32_t addChunk(std::span<const std::uint64_t> matched);

 private:
  // By database and frame (the key's upper half), a bit per entry number.
  std::map<std::uint32_t, std::vector<bool>> m_earlier;
  std::set<std::uint64_t> m_unnumbered;
  std::int64_t m_earlierCount = 0;
};

}  // namespace korvex
