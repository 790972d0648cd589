/*
 * Converts between plain bytes and a length-prefixed zlib stream. The constructor does the whole
 * conversion, handing its input to the packing or the unpacking path, and the getters then only
 * copy out what that path stored. Problems are added to the inherited error list and do not stop
 * construction. The two size members say how much of each vector counts, because a vector is
 * allocated for the largest possible result and can be longer than the bytes produced.
 */
#include "kxparser/common/kx_compressedbuffer.h"

#include <zlib.h>

#include <cstring>

namespace tessolin {
namespace {

constexpr int kInsufficientMemory = 0x1701;
constexpr int kBufferTooSmall = 0x1702;
constexpr int kInvalidData = 0x1703;
constexpr int kUnknownZipError = 0x1704;
constexpr int kLengthDiffers = 0x1705;
constexpr int kTooLong = 0x1706;
constexpr int kZeroLength = 0x1707;

}  // namespace

kx_compressedbuffer::kx_compressedbuffer(bool isCompressed, const std::string& data) {
  if (data.size() > UINT32_MAX) {
    // Beyond a 32-bit count: certainly over the limit, so refused as such.
    if (isCompressed) {
      addMessage(kInvalidData);
    } else {
      addMessage(kTooLong, UINT32_MAX, kMaxUncompressed);
    }
    return;
  }
  setData(isCompressed, reinterpret_cast<const unsigned char*>(data.data()),
          static_cast<std::uint32_t>(data.size()));
}

std::string kx_compressedbuffer::getUncompressed() const {
  return std::string(reinterpret_cast<const char*>(m_uncompressed.data()), m_uncompressedSize);
}

std::string kx_compressedbuffer::getCompressed() const {
  return std::string(reinterpret_cast<const char*>(m_compressed.data()), m_compressedSize);
}

void kx_compressedbuffer::setData(bool isCompressed, const unsigned char* data,
                                  std::uint32_t length) {
  if (isCompressed) {
    unpack(data, length);
  } else {
    pack(data, length);
  }
}

void kx_compressedbuffer::unpack(const unsigned char* data, std::uint32_t length) {
  // Input without a single byte after the prefix leaves both results empty and adds no message.
  if (length <= kPrefixSize) return;
  // Stored before the prefix is checked, so getCompressed still returns the input when unpacking
  // fails further down.
  m_compressed.assign(data, data + length);
  m_compressedSize = length;
  // The bytes 10 27 00 00 (hex) give 0x2710, a length of 10000. Each byte is widened to unsigned
  // first, so that the shift by 24 cannot reach the sign bit of an int.
  const std::uint32_t expected =
      static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
      static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  // The prefix is part of the input, so without this check a few bytes could demand an allocation
  // of nearly 4 GiB.
  if (expected > kMaxUncompressed) {
    addMessage(kInvalidData);
    return;
  }
  m_uncompressed.assign(expected, 0);
  // Room in the output buffer going in, bytes written coming out.
  uLongf produced = expected;
  const int result =
      uncompress(m_uncompressed.data(), &produced, data + kPrefixSize, length - kPrefixSize);
  m_uncompressedSize = static_cast<std::uint32_t>(produced);
  switch (result) {
    case Z_OK:
      break;
    case Z_BUF_ERROR:
      addMessage(kBufferTooSmall, m_uncompressedSize);
      break;
    case Z_MEM_ERROR:
      addMessage(kInsufficientMemory);
      break;
    case Z_DATA_ERROR:
      addMessage(kInvalidData);
      break;
    default:
      addMessage(kUnknownZipError);
      break;
  }
  // Catches a stream that decodes cleanly but to fewer bytes than its prefix promises, such as 7
  // instead of 10. It also runs after a failed call, which can therefore leave two messages.
  if (m_uncompressedSize != expected) addMessage(kLengthDiffers, expected, m_uncompressedSize);
}

void kx_compressedbuffer::pack(const unsigned char* data, std::uint32_t length) {
  if (length > kMaxUncompressed) {
    addMessage(kTooLong, length, kMaxUncompressed);
    return;
  }
  if (length == 0) {
    addMessage(kZeroLength);
    return;
  }
  m_uncompressed.assign(data, data + length);
  m_uncompressedSize = length;
  // The worst-case size of the zlib stream, so that a single compress call has room even for data
  // that does not shrink.
  const uLong bound = compressBound(length);
  m_compressed.assign(bound + kPrefixSize, 0);
  uLongf written = bound;
  const int result = compress(m_compressed.data() + kPrefixSize, &written, data, length);
  switch (result) {
    case Z_OK:
      break;
    case Z_BUF_ERROR:
      addMessage(kBufferTooSmall, length);
      written = 0;
      break;
    case Z_MEM_ERROR:
      addMessage(kInsufficientMemory);
      written = 0;
      break;
    default:
      addMessage(kUnknownZipError);
      written = 0;
      break;
  }
  // After a failure written is 0, and the compressed form consists of the prefix alone.
  m_compressedSize = static_cast<std::uint32_t>(written) + kPrefixSize;
  for (std::uint32_t i = 0; i < kPrefixSize; ++i) {
    m_compressed[i] = static_cast<unsigned char>(length >> (8 * i));
  }
}

}  // namespace tessolin
