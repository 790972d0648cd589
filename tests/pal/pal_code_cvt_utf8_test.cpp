/*
 * Pins down conversion between UTF-16 and UTF-8 at two levels: the whole-string functions, which
 * throw an error with a code and an offset, and the codecvt facet, which reports progress through
 * its next pointers. Tables drive the round trips and the failures, while separate tests cover
 * long text, a trailing surrogate and full output buffers. The last test joins the levels by
 * placing the facet in a locale and converting strings through it.
 */
#include "pal/pal_code_cvt_utf8.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

struct RoundTrip {
  std::u16string wide;
  std::string bytes;
};

class Utf8RoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8RoundTrip, ConvertsBothWays) {
  EXPECT_EQ(toUtf8(GetParam().wide), GetParam().bytes);
  EXPECT_EQ(fromUtf8(GetParam().bytes), GetParam().wide);
}

// The samples cover encoded lengths of one to four bytes. U+FFFF is the last character in a single
// UTF-16 unit; U+1F600 needs the pair D83D DE00 and four bytes.
INSTANTIATE_TEST_SUITE_P(All, Utf8RoundTrip,
                         testing::Values(RoundTrip{u"", ""}, RoundTrip{u"A", "A"},
                                         RoundTrip{u"\u00e9", "\xC3\xA9"},
                                         RoundTrip{u"\u20ac", "\xE2\x82\xAC"},
                                         RoundTrip{u"\uFFFF", "\xEF\xBF\xBF"},
                                         RoundTrip{u"\U0001F600", "\xF0\x9F\x98\x80"},
                                         RoundTrip{u"\U0010FFFF", "\xF4\x8F\xBF\xBF"}));

struct Failure {
  const char* name;
  std::u16string wide;  // for toUtf8 when bytes is empty
  std::string bytes;    // for fromUtf8
  // 2 marks an invalid sequence, 1 input that ends inside one.
  int code;
  // Counted in input units, UTF-16 units for toUtf8 and bytes for fromUtf8, up to the start of the
  // bad sequence: "AB" before a cut-off character gives 2.
  std::uint64_t offset;
};

class Utf8Failure : public testing::TestWithParam<Failure> {};

TEST_P(Utf8Failure, ReportsCodeAndOffset) {
  const Failure& c = GetParam();
  try {
    // An empty bytes field selects the direction, so this table cannot hold an empty input for
    // fromUtf8.
    if (c.bytes.empty())
      toUtf8(c.wide);
    else
      fromUtf8(c.bytes);
    FAIL() << "no exception";
  } catch (const StrCodeCvtError& error) {
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.offset(), c.offset);
  }
}

// The literal in HighSurrogateThenLetter is split because a hex escape takes every hex digit after
// it, and "A" would become part of the number. Case names become test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(All, Utf8Failure,
                         testing::Values(Failure{"LoneLowSurrogate", u"abc\xDC00", "", 2, 3},
                                         Failure{"HighSurrogateThenLetter",
                                                 u"x\xD800"
                                                 u"A",
                                                 "", 2, 1},
                                         Failure{"Overlong2", u"", "A\xC0\x80", 2, 1},
                                         Failure{"Overlong3", u"", "A\xE0\x80\x80", 2, 1},
                                         Failure{"EncodedSurrogate", u"", "A\xED\xA0\x80", 2, 1},
                                         Failure{"AboveMax", u"", "A\xF4\x90\x80\x80", 2, 1},
                                         Failure{"SecondNotContinuation", u"", "A\xF4\x41\x80\x80",
                                                 2, 1},
                                         Failure{"FiveBytes", u"", "A\xF8\x88\x80\x80\x80", 2, 1},
                                         Failure{"LoneContinuation", u"", "A\x80", 2, 1},
                                         Failure{"CutOffAtEnd", u"", "A\xC3", 1, 1},
                                         Failure{"CutOffFourByte", u"", "AB\xF0\x9F\x98", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, HighSurrogateEndingTheTextIsWrittenAlone) {
  // This does not round-trip: fromUtf8 refuses the same three bytes in the EncodedSurrogate case.
  EXPECT_EQ(toUtf8(u"a\xD800"), "a\xED\xA0\x80");
}

// Chunks are at most 1024 units: a character that does not fit at the end of
// one must be carried whole into the next.
TEST(Utf8, LongMixedTextConvertsLikeItsCharacters) {
  const std::u16string samples[] = {u"a", u"\u00e9", u"\u20ac", u"\U0001F600"};
  std::u16string wide;
  std::string bytes;
  for (int i = 0; wide.size() < 5000; ++i) {
    // The index repeats every six characters as 0, 3, 2, 2, 1, 0, which is 7 units or 14 bytes.
    // Since 1024 leaves a remainder of 2 for both, the first 1024 units, and likewise the first
    // 1024 bytes, end inside a U+1F600.
    const std::u16string& sample = samples[(i * 7 + i / 3) % 4];
    wide += sample;
    // Converting one character at a time keeps the expected bytes independent of chunk boundaries.
    bytes += toUtf8(sample);
  }
  EXPECT_EQ(toUtf8(wide), bytes);
  EXPECT_EQ(fromUtf8(bytes), wide);
}

TEST(CodeCvtUTF8, LengthCountsWholeWellFormedSequences) {
  const CodeCvtUTF8 facet(1);
  std::mbstate_t state{};
  const std::string text = "\xC3\xA9\x41";
  const char* begin = text.data();
  // The result is bytes consumed, while the last argument limits the UTF-16 units produced: two
  // units take 2 + 1 bytes, one unit takes 2.
  EXPECT_EQ(facet.length(state, begin, begin + 3, 2), 3);
  EXPECT_EQ(facet.length(state, begin, begin + 3, 1), 2);
  EXPECT_EQ(facet.length(state, begin, begin + 1, 5), 0);
  const std::string badSecond = "A\xE0\x80\x80";
  // 80 cannot follow E0, as that would be overlong, so counting stops after "A".
  EXPECT_EQ(facet.length(state, badSecond.data(), badSecond.data() + 4, 5), 1);
}

TEST(CodeCvtUTF8, NeverSplitsACharacterWhenTheOutputIsFull) {
  const CodeCvtUTF8 facet(1);
  std::mbstate_t state{};
  const std::u16string pair = u"A\U0001F600";
  const char16_t* fromNext = nullptr;
  char out[4];
  char* toNext = nullptr;
  EXPECT_EQ(
      facet.out(state, pair.data(), pair.data() + pair.size(), fromNext, out, out + 4, toNext),
      std::codecvt_base::partial);
  // "A" fills one of four bytes and the emoji needs four, so both pointers stop right after "A".
  EXPECT_EQ(fromNext, pair.data() + 1);
  EXPECT_EQ(toNext, out + 1);

  const std::string bytes = "\xF0\x9F\x98\x80";
  const char* bytesNext = nullptr;
  char16_t units[1];
  char16_t* unitsNext = nullptr;
  EXPECT_EQ(facet.in(state, bytes.data(), bytes.data() + 4, bytesNext, units, units + 1, unitsNext),
            std::codecvt_base::partial);
  // One unit of room cannot hold a surrogate pair, so no input is consumed and nothing counts as
  // written.
  EXPECT_EQ(bytesNext, bytes.data());
  EXPECT_EQ(unitsNext, units);
}

TEST(CodeCvtUTF8, DrivesALocaleItIsPlacedInto) {
  const std::locale strict(std::locale::classic(), new CodeCvtUTF8);
  EXPECT_EQ(toWide("\xC3\xA9", strict), u"\u00e9");
  EXPECT_EQ(toNarrow(u"\u00e9", strict), "\xC3\xA9");
  EXPECT_THROW(toWide("\xED\xA0\x80", strict), StrCodeCvtError);
}

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
