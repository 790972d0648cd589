/*
 * Checks the string helpers: trimming, splitting, number parsing, case-insensitive comparison,
 * checked narrowing and, in builds without KORVEX_PAL_WIDE, Base64 and percent decoding. Most
 * tests run a table of inputs through a small wrapper that turns either outcome, a result or a
 * caught error, into one variant, so that successes and failures can share a table. The classic
 * locale is passed explicitly wherever a fixed result is wanted.
 */
#include "pal/pal_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {
namespace {

const std::locale kClassic = std::locale::classic();

TEST(Trim, RemovesTheLocalesBlanksAtTheEnds) {
  EXPECT_EQ(trim(" \tone two \r\n", kClassic), "one two");
  EXPECT_EQ(trim("   ", kClassic), "");
  EXPECT_EQ(trim("", kClassic), "");
  // Only the end is trimmed here, and the vertical tab and form feed count as blanks too.
  EXPECT_EQ(trimRight(" \tone \v\f", kClassic), " \tone");
  EXPECT_EQ(trim(u" \t\u00e9 \r\n", kClassic), u"\u00e9");
  EXPECT_EQ(trimRight(u"  ", kClassic), u"");
}

struct SplitCase {
  const char* text;
  const char* separator;
  std::vector<std::string> fields;
};

class SplitTrimmed : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTrimmed, CutsAtEverySeparator) {
  // The old entry shows that the output vector is replaced and not appended to.
  std::vector<std::string> fields = {"left over"};
  splitTrimmed(GetParam().text, fields, GetParam().separator);
  EXPECT_EQ(fields, GetParam().fields);
}

// A trailing separator yields a final empty field, but an empty text yields no field at all. A
// separator of several characters is matched as a whole, so "x$$y" gives two fields.
INSTANTIATE_TEST_SUITE_P(All, SplitTrimmed,
                         testing::Values(SplitCase{" a , b ,", ",", {"a", "b", ""}},
                                         SplitCase{"no separator", ",", {"no separator"}},
                                         SplitCase{"", ",", {}},
                                         SplitCase{"x$$y", "$$", {"x", "y"}},
                                         SplitCase{"a;;b", ";", {"a", "", "b"}}));

TEST(SplitTrimmedSeparator, EmptyIsRefused) {
  std::vector<std::string> fields;
  EXPECT_THROW(splitTrimmed("a,b", fields, ""), AssertFailure);
}

// A StrCvtError's code, kept apart from parsed values.
struct Code {
  int value;
  bool operator==(const Code&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a readable code
// when a comparison fails.
void PrintTo(const Code& code, std::ostream* out) { *out << "error code " << code.value; }

// Either the parsed value or the StrCvtError code.
template <typename T>
std::variant<T, Code> parse(std::string_view text, int base) {
  try {
    return fromString<T>(text, base, kClassic);
  } catch (const StrCvtError& error) {
    return Code{error.code()};
  }
}

template <typename T>
struct ParseCase {
  const char* text;
  int base;
  std::variant<T, Code> expected;
};

TEST(FromString, Int32) {
  // Code 1 means no value could be formed or it is out of range, and code 2 means text is left
  // over after a valid value. In base 16 the digits give the bit pattern, so "FFFFFFFF" is -1,
  // whereas decimal 2147483648 is refused. Base 0 goes by the prefix: "0x1A" is 26 and the leading
  // zero makes "017" octal, 15.
  const ParseCase<std::int32_t> cases[] = {
      {" 42 ", 10, 42},     {"42x", 10, Code{2}},
      {"x", 10, Code{1}},   {"", 10, Code{1}},
      {"FFFFFFFF", 16, -1}, {"0x1A", 0, 26},
      {"017", 0, 15},       {"17", 8, 15},
      {"-5", 10, -5},       {"2147483648", 10, Code{1}},
      {"1 2", 10, Code{2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse<std::int32_t>(c.text, c.base), c.expected) << c.text;
}

TEST(FromString, OtherTypes) {
  // The bit-pattern rule follows the width of the type: hexadecimal 80 fills 8 bits and gives
  // -128, while 100 needs a ninth bit and fails. Decimal 128 fails because it exceeds 127.
  EXPECT_EQ(parse<std::int8_t>("80", 16), (std::variant<std::int8_t, Code>(std::int8_t(-128))));
  EXPECT_EQ(parse<std::int8_t>("100", 16), (std::variant<std::int8_t, Code>(Code{1})));
  EXPECT_EQ(parse<std::int8_t>("128", 10), (std::variant<std::int8_t, Code>(Code{1})));
  EXPECT_EQ(parse<std::int8_t>("-128", 10), (std::variant<std::int8_t, Code>(std::int8_t(-128))));
  EXPECT_EQ(parse<std::uint16_t>("65535", 10),
            (std::variant<std::uint16_t, Code>(std::uint16_t(65535))));
  EXPECT_EQ(parse<std::uint16_t>("65536", 10), (std::variant<std::uint16_t, Code>(Code{1})));
  EXPECT_EQ(parse<std::int64_t>("FFFFFFFFFFFFFFFF", 16),
            (std::variant<std::int64_t, Code>(std::int64_t(-1))));
  EXPECT_EQ(parse<std::uint64_t>("18446744073709551615", 10),
            (std::variant<std::uint64_t, Code>(UINT64_MAX)));
  EXPECT_EQ(parse<std::uint32_t>("4294967296", 10), (std::variant<std::uint32_t, Code>(Code{1})));
}

TEST(FromString, Bool) {
  // The words are recognised along with 0 and 1. In "truex" the word is accepted first and the
  // remaining "x" then gives code 2, while "2" and "yes" never form a value.
  const ParseCase<bool> cases[] = {
      {"1", 10, true},    {" 0 ", 10, false},   {"true", 10, true},     {"false", 10, false},
      {"2", 10, Code{1}}, {"yes", 10, Code{1}}, {"truex", 10, Code{2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse<bool>(c.text, c.base), c.expected) << c.text;
}

TEST(FromString, WideText) {
  EXPECT_EQ(fromString<std::int32_t>(u" 42\t", 10, kClassic), 42);
  EXPECT_EQ(fromString<bool>(u"true", 10, kClassic), true);
  try {
    // The non-ASCII character ends the number after "4", so this is reported as left-over text and
    // not as a missing value.
    fromString<std::uint16_t>(u"4\u00e92", 10, kClassic);
    FAIL() << "no exception";
  } catch (const StrCvtError& error) {
    EXPECT_EQ(error.code(), 2);
  }
}

// A user's locale that writes decimals with a comma.
template <typename CharT>
struct DecimalComma : std::numpunct<CharT> {
  CharT do_decimal_point() const override { return CharT(','); }
};

TEST(FromString, DoubleReadsTheCLocaleWhateverTheUsers) {
  // Both character types get the comma, so the result cannot depend on which one the parser uses
  // internally. The locale takes ownership of the facets.
  const std::locale comma(std::locale(kClassic, new DecimalComma<char>),
                          new DecimalComma<wchar_t>);
  EXPECT_EQ(fromString<double>(" 1.5 ", 10, comma), 1.5);
  EXPECT_EQ(fromString<double>(u"-2.25e1", 10, comma), -22.5);
  EXPECT_THROW(fromString<double>("1,5", 10, comma), StrCvtError);
  EXPECT_THROW(fromString<double>("", 10, comma), StrCvtError);
}

TEST(CompareNoCase, LowerCasesThenComparesUnits) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  // The underscore row shows the direction of the case mapping: '_' (0x5F) is below 'a' (0x61),
  // but would be above 'A' (0x41) if the texts were upper-cased.
  const Case cases[] = {
      {u"abc", u"ABCD", -1}, {u"ABCD", u"abc", 1}, {u"Korvex", u"kORVEX", 0},
      {u"", u"", 0},         {u"a", u"B", -1},     {u"_", u"a", -1},
  };
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const Case& c : cases) {
    // Only the sign of the result is specified, so the magnitude is reduced away. Each pair runs
    // as UTF-16 and again as UTF-8.
    EXPECT_EQ(sign(compareNoCase(c.a, c.b, kClassic)), c.sign);
    EXPECT_EQ(sign(compareNoCase(toUtf8(c.a), toUtf8(c.b), kClassic)), c.sign);
  }
}

TEST(CheckedNarrow, RefusesValuesOutsideTheSmallerType) {
  EXPECT_EQ(checkedNarrow<std::uint16_t>(std::uint32_t{65535}), 65535);
  EXPECT_EQ(checkedNarrow<std::int8_t>(std::int32_t{-128}), -128);
  EXPECT_THROW(checkedNarrow<std::uint16_t>(std::uint32_t{65536}), StrCvtError);
  EXPECT_THROW(checkedNarrow<std::int8_t>(std::int32_t{128}), StrCvtError);
  EXPECT_THROW(checkedNarrow<std::uint8_t>(std::uint32_t{256}), StrCvtError);
}

TEST(ToUpper, UsesTheLocalesCaseMapping) {
  EXPECT_EQ(toUpper("abc-1", kClassic), "ABC-1");
  std::locale utf8;
  try {
    // Case mapping beyond ASCII needs a UTF-8 locale, and constructing one that the system does
    // not provide throws. The test is then skipped, not failed.
    utf8 = std::locale("C.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  EXPECT_EQ(toUpper("\xC3\xA9t\xC3\xA9", utf8), "\xC3\x89T\xC3\x89");
}

#if !defined(KORVEX_PAL_WIDE)

// Either the decoded bytes or the StrDecodeError code and offset.
using Decoded = std::variant<std::string, std::pair<int, std::uint64_t>>;

Decoded base64(std::string_view text, std::size_t capacity = 64) {
  std::string out(capacity, '\0');
  try {
    // The decoder writes straight into the string's buffer and returns the number of bytes, to
    // which the string is then cut.
    out.resize(
        decodeBase64(text, " \t\n\r", capacity, reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
  } catch (const StrDecodeError& error) {
    return std::pair(static_cast<int>(error.code()), error.offset());
  }
}

struct DecodeCase {
  const char* text;
  Decoded expected;
};

TEST(DecodeBase64, Groups) {
  using E = std::pair<int, std::uint64_t>;
  // Error pairs hold a code and an offset into the text. An incomplete group is reported at its
  // start, so "QUJDQQ" gives offset 4, while a misplaced character is reported at its own
  // position. White space may stand between groups but not inside one. Padding ends only its
  // group, so "QQ==QUI=" decodes to "A" followed by "AB".
  const DecodeCase cases[] = {
      {"QUJD", "ABC"},         {"QUI=", "AB"},
      {"QQ==", "A"},           {"", ""},
      {" \r\n", ""},           {" QUJD\r\nQUJD", "ABCABC"},
      {"QQ==QUI=", "AAB"},     {"QQ=A", E{3, 3}},
      {"Q===", E{4, 3}},       {"QUJ", E{1, 0}},
      {"QUJDQQ", E{1, 4}},     {"QU JD", E{3, 2}},
      {"QU\xC3\xA9", E{3, 2}}, {"QU-D", E{3, 2}},
      {"=QUJ", E{3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.text), c.expected) << c.text;
}

TEST(DecodeBase64, RefusesToOverrunTheBuffer) {
  EXPECT_EQ(base64("QUJD", 3), Decoded("ABC"));
  // The first group fills 3 of the 5 bytes and the second would need 6, so the error points at the
  // second group's start, offset 4.
  EXPECT_EQ(base64("QUJDQUJD", 5), (Decoded(std::pair(2, std::uint64_t{4}))));
  EXPECT_THROW(decodeBase64("QUJD", "", 3, nullptr), AssertFailure);
}

TEST(DecodeBase64Units, BringsUnitsIntoMachineOrder) {
  std::uint16_t units[2] = {};
  // 00 01 00 02: big-endian 1 and 2.
  ASSERT_EQ(decodeBase64Units("AAEA\nAg==", kBigEndian, 2, 2, units), 2u);
  EXPECT_EQ(units[0], 1);
  EXPECT_EQ(units[1], 2);
  try {
    // "QUJD" decodes to 3 bytes, which is not a whole number of 2-byte units. The error gives the
    // end of the text, offset 4.
    decodeBase64Units("QUJD", kLittleEndian, 2, 2, units);
    FAIL() << "no exception";
  } catch (const StrDecodeError& error) {
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.offset(), 4u);
  }
  EXPECT_THROW(decodeBase64Units("", kLittleEndian, 0, 2, units), AssertFailure);
}

Decoded percent(std::string_view text, bool plusIsSpace, std::string_view extra = "") {
  try {
    return decodePercent(text, plusIsSpace, extra);
  } catch (const StrDecodeError& error) {
    return std::pair(static_cast<int>(error.code()), error.offset());
  }
}

TEST(DecodePercent, Escapes) {
  using E = std::pair<int, std::uint64_t>;
  // Code 6 marks a raw character that should have been escaped, 1 an escape cut off by the end of
  // the text, and 5 an escape without two hexadecimal digits or one for a zero byte. "% 1" and
  // "%+1" are included because general number parsers skip blanks and accept signs. Offsets point
  // at the '%' or at the raw character.
  EXPECT_EQ(percent("a%20b", false), Decoded("a b"));
  EXPECT_EQ(percent("a+b", true), Decoded("a b"));
  EXPECT_EQ(percent("a+b", false), Decoded("a+b"));
  EXPECT_EQ(percent("%41%c3%A9", false), Decoded("A\xC3\xA9"));
  EXPECT_EQ(percent("a b", false), Decoded(E{6, 1}));
  EXPECT_EQ(percent("%2", false), Decoded(E{1, 0}));
  EXPECT_EQ(percent("%zz", false), Decoded(E{5, 0}));
  EXPECT_EQ(percent("%00", false), Decoded(E{5, 0}));
  EXPECT_EQ(percent("x% 1", false), Decoded(E{5, 1}));
  EXPECT_EQ(percent("%+1", false), Decoded(E{5, 0}));
  EXPECT_EQ(percent("a/b", false, "/"), Decoded(E{6, 1}));
}

TEST(NeedsPercentEscape, Classes) {
  for (char c : std::string("\x01\x1f\x7f\x80 \"#%<>[\\]^`{|}"))
    EXPECT_TRUE(needsPercentEscape(c, "", false)) << int(c);
  for (char c : std::string("aZ09!$&'()*+,-./:;=?@_~"))
    EXPECT_FALSE(needsPercentEscape(c, "", false)) << c;
  // '+' needs escaping only when a plus stands for a space, and '/' only when the caller lists it
  // as an extra character.
  EXPECT_TRUE(needsPercentEscape('+', "", true));
  EXPECT_TRUE(needsPercentEscape('/', "/", false));
}

#endif

}  // namespace
}  // namespace KORVEX_PAL_NAMESPACE
