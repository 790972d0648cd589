/*
 * Computes MD5 digests piece by piece and turns bytes into base 32 or Base64 text. update collects
 * input in a 64-byte buffer and runs transform on each full block, which folds it into the four
 * state words. final pads the message through update itself, writes the state out and resets the
 * object for the next message. digestText runs the whole chain for one block of data.
 */
#include "kxparser/common/kx_md5.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessolin {
namespace {

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr std::array<std::uint32_t, 64> kShifts = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr std::array<std::uint32_t, 64> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr const char* kBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Groups of four Base64 characters per line (76 characters).
constexpr std::size_t kGroupsPerLine = 19;

// bits must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; kShifts
// holds 4 to 23.
std::uint32_t rotateLeft(std::uint32_t value, std::uint32_t bits) {
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

kx_md5::kx_md5() { reset(); }

void kx_md5::reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_bitCount[0] = m_bitCount[1] = 0;
  std::memset(m_buffer, 0, sizeof m_buffer);
}

void kx_md5::transform(const unsigned char block[64]) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // Words are put together low byte first, as MD5 demands, so the result does not depend on the
    // machine's byte order.
    words[i] = static_cast<std::uint32_t>(block[i * 4]) |
               static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
  }
  std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint32_t f = 0;
    std::uint32_t g = 0;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each later round reads the 16 words in another order: this one starts with word 1 (5 * 16
      // + 1 = 81, 81 % 16 = 1), then 6, then 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = b + rotateLeft(a + f + kSines[i] + words[g], kShifts[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void kx_md5::update(const void* data, std::uint32_t length) {
  // Leaves before memcpy, which must not be given a null pointer even for zero bytes.
  if (length == 0) return;
  const auto* input = static_cast<const unsigned char*>(data);
  std::uint32_t index = (m_bitCount[0] >> 3) & 0x3F;
  const std::uint32_t addedBits = length << 3;
  m_bitCount[0] += addedBits;
  // A sum smaller than what was added has wrapped, so it carries into the high word. The three
  // bits that length << 3 pushes out are added there by length >> 29.
  if (m_bitCount[0] < addedBits) ++m_bitCount[1];
  m_bitCount[1] += length >> 29;

  const std::uint32_t room = 64 - index;
  std::uint32_t done = 0;
  // With 60 bytes buffered and 100 arriving, 4 fill the buffer, 64 are hashed straight from the
  // input and the last 32 wait in the buffer.
  if (length >= room) {
    std::memcpy(&m_buffer[index], input, room);
    transform(m_buffer);
    for (done = room; length - done >= 64; done += 64) transform(&input[done]);
    index = 0;
  }
  std::memcpy(&m_buffer[index], &input[done], length - done);
}

void kx_md5::final(unsigned char digest[kDigestSize]) {
  unsigned char bits[8];
  // The length is saved before padding, because update counts the padding bytes too.
  for (int i = 0; i < 8; ++i)
    bits[i] = static_cast<unsigned char>(m_bitCount[i / 4] >> (8 * (i % 4)));
  const std::uint32_t index = (m_bitCount[0] >> 3) & 0x3F;
  // Pads to 56 bytes past a block boundary, leaving room for the 8 length bytes that complete the
  // last block. Index 3 takes 53 bytes; index 60 takes 60, running into another block; index 56
  // takes 64, the most there is.
  const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
  unsigned char padding[64] = {0x80};
  update(padding, padLength);
  update(bits, 8);
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<unsigned char>(m_state[i / 4] >> (8 * (i % 4)));
  reset();
}

std::string kx_md5::toBase32(const unsigned char* bytes, std::size_t count) {
  std::string text;
  if (bytes == nullptr || count == 0) return text;
  // Characters produced by a final group of 0-5 bytes.
  constexpr std::array<std::size_t, 6> kCharsForBytes = {0, 2, 4, 5, 7, 8};
  for (std::size_t offset = 0; offset < count; offset += 5) {
    const std::size_t take = std::min<std::size_t>(5, count - offset);
    std::uint64_t group = 0;
    // A short group is filled with zero bytes to 40 bits, and only the characters that carry data
    // are written: the single byte 0xFF gives "74".
    for (std::size_t i = 0; i < 5; ++i) group = group << 8 | (i < take ? bytes[offset + i] : 0);
    for (std::size_t i = 0; i < kCharsForBytes[take]; ++i) {
      text += kBase32Alphabet[(group >> (35 - 5 * i)) & 0x1F];
    }
  }
  return text;
}

std::string kx_md5::toBase64(const unsigned char* bytes, std::size_t count, bool urlSafe) {
  std::string text;
  if (bytes == nullptr || count == 0) return text;
  const char* alphabet = urlSafe ? kBase64UrlAlphabet : kBase64Alphabet;
  std::size_t groups = 0;
  for (std::size_t offset = 0; offset < count; offset += 3) {
    const std::size_t take = std::min<std::size_t>(3, count - offset);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) group = group << 8 | (i < take ? bytes[offset + i] : 0);
    // take bytes need take + 1 characters: the single byte 0xFF gives "/w", then "==" in the
    // standard alphabet.
    for (std::size_t i = 0; i <= take; ++i) text += alphabet[(group >> (18 - 6 * i)) & 0x3F];
    if (!urlSafe) text.append(3 - take, '=');
    // 57 input bytes fill a line, and the break follows even when nothing comes after it. A
    // 16-byte digest makes 6 groups, so its text has no break.
    if (++groups % kGroupsPerLine == 0) text += '\n';
  }
  return text;
}

std::string kx_md5::digestText(const void* data, std::uint32_t length, bool base32) {
  kx_md5 md5;
  md5.update(data, length);
  unsigned char digest[kDigestSize];
  md5.final(digest);
  return base32 ? toBase32(digest, kDigestSize) : toBase64(digest, kDigestSize, true);
}

}  // namespace tessolin
