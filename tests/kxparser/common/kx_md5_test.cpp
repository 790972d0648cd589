/*
 * Checks MD5 digests and the Base32 and Base64 texts made from them. Messages go through update
 * and final, and the raw digest is then compared as hex or through the class's own encoders. The
 * encoders are also tested alone on short byte strings, where the leftover bits and the padding
 * show.
 */
#include "kxparser/common/kx_md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessolin {
namespace {

// Hashes the message in a single update and prints two lowercase hex digits per byte, so 16 digest
// bytes become 32 characters.
std::string hexDigest(const std::string& message) {
  kx_md5 md5;
  md5.update(message.data(), static_cast<std::uint32_t>(message.size()));
  unsigned char digest[kx_md5::kDigestSize];
  md5.final(digest);
  std::string hex;
  for (const unsigned char byte : digest) {
    // Three chars hold two digits and the terminating null.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

TEST(KxMd5, KnownDigests) {
  // MD5 appends one marker byte and an 8-byte length, then fills 64-byte blocks. 55 bytes just fit
  // (55 + 1 + 8 = 64), 56 spill into a second block, and 64 fill a block before any padding.
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  for (const auto& [message, hex] : cases) EXPECT_EQ(hexDigest(message), hex) << message.size();
}

TEST(KxMd5, ChunkedUpdatesGiveTheSameDigest) {
  const std::string message(1000, 'q');
  kx_md5 md5;
  // 37 does not divide the 64-byte block, so chunks straddle block borders. 27 chunks cover 999
  // bytes and the last one carries a single byte, which is why the length is capped.
  for (std::size_t offset = 0; offset < message.size(); offset += 37) {
    md5.update(message.data() + offset,
               static_cast<std::uint32_t>(std::min<std::size_t>(37, message.size() - offset)));
  }
  unsigned char chunked[kx_md5::kDigestSize];
  md5.final(chunked);
  EXPECT_EQ(kx_md5::toBase32(chunked, sizeof chunked),
            kx_md5::digestText(message.data(), 1000, true));
  unsigned char again[kx_md5::kDigestSize];
  // Calling final again without an update must give the digest of an empty message, so one object
  // can serve several messages in turn.
  md5.final(again);
  EXPECT_EQ(kx_md5::toBase32(again, sizeof again), kx_md5::digestText("", 0, true))
      << "final resets the context";
}

TEST(KxMd5, DigestTextOfZeroBytesIsTheEmptyMessageDigest) {
  const unsigned char empty[] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(kx_md5::digestText(nullptr, 0, true), kx_md5::toBase32(empty, sizeof empty));
  // 128 bits at 6 bits per character need 22 characters when no padding is written.
  EXPECT_EQ(kx_md5::digestText(nullptr, 0, false).size(), 22u);
}

TEST(KxMd5, Base32) {
  // Each character carries 5 bits, with a to z for 0 to 25 and 2 to 7 for 26 to 31. Leftover bits
  // are filled with zeros on the right and no padding is added: 0xff splits into 11111 (31, "7")
  // and 111, which becomes 11100 (28, "4").
  const std::pair<std::string, const char*> cases[] = {
      {std::string(5, '\0'), "aaaaaaaa"},
      {"\xff", "74"},
      {"f", "my"},
      {"fo", "mzxq"},
      {"foo", "mzxw6"},
      {"foob", "mzxw6yq"},
      {"fooba", "mzxw6ytb"},
      {"foobar", "mzxw6ytboi"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(kx_md5::toBase32(bytesOf(bytes), bytes.size()), text);
  }
  EXPECT_EQ(kx_md5::toBase32(nullptr, 5), "");
  EXPECT_EQ(kx_md5::toBase32(bytesOf("x"), 0), "");
}

TEST(KxMd5, Base64StandardAndUrlSafe) {
  struct Case {
    std::string bytes;
    const char* standard;
    const char* urlSafe;
  };
  // The last row reaches both characters that differ between the alphabets: fb ff splits into 62,
  // 63 and 60, giving "+/8" or "-_8". The URL-safe form also leaves out the "=" padding.
  const Case cases[] = {
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_md5::toBase64(bytesOf(c.bytes), c.bytes.size(), false), c.standard);
    EXPECT_EQ(kx_md5::toBase64(bytesOf(c.bytes), c.bytes.size(), true), c.urlSafe);
  }
  EXPECT_EQ(kx_md5::toBase64(nullptr, 3, false), "");
}

TEST(KxMd5, Base64BreaksLinesAfter76Characters) {
  // 57 bytes make 57 / 3 * 4 = 76 characters, a full line, so the break is written even though
  // nothing follows it.
  const std::string bytes57(57, 'a');
  const std::string text57 = kx_md5::toBase64(bytesOf(bytes57), 57, false);
  ASSERT_EQ(text57.size(), 77u);
  EXPECT_EQ(text57.back(), '\n');

  const std::string bytes58(58, 'a');
  const std::string text58 = kx_md5::toBase64(bytesOf(bytes58), 58, false);
  ASSERT_EQ(text58.size(), 81u);
  EXPECT_EQ(text58.substr(0, 77), text57);
  EXPECT_EQ(text58.substr(77), "YQ==");
  // The offset of 77 holds for the URL-safe form too, so it also has a line break; just the
  // padding goes.
  EXPECT_EQ(kx_md5::toBase64(bytesOf(bytes58), 58, true).substr(77), "YQ");
}

}  // namespace
}  // namespace tessolin
