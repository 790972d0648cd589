/*
 * Checks the chain that turns stored spectrum arrays into numbers: Base64 text to bytes, optional
 * zlib inflation, then bytes to values in a given byte order. Small helpers wrap the stream
 * decoders so that a test gets the success flag together with the bytes written. Malformed, cut
 * and oversized input is tried beside good input, since a decoder reports failure through its
 * return value and may already have written part of its output. The last test runs the whole chain
 * on stored data.
 */
#include "tessolin/io/binary_array.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace tessolin {
namespace {

// The bytes are kept even when ok is false, so a test can check what was written ahead of a
// failure.
struct Decoded {
  bool ok;
  std::string bytes;
};

Decoded base64(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream out;
  const bool ok = decodeBase64Stream(in, out);
  return {ok, out.str()};
}

Decoded inflated(const std::string& compressed) {
  std::istringstream in(compressed);
  std::ostringstream out;
  const bool ok = inflateToStream(in, out);
  return {ok, out.str()};
}

// The buffer starts at zlib's worst-case size. compress2 then sets size to the length it used, and
// the resize cuts the unused zeros that would otherwise trail the stream.
std::string deflated(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6),
            Z_OK);
  out.resize(size);
  return out;
}

// Points into the string's own storage, so the string must outlive the use of the pointer.
const std::uint8_t* data(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

int length(const std::string& bytes) { return static_cast<int>(bytes.size()); }

struct Base64Case {
  const char* name;
  std::string text;
  bool ok;
  std::string bytes;  // what is written, up to the failure when !ok
};

class Base64Decoding : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decoding, GivesBytesOrFails) {
  const Base64Case& c = GetParam();
  const Decoded result = base64(c.text);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(result.bytes, c.bytes);
}

// "TWE=" carries the bits 010011 010110 0001 and gives 'M' and 'a'; "+/+/" is 62, 63, 62, 63 and
// gives fb ff bf. Blanks and line ends are passed over but do not count as characters, so "TW u"
// is a group of three and fails. A failing group writes nothing, while whole groups before it stay
// written: "TWFu*WFu" leaves "Man". The text with a NUL needs its explicit length of 9, or the
// string would end at the NUL before the decoder saw it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decoding,
    testing::Values(Base64Case{"FourAsAreThreeZeroBytes", "AAAA", true, std::string(3, '\0')},
                    Base64Case{"TwoPadsLeaveOneByte", "AA==", true, std::string(1, '\0')},
                    Base64Case{"OnePadLeavesTwoBytes", "TWE=", true, "Ma"},
                    Base64Case{"WholeAlphabetEnds", "TWFu+/+/", true, "Man\xfb\xff\xbf"},
                    Base64Case{"EmptyText", "", true, ""},
                    Base64Case{"StopsAtNul", std::string("TWFu\0TWFu", 9), true, "Man"},
                    Base64Case{"TrailingLineEndIsIgnored", "TWFu\n", true, "Man"},
                    Base64Case{"LineBreaksBetweenGroupsPass", "TWFu\r\nTWFu\n", true, "ManMan"},
                    Base64Case{"BlankInsideGroupPasses", "TW Fu", true, "Man"},
                    Base64Case{"BlankCannotCompleteAGroup", "TW u", false, ""},
                    Base64Case{"ForeignCharacterFails", "TWFu*WFu", false, "Man"},
                    Base64Case{"LetterAfterPadFails", "TW=u", false, ""},
                    Base64Case{"ThreePadsFail", "T===", false, ""},
                    Base64Case{"TextCutInsideGroupFails", "TWFuTW", false, "Man"}),
    [](const testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

// A stream without a buffer is bad from the start, so every write to it fails. The text is valid,
// which leaves the output as the sole cause of the failure.
TEST(Base64DecodingOutput, FailingOutputStreamFails) {
  std::istringstream in("TWFu");
  std::ostream out(nullptr);
  EXPECT_FALSE(decodeBase64Stream(in, out));
}

class Inflating : public testing::Test {
 protected:
  // Larger than several 16 KiB chunks both ways, partly incompressible so
  // that the compressed form also spans several reads.
  static std::string payload() {
    // The fixed seed and the wrap of unsigned arithmetic at 2^32 give the same bytes on every run.
    // One byte in three is the generator's top byte, which hardly compresses; the others repeat
    // within 0 to 6.
    std::string bytes;
    std::uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
      state = state * 1103515245u + 12345u;
      bytes.push_back(i % 3 == 0 ? static_cast<char>(state >> 24) : static_cast<char>(i % 7));
    }
    return bytes;
  }
};

TEST_F(Inflating, WholeStreamGivesOriginalBytes) {
  const std::string original = payload();
  const Decoded result = inflated(deflated(original));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.bytes, original);
}

TEST_F(Inflating, DamagedStreamsFail) {
  const std::string compressed = deflated(payload());
  std::string corrupt = compressed;
  // The middle byte lies in the compressed data, away from the header and the checksum, which the
  // other cases cover.
  corrupt[compressed.size() / 2] = static_cast<char>(corrupt[compressed.size() / 2] ^ 0x55);
  std::string badChecksum = compressed;
  // A zlib stream ends with a four-byte Adler-32 of the original bytes, so this change leaves the
  // data intact and only the comparison at the end can notice it.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x01);

  EXPECT_FALSE(inflated(compressed.substr(0, compressed.size() / 2)).ok) << "cut in half";
  EXPECT_FALSE(inflated(compressed.substr(0, compressed.size() - 1)).ok) << "checksum cut";
  EXPECT_FALSE(inflated(corrupt).ok) << "flipped bits";
  EXPECT_FALSE(inflated(badChecksum).ok) << "wrong checksum";
  EXPECT_FALSE(inflated("").ok) << "empty input";
  EXPECT_FALSE(inflated("not zlib at all").ok) << "no zlib header";
}

// A stream is refused once it inflates past the bound, however well formed:
// a few kilobytes of zeros would otherwise unpack to gigabytes.
TEST_F(Inflating, StreamInflatingPastTheBoundFails) {
  const std::string original = payload();
  const std::string compressed = deflated(original);
  // The bound is inclusive: a stream that inflates to exactly that many bytes still passes.
  for (const std::size_t bound : {original.size(), original.size() + 1}) {
    std::istringstream in(compressed);
    std::ostringstream out;
    EXPECT_TRUE(inflateToStream(in, out, bound)) << bound;
  }
  std::istringstream in(compressed);
  std::ostringstream out;
  bool exceeded = false;
  EXPECT_FALSE(inflateToStream(in, out, original.size() - 1, &exceeded));
  EXPECT_TRUE(exceeded);
  std::istringstream damaged("not zlib at all");
  // The flag is still true from the call above, so this also shows that a call resets it. A caller
  // can thus tell a damaged stream from one that is too large.
  EXPECT_FALSE(inflateToStream(damaged, out, 1000, &exceeded));
  EXPECT_FALSE(exceeded);
}

TEST_F(Inflating, FailingOutputStreamFails) {
  std::istringstream in(deflated("some bytes"));
  std::ostream out(nullptr);
  EXPECT_FALSE(inflateToStream(in, out));
}

// 1.0f is 0x3f800000 and 2.0f is 0x40000000. The explicit length keeps the zero bytes, at the
// first of which a plain literal would end.
const std::string kOneTwoLittle32("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
const std::string kOneTwoBig32("\x3f\x80\x00\x00\x40\x00\x00\x00", 8);

TEST(ArrayDecoding, Float32InEitherByteOrder) {
  std::vector<double> values;
  EXPECT_TRUE(decodeFloat32Array(true, data(kOneTwoLittle32), 8, values));
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));

  values.clear();
  EXPECT_TRUE(decodeFloat32Array(false, data(kOneTwoBig32), 8, values));
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));

  values.clear();
  // A wrong byte order is not detected: the call succeeds, and the bytes 00 00 80 3f read as
  // 0x0000803f, a tiny subnormal number instead of 1.0.
  EXPECT_TRUE(decodeFloat32Array(false, data(kOneTwoLittle32), 8, values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0], 1.0);
  EXPECT_NE(values[1], 2.0);
}

TEST(ArrayDecoding, Float64InEitherByteOrder) {
  // -2.5 is 0xC004000000000000.
  const std::string little("\x00\x00\x00\x00\x00\x00\x04\xc0", 8);
  const std::string big("\xc0\x04\x00\x00\x00\x00\x00\x00", 8);
  std::vector<double> values;
  EXPECT_TRUE(decodeFloat64Array(true, data(little), 8, values));
  // Appends to the same vector as the call above, hence two values in the comparison.
  EXPECT_TRUE(decodeFloat64Array(false, data(big), 8, values));
  EXPECT_EQ(values, (std::vector<double>{-2.5, -2.5}));
}

TEST(ArrayDecoding, Int32InEitherByteOrder) {
  const std::string bytes("\x01\x02\x03\x04\xfe\xff\xff\xff", 8);
  std::vector<std::int32_t> little;
  std::vector<std::int32_t> big;
  EXPECT_TRUE(decodeInt32Array(true, data(bytes), 8, little));
  EXPECT_TRUE(decodeInt32Array(false, data(bytes), 8, big));
  // The second value is fe ff ff ff: little-endian 0xfffffffe, which is -2, and big-endian
  // 0xfeffffff, which is -0x01000001 or -16777217.
  EXPECT_EQ(little, (std::vector<std::int32_t>{0x04030201, -2}));
  EXPECT_EQ(big, (std::vector<std::int32_t>{0x01020304, -16777217}));
}

TEST(ArrayDecoding, Int64KeepsTheLowThirtyTwoBits) {
  // 2^32 + 5, then -1.
  const std::string little("\x05\x00\x00\x00\x01\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff", 16);
  const std::string big("\x00\x00\x00\x01\x00\x00\x00\x05\xff\xff\xff\xff\xff\xff\xff\xff", 16);
  std::vector<std::int32_t> values;
  // A value too large for 32 bits is cut without a failure: 2^32 + 5 loses its upper half and
  // arrives as 5.
  EXPECT_TRUE(decodeInt64Array(true, data(little), 16, values));
  EXPECT_TRUE(decodeInt64Array(false, data(big), 16, values));
  EXPECT_EQ(values, (std::vector<std::int32_t>{5, -1, 5, -1}));
}

TEST(ArrayDecoding, AppendsToWhatIsThere) {
  // The decoders do not clear their target, so a caller that reuses a vector has to clear it, as
  // the other tests here do.
  std::vector<double> values{42.0};
  EXPECT_TRUE(decodeFloat32Array(true, data(kOneTwoLittle32), 8, values));
  EXPECT_EQ(values, (std::vector<double>{42.0, 1.0, 2.0}));
}

TEST(ArrayDecoding, RaggedOrMissingBytesAreReported) {
  std::vector<double> values;
  // Seven bytes are one whole float and three left over.
  EXPECT_FALSE(decodeFloat32Array(true, data(kOneTwoLittle32), 7, values));
  EXPECT_EQ(values, (std::vector<double>{1.0})) << "whole values before the ragged end stay";

  values.clear();
  EXPECT_FALSE(decodeFloat64Array(true, data(kOneTwoLittle32), 7, values));
  EXPECT_TRUE(values.empty()) << "less than one value appends nothing";

  std::vector<std::int32_t> ints;
  // A negative length fails although it is a multiple of the value size, and a null pointer fails
  // only when bytes are asked of it.
  EXPECT_FALSE(decodeInt32Array(true, data(kOneTwoLittle32), -4, ints));
  EXPECT_FALSE(decodeInt64Array(true, nullptr, 8, ints));
  EXPECT_TRUE(decodeInt64Array(true, nullptr, 0, ints)) << "an empty array is fine";
  EXPECT_TRUE(ints.empty());
}

// The first values of a real spectrum (E. coli, scan 11461): a 64-bit m/z
// array and a 32-bit intensity array, both little-endian, uncompressed.
class RealSpectrum : public testing::Test {
 protected:
  // The first line of the data file is the m/z array, the second the intensities. A fatal failure
  // here keeps the test body from running on empty strings.
  void SetUp() override {
    std::ifstream in(korvex::test::testDataPath("tessolin/ecoli_scan11461_arrays.txt"));
    ASSERT_TRUE(std::getline(in, m_mzText) && std::getline(in, m_intensityText));
  }

  std::string m_mzText;
  std::string m_intensityText;
};

TEST_F(RealSpectrum, DecodesPlainAndCompressed) {
  const Decoded mzBytes = base64(m_mzText);
  const Decoded intensityBytes = base64(m_intensityText);
  ASSERT_TRUE(mzBytes.ok && intensityBytes.ok);

  // Six 64-bit values take 48 bytes, as do the twelve 32-bit intensities below.
  const std::vector<double> expectedMz{175.28836059570312, 183.22044372558594, 184.1522674560547,
                                       186.45411682128906, 189.37327575683594, 203.02548217773438};
  std::vector<double> mz;
  EXPECT_TRUE(decodeFloat64Array(true, data(mzBytes.bytes), length(mzBytes.bytes), mz));
  EXPECT_EQ(mz, expectedMz);

  std::vector<double> intensities;
  EXPECT_TRUE(decodeFloat32Array(true, data(intensityBytes.bytes), length(intensityBytes.bytes),
                                 intensities));
  // Has to be fatal, because front() and index 8 below would otherwise read outside a short
  // vector.
  ASSERT_EQ(intensities.size(), 12u);
  EXPECT_FLOAT_EQ(intensities.front(), 6.732368f);
  EXPECT_FLOAT_EQ(intensities[8], 24.5802f);

  // The same array as a writer that compresses would store it.
  const Decoded unpacked = inflated(deflated(mzBytes.bytes));
  ASSERT_TRUE(unpacked.ok);
  std::vector<double> mzAgain;
  EXPECT_TRUE(decodeFloat64Array(true, data(unpacked.bytes), length(unpacked.bytes), mzAgain));
  EXPECT_EQ(mzAgain, expectedMz);
}

}  // namespace
}  // namespace tessolin
