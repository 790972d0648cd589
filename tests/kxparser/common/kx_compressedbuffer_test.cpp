/*
 * Checks the packing and unpacking of a buffer whose packed form is a 4-byte length followed by a
 * zlib stream. The constructor does the work, with its first argument choosing the direction: true
 * unpacks, false packs. The result is then read from a getter, and problems are found as messages
 * in the object's list.
 */
#include "kxparser/common/kx_compressedbuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolin {
namespace {

// Puts a length of the test's choice before a stream, lowest byte first: 10 becomes 0a 00 00 00.
std::string withPrefix(std::uint32_t length, const std::string& stream) {
  std::string form(4, '\0');
  for (int i = 0; i < 4; ++i) form[i] = static_cast<char>(length >> (8 * i));
  return form + stream;
}

std::string packed(const std::string& data) {
  const kx_compressedbuffer buffer(false, data);
  EXPECT_TRUE(buffer.isOk());
  return buffer.getCompressed();
}

TEST(KxCompressedBuffer, PacksWithALittleEndianLengthAndAZlibStream) {
  const std::string form = packed("abc");
  ASSERT_GE(form.size(), 6u);
  // The length 3 comes first, then 78 9c, the header of a zlib stream at the default level.
  EXPECT_EQ(form.substr(0, 6), std::string("\x03\x00\x00\x00\x78\x9c", 6));

  const kx_compressedbuffer unpacked(true, form);
  EXPECT_TRUE(unpacked.isOk());
  EXPECT_EQ(unpacked.count(), 0);
  EXPECT_EQ(unpacked.getUncompressed(), "abc");
}

TEST(KxCompressedBuffer, RoundTripsLargerData) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 % 251);
  const kx_compressedbuffer unpacked(true, packed(data));
  EXPECT_TRUE(unpacked.isOk());
  EXPECT_EQ(unpacked.getUncompressed(), data);
}

TEST(KxCompressedBuffer, UnpackingFourBytesOrFewerDoesNothing) {
  // Four bytes hold a length but no stream, so there is nothing to unpack and no message is added.
  for (const std::string& form : {std::string(), std::string("\x03\x00\x00\x00", 4)}) {
    const kx_compressedbuffer buffer(true, form);
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_EQ(buffer.getUncompressed(), "");
  }
}

TEST(KxCompressedBuffer, ProblemsBecomeMessages) {
  // Drops the true length, 6, so that the cases can put their own before the stream.
  const std::string stream = packed("abcdef").substr(4);
  struct Case {
    const char* name;
    bool isCompressed;
    std::string data;
    std::vector<std::string> texts;
    bool ok;
    std::string result;
  };
  // A length below the true 6 cuts the result to that many bytes and fails; one above it draws a
  // message, yet the whole data comes back and isOk stays true. 104857601 is one more than the
  // limit and is refused with an empty result.
  const Case cases[] = {
      {"prefix over the limit",
       true,
       withPrefix(104857601, stream),
       {"Compressed data is invalid"},
       false,
       ""},
      {"prefix too small", true, withPrefix(3, stream), {"Buffer too small - 3"}, false, "abc"},
      {"prefix too large",
       true,
       withPrefix(10, stream),
       {"Expected length of uncompressed data (10) differs from actual length (6)"},
       true,
       "abcdef"},
      {"no zlib stream",
       true,
       withPrefix(6, "not a zlib stream"),
       {"Compressed data is invalid",
        "Expected length of uncompressed data (6) differs from actual length (0)"},
       false,
       ""},
      {"nothing to pack", false, "", {"Cannot compress zero length data"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kx_compressedbuffer buffer(c.isCompressed, c.data);
    ASSERT_EQ(buffer.count(), static_cast<int>(c.texts.size()));
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      // Messages are numbered from 1.
      EXPECT_EQ(buffer.textAt(static_cast<int>(i) + 1), c.texts[i]);
    }
    EXPECT_EQ(buffer.isOk(), c.ok);
    EXPECT_EQ(buffer.getUncompressed(), c.result);
  }
}

TEST(KxCompressedBuffer, RefusesToPackMoreThanTheLimit) {
  const kx_compressedbuffer buffer(false,
                                   std::string(kx_compressedbuffer::kMaxUncompressed + 1, 'a'));
  EXPECT_FALSE(buffer.isOk());
  EXPECT_EQ(buffer.lastText(),
            "Uncompressed data longer (104857601) than maxium permitted (104857600)");
  EXPECT_EQ(buffer.getCompressed(), "");
}

}  // namespace
}  // namespace tessolin
