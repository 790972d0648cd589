// The text of a binary peak array (mzML `binary`, mzData `data`) to numbers:
// Base64 to bytes, inflated when the array is zlib-compressed, then values
// of the declared width and byte order. The foundation's decoders
// (tessolin/io/binary_array.h) do the work; the bytes pass between them
// through the byte-stream buffers of kx_streambuf.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvex {

struct BinaryArrayText {
  bool zlib = false;
  bool littleEndian = true;
  int width = 8;         // bytes per value: 4 or 8
  bool integer = false;  // integers, else floating point
};

// Appends the values to doubles (floating point) or ints (integers). White
// space around the text is passed over. False when the Base64 text or the
// compressed data are damaged, or the bytes do not make whole values.
bool decodeBinaryArrayText(std::string_view text, const BinaryArrayText& array,
                           std::vector<double>& doubles, std::vector<std::int32_t>& ints);

}  // namespace korvex
