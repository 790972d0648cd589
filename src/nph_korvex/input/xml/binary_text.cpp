#include "nph_korvex/input/xml/binary_text.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "nph_korvex/input/xml/kx_streambuf.h"
#include "tessolin/io/binary_array.h"

namespace korvex {

bool decodeBinaryArrayText(std::string_view text, const BinaryArrayText& array,
                           std::vector<double>& doubles, std::vector<std::int32_t>& ints) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);

  tessolin::kx_byte_vector bytes;
  {
    std::istringstream in{std::string(text)};
    tessolin::kx_vector_inserter<unsigned char> sink(bytes);
    tessolin::kx_byte_outbuf buffer(sink);
    std::ostream out(&buffer);
    if (!tessolin::decodeBase64Stream(in, out)) return false;
    out.flush();
  }
  if (array.zlib) {
    tessolin::kx_byte_vector inflated;
    {
      tessolin::kx_vector_iterator<unsigned char> source(bytes.cbegin(), bytes.cend());
      tessolin::kx_byte_inbuf inBuffer(source);
      std::istream in(&inBuffer);
      tessolin::kx_vector_inserter<unsigned char> sink(inflated);
      tessolin::kx_byte_outbuf outBuffer(sink);
      std::ostream out(&outBuffer);
      if (!tessolin::inflateToStream(in, out)) return false;
      out.flush();
    }
    bytes.swap(inflated);
  }
  const int length = static_cast<int>(bytes.size());
  const std::uint8_t* data = bytes.data();
  if (length == 0) return true;
  if (array.integer) {
    return array.width == 4 ? tessolin::decodeInt32Array(array.littleEndian, data, length, ints)
                            : tessolin::decodeInt64Array(array.littleEndian, data, length, ints);
  }
  return array.width == 4 ? tessolin::decodeFloat32Array(array.littleEndian, data, length, doubles)
                          : tessolin::decodeFloat64Array(array.littleEndian, data, length, doubles);
}

}  // namespace korvex
