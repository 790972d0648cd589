// The text of a binary peak array (mzML `binary`, mzData `data`) to numbers:
// Base64 to bytes, inflated when the array is zlib-compressed, then values
// of the declared width and byte order. The foundation's decoders
// (tessolin/io/binary_array.h) do the work; the bytes pass between them
// through the byte-stream buffers of kx_streambuf.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

struct BinaryArrayText {
  bool zlib = false;
  bool littleEndian = true;
  int width = 8;         // bytes per value: 4 or 8
  bool integer = false;  // integers, else floating point
  // The values the document declares for the array; 0 when it says not.
  std::size_t declaredValues = 0;
};

// No peak array of a real spectrum comes near this many bytes (8 million
// doubles); a compressed array is never inflated beyond it.
inline constexpr std::size_t kMaxBinaryArrayBytes = 64u << 20;

enum class BinaryArrayOutcome { kDecoded, kDamaged, kTooLarge };

// The bytes a compressed array may inflate to: what its declared value
// count takes, never more than kMaxBinaryArrayBytes.
std::size_t inflatedByteBound(const BinaryArrayText& array);

// The message text for a kTooLarge array.
std::string tooLargeArrayText(const BinaryArrayText& array);

// Appends the values to doubles (floating point) or ints (integers). White
// space in the text is passed over. kDamaged when the Base64 text or the
// compressed data are damaged, or the bytes do not make whole values;
// kTooLarge when compressed data inflate beyond inflatedByteBound.
BinaryArrayOutcome decodeBinaryArrayText(std::string_view text, const BinaryArrayText& array,
                           std::vector<double>& doubles, std::vector<std::int32_t>& ints);

}  // namespace korvex
