/*
 * Finds the job-number part of a results file name and swaps its digits for letters by position,
 * or the letters back for digits. The work is done on a copy of the name, and every failure ends
 * in one report.
 */
#include "tessolin/jobs/results_file_scrambler.h"

#include <cstring>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_resultsname_table.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kNameHandlingFailed = 86;

// Rewrites the part in place; false when a character cannot be rewritten.
bool rewrite(char* part, int length, int mode) {
  if (mode == kScrambleName) {
    // Characters that are not digits stay as they are, so scrambling itself cannot fail.
    for (int k = 0; k < length; ++k) {
      if (charclass::isDigit(part[k])) part[k] = kx_resultsname::substituteOf(k, part[k] - '0');
    }
    return true;
  }
  if (mode == kUnscrambleIfScrambled) {
    bool plain = true;
    // One character other than a digit is enough to send the whole part on to be decoded.
    for (int k = 0; k < length && plain; ++k) plain = charclass::isDigit(part[k]);
    if (plain) return true;
  }
  // Decoded aside, so a bad character halfway leaves the part untouched. The caller has already
  // checked that length fits.
  char digits[kMaxScrambledLength];
  for (int k = 0; k < length; ++k) {
    const int digit = kx_resultsname::digitOf(part[k], k);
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
    // For "F001234.dat" the F is at 0 and the stop at 7, so start is 1 and length is 6.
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
