// EntriesMatchedAcrossChunks: which entries matched a query in the chunks of
// one pass searched so far. Each chunk searches every entry, and its score
// histograms count in bin 0 the entries that matched none of its own
// queries; an entry that matched a query of an earlier chunk only is one
// with a match in the search as a whole, so it must leave bin 0 for the
// distribution to be the whole search's, whatever the chunk size.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

namespace korvex {

class EntriesMatchedAcrossChunks {
 public:
  // A new pass: no chunk searched yet.
  void forget() { m_earlier.clear(); }
  // The entries the chunk just searched matched (in any order, repeats
  // allowed): returns how many entries matched in an earlier chunk and
  // not in this one, then keeps this chunk's for the next.
  std::int32_t addChunk(std::span<const std::uint64_t> matched);

 private:
  std::unordered_set<std::uint64_t> m_earlier;
};

}  // namespace korvex
