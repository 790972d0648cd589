#include "tessolin/jobs/results_file_scrambler.h"

#include <array>
#include <cstring>

#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kNameHandlingFailed = 86;

// Row k: the substitutes of the digits 0 to 9 at position k of the part.
// Letters only, never "F", ten different ones per row.
constexpr std::array<const char*, kMaxScrambledLength> kSubstitutes = {
    "qwertyuiop", "zxcvbnmlkj", "hgasdQWERT", "YUIOPmnbvc", "ASDGHJKLZX",
    "poiuytrewq", "lkjhgDSAZC", "XVBNMqazws", "edcrtgbyhn", "ujmikolpQA",
};

constexpr bool tablesAreUsable() {
  for (const char* row : kSubstitutes) {
    for (int i = 0; i < 10; ++i) {
      const char c = row[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) || c == 'F') return false;
      for (int j = 0; j < i; ++j) {
        if (row[j] == c) return false;
      }
    }
    if (row[10] != '\0') return false;
  }
  return true;
}
static_assert(tablesAreUsable(), "each row: ten different letters other than F");

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit whose substitute c is at position, or -1.
int digitOf(char c, int position) {
  const char* row = kSubstitutes[static_cast<std::size_t>(position)];
  const char* found = std::strchr(row, c);
  return c != '\0' && found != nullptr ? static_cast<int>(found - row) : -1;
}

// Rewrites the part in place; false when a character cannot be rewritten.
bool rewrite(char* part, int length, int mode) {
  if (mode == kScrambleName) {
    for (int k = 0; k < length; ++k) {
      if (isDigit(part[k])) part[k] = kSubstitutes[static_cast<std::size_t>(k)][part[k] - '0'];
    }
    return true;
  }
  if (mode == kUnscrambleIfScrambled) {
    bool plain = true;
    for (int k = 0; k < length && plain; ++k) plain = isDigit(part[k]);
    if (plain) return true;
  }
  char digits[kMaxScrambledLength];
  for (int k = 0; k < length; ++k) {
    const int digit = digitOf(part[k], k);
    if (digit < 0) return false;
    digits[k] = static_cast<char>('0' + digit);
  }
  std::memcpy(part, digits, static_cast<std::size_t>(length));
  return true;
}

}  // namespace

int encryptResultsFileName(const char* name, char* out, int mode) {
  if (name == nullptr || out == nullptr) return 1;
  const std::size_t size = std::strlen(name);
  std::memcpy(out, name, size + 1);

  const char* f = std::strrchr(name, 'F');
  const char* dot = std::strrchr(name, '.');
  bool ok = f != nullptr && dot != nullptr && dot > f &&
            (mode == kScrambleName || mode == kUnscrambleName || mode == kUnscrambleIfScrambled);
  if (ok) {
    const int start = static_cast<int>(f - name) + 1;
    const int length = static_cast<int>(dot - f) - 1;
    ok = length <= kMaxScrambledLength && rewrite(out + start, length, mode);
  }
  if (!ok) {
    std::memcpy(out, name, size + 1);
    errorReporter().report(kNameHandlingFailed, -1, __LINE__, __FILE__);
  }
  return 1;
}

}  // namespace tessolin
