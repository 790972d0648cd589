// What tells a text file of the databases (FASTA, spectral libraries) from a
// binary one, checked as the input streams past so that a binary file is
// refused at its first block rather than read as one endless line.
#pragma once

#include <cstdint>
#include <string>

namespace tessolin {

// NUL and the control characters other than tab, line and page ends, and
// SOH (which joins the titles of merged entries in some public databases).
inline bool isBinaryByte(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != 0x01;
}

// The message for such a byte on a line: names the line and the byte.
inline std::string notTextMessage(std::int64_t line, unsigned char byte, const char* kind) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char code[] = {'0', 'x', kHex[byte >> 4], kHex[byte & 15], '\0'};
  return "line " + std::to_string(line) + ": not " + kind + " text (a byte " + code +
         "; a binary file, or compressed other than by gzip?)";
}

}  // namespace tessolin
