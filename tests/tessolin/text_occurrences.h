// Counting how often a piece of text appears in what a test read back.
#pragma once

#include <cstddef>
#include <string>

namespace tessolin::test {

// Occurrences of part in text, overlapping ones included.
inline int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace tessolin::test
