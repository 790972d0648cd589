// CTagMatches: where the valid tags of one query occur in one reading of a
// candidate peptide (its residue string, or that string reversed), in
// ascending order of position.
//
// The list holds twice the query's tag count. A peptide with more
// occurrences overflows: each entry then becomes a stream of its tag's
// further occurrences, searched on demand by next(), so a walk still yields
// every occurrence in ascending order (a tag holding several entries hands
// its later occurrences out once per entry, adjacent); the next
// findMatches rebuilds such a list from the start, while a list that did
// not overflow is only rewound.
//
// Each search thread owns its lists and its own compiled copy of every
// tag's forward pattern (a match writes into the pattern object).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nph_korvex/mods/seq_tag.h"
#include "platform/extended_regex.h"

namespace korvex {

struct TagOccurrence {
  std::int32_t tagIndex = 0;
  std::int32_t start = 0;  // first matched residue
  std::int32_t end = 0;    // one past the last
};

class CTagMatches {
 public:
  virtual ~CTagMatches() = default;

  // Room for twice tagCount occurrences; the list starts empty.
  void prepare(std::int32_t tagCount);
  // Back to empty for a new candidate.
  void clear() { count = cursor = 0, computed = overflow = 0; }

  // Collects the occurrences of the valid tags in text, or only rewinds
  // when they are already computed. patterns[i] is tag i's forward pattern.
  void findMatches(const char* text, std::span<const CSeqTag> tags,
                   std::span<const platform::ExtendedRegex> patterns);
  bool hasNext() const { return cursor < count; }
  // Hands out the occurrence at the cursor (see the header comment).
  TagOccurrence next(const char* text, std::span<const platform::ExtendedRegex> patterns);

  std::vector<TagOccurrence> occurrences;
  std::uint8_t computed = 0;
  std::uint8_t overflow = 0;
  std::int32_t capacity = 0;
  std::int32_t count = 0;
  std::int32_t cursor = 0;

 private:
  // The leftmost occurrence of pattern in text at or after offset.
  bool search(const char* text, const platform::ExtendedRegex& pattern, std::int32_t offset,
              std::int32_t& start, std::int32_t& end);
  std::string m_error;
};

}  // namespace korvex
