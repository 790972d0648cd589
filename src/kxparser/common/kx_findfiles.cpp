/*
 * Walks one directory lazily: open only stores its arguments, and the first next opens the
 * directory. Later calls resume where the last one stopped, handing out "." and ".." before the
 * real entries and passing over names that matches rejects. close resets the search, so one object
 * can serve several.
 */
#include "kxparser/common/kx_findfiles.h"

#include <system_error>

namespace tessolin {

kx_findfiles::kx_findfiles() = default;

kx_findfiles::~kx_findfiles() = default;

bool kx_findfiles::open(const std::string& directory, const std::string& pattern) {
  close();
  m_directory = directory;
  m_pattern = pattern;
  return true;
}

bool kx_findfiles::next(std::string& name) {
  if (!m_started) {
    // Set before the directory is opened, so that later calls do not retry a failed opening.
    m_started = true;
    std::error_code error;
    auto iterator = std::make_unique<std::filesystem::directory_iterator>(
        m_directory.empty() ? "." : m_directory, error);
    if (error) return false;
    m_iterator = std::move(iterator);
    m_dotEntriesLeft = 2;
  }
  while (m_dotEntriesLeft > 0) {
    const std::string dots = m_dotEntriesLeft-- == 2 ? "." : "..";
    if (matches(m_pattern, dots)) {
      name = dots;
      return true;
    }
  }
  if (!m_iterator) return false;
  const std::filesystem::directory_iterator end;
  std::error_code error;
  while (*m_iterator != end) {
    std::string candidate = (*m_iterator)->path().filename().string();
    // Steps on only after the name is copied, since the entry changes with the iterator. An error
    // ends the search, but the name in hand is still tested.
    m_iterator->increment(error);
    if (error) *m_iterator = end;
    if (matches(m_pattern, candidate)) {
      name = std::move(candidate);
      return true;
    }
  }
  return false;
}

void kx_findfiles::close() {
  m_iterator.reset();
  m_started = false;
  m_dotEntriesLeft = 0;
}

bool kx_findfiles::matches(const std::string& pattern, const std::string& name) {
  // Greedy wildcard match with one backtrack point: the last "*" seen.
  std::size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      // Lets the "*" take one more character and retries: "*ab" on "aab" fails at the second "a",
      // then matches from there.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tessolin
