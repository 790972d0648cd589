/*
 * Translates digits to letters and back through a table with one row for each position. The
 * compile-time check makes every row reversible, so digitOf undoes substituteOf at the same
 * position: digit 3 at position 0 gives "r", and "r" at position 0 gives 3 again, while at
 * position 1 it gives -1.
 */
#include "kxparser/common/kx_resultsname_table.h"

#include <array>
#include <cstddef>

namespace tessolin::kx_resultsname {
namespace {

// Row k: the substitutes of the digits 0 to 9 at position k of the part.
constexpr std::array<const char*, kMaxScrambledLength> kSubstitutes = {
    "qwertyuiop", "zxcvbnmlkj", "hgasdQWERT", "YUIOPmnbvc", "ASDGHJKLZX",
    "poiuytrewq", "lkjhgDSAZC", "XVBNMqazws", "edcrtgbyhn", "ujmikolpQA",
};

// A row that is too short fails at its NUL, which is not a letter, before anything behind it is
// read. The inner loop compares each letter with those before it, since a repeated one could not
// be turned back into a single digit.
constexpr bool tableIsUsable() {
  for (const char* row : kSubstitutes) {
    for (int i = 0; i < 10; ++i) {
      const char c = row[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) || c == 'F') return false;
      for (int j = 0; j < i; ++j) {
        if (row[j] == c) return false;
      }
    }
    // Catches a row of more than ten letters, whose surplus the loop above does not see.
    if (row[10] != '\0') return false;
  }
  return true;
}
static_assert(tableIsUsable(), "each row: ten different letters other than F");

bool inRange(int position) { return position >= 0 && position < kMaxScrambledLength; }

}  // namespace

char substituteOf(int position, int digit) {
  if (!inRange(position) || digit < 0 || digit > 9) return '\0';
  return kSubstitutes[static_cast<std::size_t>(position)][digit];
}

int digitOf(char c, int position) {
  if (c == '\0' || !inRange(position)) return -1;
  const char* row = kSubstitutes[static_cast<std::size_t>(position)];
  for (int digit = 0; digit < 10; ++digit) {
    if (row[digit] == c) return digit;
  }
  return -1;
}

}  // namespace tessolin::kx_resultsname
