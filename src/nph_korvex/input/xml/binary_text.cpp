/*
 * Decodes the text of a binary peak array in stages: Base64 to bytes, inflation if the array is
 * compressed, then bytes to numbers. Each stage fills a byte vector through a stream buffer, and
 * both routes meet in the same vector before the values are read. inflatedByteBound sets the limit
 * for inflation and also the figure quoted in the message text, so the two agree. The caller's
 * vectors are untouched until the last stage.
 */
#include "nph_korvex/input/xml/binary_text.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "nph_korvex/input/xml/kx_streambuf.h"
#include "tessolin/io/binary_array.h"

namespace korvex {

// The width must not be 0. Dividing the cap avoids an overflow in the product: at width 8 up to
// 8388608 declared values pass, and 1000 values give 8000 bytes.
std::size_t inflatedByteBound(const BinaryArrayText& array) {
  const auto width = static_cast<std::size_t>(array.width);
  if (array.declaredValues == 0 || array.declaredValues > kMaxBinaryArrayBytes / width) {
    return kMaxBinaryArrayBytes;
  }
  return array.declaredValues * width;
}

std::string tooLargeArrayText(const BinaryArrayText& array) {
  std::string text =
      "the array unpacks to more than " + std::to_string(inflatedByteBound(array)) + " bytes";
  if (array.declaredValues > 0) {
    text += ", beyond its " + std::to_string(array.declaredValues) + " declared values";
  }
  return text;
}

BinaryArrayOutcome decodeBinaryArrayText(std::string_view text, const BinaryArrayText& array,
                                         std::vector<double>& doubles,
                                         std::vector<std::int32_t>& ints) {
  constexpr BinaryArrayOutcome kDamaged = BinaryArrayOutcome::kDamaged;
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of white space alone becomes empty.
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);

  tessolin::kx_byte_vector bytes;
  {
    // The block ends the buffer's life before the bytes are used, so nothing stays pending in it.
    std::istringstream in{std::string(text)};
    tessolin::kx_vector_inserter<unsigned char> sink(bytes);
    // Base64 gives three bytes for every four characters.
    tessolin::kx_byte_outbuf buffer(sink, text.size() / 4 * 3 + 3);
    std::ostream out(&buffer);
    if (!tessolin::decodeBase64Stream(in, out)) return kDamaged;
    out.flush();
  }
  if (array.zlib) {
    tessolin::kx_byte_vector inflated;
    {
      // The source reads straight from bytes, which must not change until inflation is done; hence
      // the separate vector and the later swap.
      tessolin::kx_vector_iterator<unsigned char> source(bytes.cbegin(), bytes.cend());
      tessolin::kx_byte_inbuf inBuffer(source, bytes.size());
      std::istream in(&inBuffer);
      tessolin::kx_vector_inserter<unsigned char> sink(inflated);
      tessolin::kx_byte_outbuf outBuffer(sink, inflatedByteBound(array));
      std::ostream out(&outBuffer);
      bool tooLarge = false;
      if (!tessolin::inflateToStream(in, out, inflatedByteBound(array), &tooLarge)) {
        return tooLarge ? BinaryArrayOutcome::kTooLarge : kDamaged;
      }
      out.flush();
    }
    bytes.swap(inflated);
  }
  // Uncompressed bytes are bounded by the upload, the decoders' int by this.
  if (bytes.size() > kMaxBinaryArrayBytes) return BinaryArrayOutcome::kTooLarge;
  // The cast cannot overflow, as the size was checked against the cap just above.
  const int length = static_cast<int>(bytes.size());
  const std::uint8_t* data = bytes.data();
  // An empty array counts as decoded and appends nothing.
  if (length == 0) return BinaryArrayOutcome::kDecoded;
  bool whole = false;
  if (array.integer) {
    whole = array.width == 4 ? tessolin::decodeInt32Array(array.littleEndian, data, length, ints)
                             : tessolin::decodeInt64Array(array.littleEndian, data, length, ints);
  } else {
    whole = array.width == 4
                ? tessolin::decodeFloat32Array(array.littleEndian, data, length, doubles)
                : tessolin::decodeFloat64Array(array.littleEndian, data, length, doubles);
  }
  return whole ? BinaryArrayOutcome::kDecoded : kDamaged;
}

}  // namespace korvex
