/*
 * Converts encoded peak data to numbers in stages that share no state and meet only in the
 * caller's streams and vectors. Base64 is handled one group of four at a time and zlib data in
 * fixed-size chunks, so working memory does not grow with the array. The numeric decoders share
 * decodeArray, which walks the elements and leaves the last conversion to a lambda. Output appears
 * before the outcome is known, so the return value decides whether it is complete.
 */
#include "tessolin/io/binary_array.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cctype>
#include <istream>
#include <ostream>

#include "kxparser/common/kx_charclass.h"

namespace tessolin {
namespace {

constexpr std::size_t kChunkSize = 0x4000;

// The 6-bit value of a Base64 character, or -1 for anything outside the
// alphabet (padding is handled by the caller).
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Assembles width bytes into an unsigned integer in the given byte order,
// independent of the host's own order.
template <typename Unsigned>
Unsigned readUnsigned(bool littleEndian, const std::uint8_t* p) {
  Unsigned value = 0;
  constexpr std::size_t kWidth = sizeof(Unsigned);
  for (std::size_t i = 0; i < kWidth; ++i) {
    // The most significant byte is taken first in either order. Little-endian bytes 00 00 80 3F
    // are read from the last one back and give 0x3F800000.
    const std::uint8_t byte = littleEndian ? p[kWidth - 1 - i] : p[i];
    value = static_cast<Unsigned>((value << 8) | byte);
  }
  return value;
}

// Shared body of the four array decoders: convert turns the raw unsigned
// value of one element into the element appended.
template <typename Unsigned, typename Out, typename Convert>
bool decodeArray(bool littleEndian, const std::uint8_t* bytes, int length, std::vector<Out>& values,
                 Convert convert) {
  constexpr int kWidth = static_cast<int>(sizeof(Unsigned));
  // Tested before the pointer, so an empty array with null bytes succeeds.
  if (length <= 0) return length == 0;
  if (bytes == nullptr) return false;
  const std::size_t count = static_cast<std::size_t>(length / kWidth);
  if (values.capacity() < values.size() + count) values.reserve(values.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back(convert(readUnsigned<Unsigned>(littleEndian, bytes + i * kWidth)));
  }
  // With length 10 and width 4, two values are appended and the remainder of 2 gives false.
  return length % kWidth == 0;
}

}  // namespace

bool decodeBase64Stream(std::istream& in, std::ostream& out) {
  while (in.good()) {
    std::array<char, 4> group{};
    std::size_t got = 0;
    char c = 0;
    // The size test stands first so that a full group takes no further character from the stream.
    while (got < group.size() && in.get(c) && c != '\0') {
      if (!charclass::isSpace(c)) group[got++] = c;
    }
    // Text cut inside a group has lost bytes.
    if (got < group.size()) {
      // Running out between groups is the normal end, also after a NUL.
      if (got > 0) return false;
      break;
    }

    std::uint32_t bits = 0;
    int padding = 0;
    for (char g : group) {
      int value = 0;
      if (g == '=') {
        ++padding;
      } else if (padding > 0 || (value = base64Value(g)) < 0) {
        return false;
      }
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    // Three '=' would leave a single character, whose 6 bits cannot fill a byte.
    if (padding > 2) return false;

    // "TQ==" gives the values 19, 16, 0, 0, thus bits 0x4D0000; two of the three bytes are padding
    // and only 0x4D is written.
    const std::array<char, 3> decoded{static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                                      static_cast<char>(bits)};
    out.write(decoded.data(), 3 - padding);
    if (!out) return false;
  }
  out.flush();
  return static_cast<bool>(out);
}

bool inflateToStream(std::istream& in, std::ostream& out, std::size_t maxOutput,
                     bool* exceeded) {
  if (exceeded != nullptr) *exceeded = false;
  z_stream stream{};
  // The zeroed structure makes zlib use its default allocation functions.
  if (inflateInit(&stream) != Z_OK) return false;

  std::array<unsigned char, kChunkSize> input{};
  std::array<unsigned char, kChunkSize> output{};
  int status = Z_OK;
  bool ok = true;
  std::size_t written = 0;
  while (ok && status != Z_STREAM_END) {
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    // Only bad() counts as a failure: a short last read sets eof and fail as well, yet its bytes
    // still have to be inflated.
    if (in.bad()) {
      ok = false;
      break;
    }
    const auto got = static_cast<uInt>(in.gcount());
    // Input that ends early leaves status short of Z_STREAM_END, which the check after the loop
    // turns into false.
    if (got == 0) break;
    stream.next_in = input.data();
    stream.avail_in = got;

    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR is left out on purpose: it only means that no progress was possible, as when
      // the previous call filled the output exactly and nothing was pending.
      if (status == Z_NEED_DICT || status == Z_STREAM_ERROR || status == Z_DATA_ERROR ||
          status == Z_MEM_ERROR) {
        ok = false;
        break;
      }
      const std::size_t produced = output.size() - stream.avail_out;
      // written never exceeds maxOutput, so the subtraction cannot wrap, whereas a sum could with
      // the default limit. With a limit of 20000, a first full chunk of 16384 leaves 3616; a
      // second full chunk is refused whole.
      if (produced > maxOutput - written) {
        if (exceeded != nullptr) *exceeded = true;
        ok = false;
        break;
      }
      written += produced;
      out.write(reinterpret_cast<const char*>(output.data()),
                static_cast<std::streamsize>(produced));
      if (!out) {
        ok = false;
        break;
      }
    } while (stream.avail_out == 0 && status != Z_STREAM_END);
  }
  // Every exit from the loop passes here, which releases zlib's state exactly once.
  inflateEnd(&stream);

  if (!ok || status != Z_STREAM_END) return false;
  out.flush();
  return static_cast<bool>(out);
}

bool decodeFloat32Array(bool littleEndian, const std::uint8_t* bytes, int length,
                        std::vector<double>& values) {
  return decodeArray<std::uint32_t>(littleEndian, bytes, length, values, [](std::uint32_t raw) {
    // The bits must become a float before widening: 0x3F800000 gives 1.0, while converting the
    // integer itself would give 1065353216.
    return static_cast<double>(std::bit_cast<float>(raw));
  });
}

bool decodeFloat64Array(bool littleEndian, const std::uint8_t* bytes, int length,
                        std::vector<double>& values) {
  return decodeArray<std::uint64_t>(littleEndian, bytes, length, values,
                                    [](std::uint64_t raw) { return std::bit_cast<double>(raw); });
}

bool decodeInt32Array(bool littleEndian, const std::uint8_t* bytes, int length,
                      std::vector<std::int32_t>& values) {
  return decodeArray<std::uint32_t>(littleEndian, bytes, length, values, [](std::uint32_t raw) {
    return static_cast<std::int32_t>(raw);
  });
}

bool decodeInt64Array(bool littleEndian, const std::uint8_t* bytes, int length,
                      std::vector<std::int32_t>& values) {
  return decodeArray<std::uint64_t>(littleEndian, bytes, length, values, [](std::uint64_t raw) {
    // 0x0000000100000005 becomes 5, and a value with all bits set becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
  });
}

}  // namespace tessolin
