// Character classes of the "C" locale, whatever the process locale, for the
// readers of configuration, results and job files: a byte above 127 is never
// a digit or white space, so that a file reads the same on every machine.
#pragma once

namespace tessolin::charclass {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A blank or a tab, as isblank.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A blank, tab, LF, vertical tab, form feed or CR, as isspace.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace tessolin::charclass
