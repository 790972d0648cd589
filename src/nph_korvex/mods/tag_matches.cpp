/*
 * Collects the places where a query's valid tags match a residue string and hands them out by
 * ascending start. prepare sizes the list, findMatches fills or rewinds it, and next walks it,
 * refilling entries on demand when the list was too small. next does not check the cursor, so
 * hasNext must be asked first, and clear must come between two candidates or findMatches would
 * keep the old list.
 */
#include "nph_korvex/mods/tag_matches.h"

#include <algorithm>
#include <cstring>

namespace korvex {

void CTagMatches::prepare(std::int32_t tagCount) {
  capacity = 2 * std::max(0, tagCount);
  occurrences.assign(static_cast<std::size_t>(capacity), TagOccurrence{});
  m_error.reserve(256);
  clear();
}

bool CTagMatches::search(const char* text, const platform::ExtendedRegex& pattern,
                         std::int32_t offset, std::int32_t& start, std::int32_t& end) {
  const auto length = static_cast<std::int32_t>(std::strlen(text));
  // An offset equal to the length is allowed and searches the empty rest, as happens after a hit
  // that starts on the last residue.
  if (offset > length) return false;
  int s = -1;
  int e = -1;
  if (pattern.findMatch(text + offset, s, e, m_error) !=
      platform::ExtendedRegex::MatchResult::kMatch) {
    return false;
  }
  start = offset + s;
  end = offset + e;
  return true;
}

void CTagMatches::findMatches(const char* text, std::span<const CSeqTag> tags,
                              std::span<const platform::ExtendedRegex> patterns) {
  cursor = 0;
  if (computed != 0) return;
  count = 0;
  overflow = 0;
  const std::size_t tagCount = std::min(tags.size(), patterns.size());
  const auto append = [&](std::int32_t tag, std::int32_t start, std::int32_t end) {
    occurrences[static_cast<std::size_t>(count++)] = {tag, start, end};
  };
  for (std::size_t t = 0; t < tagCount && count < capacity; ++t) {
    if (tags[t].valid == 0) continue;
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (search(text, patterns[t], 0, start, end)) append(static_cast<std::int32_t>(t), start, end);
  }
  // The list grows while it is walked: an appended entry is visited later and seeks its own
  // successor. Starting one past the last start also finds overlapping hits, so AA in AAAA gives
  // 0, 1 and 2.
  for (std::int32_t i = 0; i < count; ++i) {
    const TagOccurrence o = occurrences[static_cast<std::size_t>(i)];
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!search(text, patterns[static_cast<std::size_t>(o.tagIndex)], o.start + 1, start, end)) {
      continue;
    }
    if (count >= capacity) {
      overflow = 1;
      break;
    }
    append(o.tagIndex, start, end);
  }
  std::stable_sort(occurrences.begin(), occurrences.begin() + count,
                   [](const TagOccurrence& a, const TagOccurrence& b) { return a.start < b.start; });
  computed = 1;
}

TagOccurrence CTagMatches::next(const char* text,
                                std::span<const platform::ExtendedRegex> patterns) {
  const auto at = static_cast<std::size_t>(cursor);
  const TagOccurrence out = occurrences[at];
  if (overflow == 0) {
    ++cursor;
    return out;
  }
  // The list is consumed as it is walked: the next findMatches rebuilds it.
  computed = 0;
  TagOccurrence& entry = occurrences[at];
  // The entry is overwritten with its tag's next hit, so the cursor stays put; it moves on only
  // when the tag has none left.
  if (!search(text, patterns[static_cast<std::size_t>(entry.tagIndex)], entry.start + 1,
              entry.start, entry.end)) {
    ++cursor;
    return out;
  }
  // Keep the list sorted from the cursor on: the entry moves past every
  // following entry that starts earlier.
  std::size_t i = at;
  while (i + 1 < static_cast<std::size_t>(count) && occurrences[i + 1].start < occurrences[i].start) {
    std::swap(occurrences[i], occurrences[i + 1]);
    ++i;
  }
  return out;
}

}  // namespace korvex
