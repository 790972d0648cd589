/*
 * Prints a double with the digits asked for, parses that text again with strtod, and keeps it only
 * when the same value comes back. Otherwise std::to_chars overwrites the buffer with the shortest
 * text that does. With 3 significant digits 0.5 stays "0.5", while 1234.5 would print as
 * "1.23e+03" and so becomes "1234.5".
 */
#include "nph_korvex/output/exact_number_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace korvex {

namespace {

bool readsBackAs(const char* text, double value) { return std::strtod(text, nullptr) == value; }

std::size_t writeShortest(char* out, double value, std::chars_format format) {
  // One byte is held back because to_chars writes no NUL; the terminator is added after it.
  const std::to_chars_result written =
      std::to_chars(out, out + kExactNumberTextSize - 1, value, format);
  if (written.ec != std::errc()) {
    // Not reached for a finite double in this room; the plain form stands.
    return static_cast<std::size_t>(std::snprintf(out, kExactNumberTextSize, "%.17g", value));
  }
  *written.ptr = '\0';
  return static_cast<std::size_t>(written.ptr - out);
}

}  // namespace

std::size_t writeExactSignificant(char* out, double value, int significantDigits) {
  const int length = std::snprintf(out, kExactNumberTextSize, "%.*g", significantDigits, value);
  if (length > 0 && readsBackAs(out, value)) return static_cast<std::size_t>(length);
  return writeShortest(out, value, std::chars_format::general);
}

std::size_t writeExactFixed(char* out, double value, int decimals) {
  const int length = std::snprintf(out, kExactNumberTextSize, "%.*f", decimals, value);
  // snprintf returns the length the whole text needs, so a large decimals can exceed the buffer;
  // such cut text is not used.
  if (length > 0 && static_cast<std::size_t>(length) < kExactNumberTextSize &&
      readsBackAs(out, value)) {
    return static_cast<std::size_t>(length);
  }
  return writeShortest(out, value, std::chars_format::fixed);
}

}  // namespace korvex
