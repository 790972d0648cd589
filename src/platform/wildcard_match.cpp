/*
 * Matches the whole text against a pattern without recursion, remembering just the latest star to
 * fall back on.
 */
#include "platform/wildcard_match.h"

namespace korvex::platform {

namespace {

char16_t foldedPathChar(char16_t c) {
  if (c == u'\\') return u'/';
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  return c;
}

}  // namespace

bool matchesWildcard(std::u16string_view text, std::u16string_view pattern) {
  // Iterative match: on a mismatch, let the last "*" take one more
  // character.
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t starAt = std::u16string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      // The star takes nothing at first.
      starAt = p++;
      starText = t;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || foldedPathChar(pattern[p]) == foldedPathChar(text[t]))) {
      ++p;
      ++t;
    } else if (starAt != std::u16string_view::npos) {
      // For "aab" against "*ab", the mismatch at the second "a" makes the star take one character,
      // and matching resumes at index 1.
      p = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace korvex::platform
