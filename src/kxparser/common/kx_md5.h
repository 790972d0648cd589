// MD5 digests (RFC 1321) and their short, file-name-safe texts: unpadded
// lower-case base 32 (26 characters for a digest) or URL-safe Base64 without
// padding (22 characters). Used to name cache files and to fingerprint
// spectral-library entries. MD5 serves here as a fingerprint, not as security.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessolin {

class kx_md5 {
 public:
  static constexpr std::size_t kDigestSize = 16;

  kx_md5();

  // Hashes length more bytes; data may be null only when length is 0.
  void update(const void* data, std::uint32_t length);
  // Writes the 16-byte digest and resets the context for a new message.
  void final(unsigned char digest[kDigestSize]);

  // RFC 4648 base 32, alphabet "abcdefghijklmnopqrstuvwxyz234567", no padding;
  // a final group of 1-4 bytes gives 2, 4, 5 or 7 characters.
  static std::string toBase32(const unsigned char* bytes, std::size_t count);
  // RFC 4648 Base64 ("-" and "_" when urlSafe, which also drops the "="
  // padding), with "\n" after every 76 characters.
  static std::string toBase64(const unsigned char* bytes, std::size_t count, bool urlSafe);
  // The digest of the bytes as base 32 or as URL-safe Base64.
  static std::string digestText(const void* data, std::uint32_t length, bool base32);

 private:
  void reset();
  void transform(const unsigned char block[64]);

  std::uint32_t m_state[4];
  std::uint32_t m_bitCount[2];
  unsigned char m_buffer[64];
};

}  // namespace tessolin
