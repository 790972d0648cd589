/*
 * Implements the text helpers as stateless functions, most of them thin entries to templates
 * shared by narrow and UTF-16 text. Number reading trims first, runs a string stream under the
 * requested base and locale, and then insists that nothing is left over. Blank tests and case
 * changes go through the locale's ctype facets one unit at a time, so a change never alters the
 * number of units. The narrow build adds decoders that stop at the first bad character and report
 * its position.
 */
#include "pal/pal_string.h"

#include <algorithm>
#include <array>
#include <ios>
#include <sstream>
#include <type_traits>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {

namespace {

// ctype::is answers true when a character has at least one of the classes in the mask, so space or
// blank alone is enough.
constexpr auto kBlankMask = std::ctype_base::space | std::ctype_base::blank;

// Classifies a unit of either text type with the locale's matching facet.
class BlankTest {
 public:
  explicit BlankTest(const std::locale& locale)
      : m_narrow(std::use_facet<std::ctype<char>>(locale)),
        m_wide(std::use_facet<std::ctype<wchar_t>>(locale)) {}
  bool operator()(char c) const { return m_narrow.is(kBlankMask, c); }
  bool operator()(char16_t c) const { return m_wide.is(kBlankMask, static_cast<wchar_t>(c)); }

 private:
  // The facets belong to the locale given to the constructor; that locale, or a copy of it, must
  // outlive this object.
  const std::ctype<char>& m_narrow;
  const std::ctype<wchar_t>& m_wide;
};

// The end is cut first, so in all-blank text it reaches 0 and the loop for the beginning has
// nothing to walk. For " a b " end becomes 4 and begin 1, which leaves "a b"; with left false,
// begin stays 0 and " a b" remains.
template <typename CharT>
std::basic_string<CharT> trimmed(std::basic_string_view<CharT> text, const std::locale& locale,
                                 bool left) {
  const BlankTest isBlank(locale);
  std::size_t end = text.size();
  while (end > 0 && isBlank(text[end - 1])) --end;
  std::size_t begin = 0;
  if (left)
    while (begin < end && isBlank(text[begin])) ++begin;
  return std::basic_string<CharT>(text.substr(begin, end - begin));
}

// The stream's base as std::setbase would set it.
void setBase(std::ios_base& stream, int base) {
  // A base other than 8, 10 or 16 leaves flags empty, which clears the base field; the stream then
  // goes by the prefix, so "0x1F" is 31 and "017" is 15.
  std::ios_base::fmtflags flags{};
  if (base == 8) flags = std::ios_base::oct;
  if (base == 10) flags = std::ios_base::dec;
  if (base == 16) flags = std::ios_base::hex;
  stream.setf(flags, std::ios_base::basefield);
}

// The stream sets its fail state both when it finds no number and when the number does not fit
// Value, so the two cases share code 1.
template <typename Value, typename Stream>
Value extract(Stream& stream) {
  Value value{};
  stream >> value;
  if (stream.fail()) throw StrCvtError(1, KORVEX_PAL_HERE);
  return value;
}

// Reads T from already trimmed text; CharT is char or wchar_t, the character
// types the standard number facets serve.
template <typename T, typename CharT>
T parseNumber(const std::basic_string<CharT>& text, int base, const std::locale& locale) {
  std::basic_istringstream<CharT> stream(text);
  stream.imbue(locale);
  setBase(stream, base);
  T result{};
  // An int8_t is a character type to the stream, which would read "7" as the character and not as
  // the number; hence the wider read and the narrowing check. In base 16 "FF" is read as 255, fits
  // uint8_t and becomes -1, while "100" is refused; in base 10 "200" is refused because it exceeds
  // 127.
  if constexpr (std::is_same_v<T, std::int8_t>) {
    if (base == 16) {
      const auto value = checkedNarrow<std::uint8_t>(extract<std::uint32_t>(stream));
      result = static_cast<std::int8_t>(value);
    } else {
      result = checkedNarrow<std::int8_t>(extract<std::int32_t>(stream));
    }
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    result = checkedNarrow<std::uint16_t>(extract<std::uint32_t>(stream));
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    // Read as a signed number, FFFFFFFF would overflow int32_t and fail; read as unsigned it is
    // 4294967295, whose bits are -1.
    if (base == 16)
      result = static_cast<T>(extract<std::make_unsigned_t<T>>(stream));
    else
      result = extract<T>(stream);
  } else if constexpr (std::is_same_v<T, double>) {
    // Replaces the caller's locale set above, so the decimal point and digit grouping do not vary
    // with it.
    stream.imbue(std::locale::classic());
    result = extract<double>(stream);
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto& ctype = std::use_facet<std::ctype<CharT>>(locale);
    // The first character picks the notation: "1" is read as a number, and a word is compared with
    // the locale's names. Empty text takes the word path and fails in extract with code 1.
    const bool numeric = !text.empty() && ctype.is(std::ctype_base::digit, text[0]);
    stream >> (numeric ? std::noboolalpha : std::boolalpha);
    result = extract<bool>(stream);
  } else {
    static_assert(std::is_unsigned_v<T>);
    result = extract<T>(stream);
  }
  // The number must reach the end of the text: "12a" yields 12 but stops at "a" and is refused.
  if (stream.peek() != std::char_traits<CharT>::eof()) throw StrCvtError(2, KORVEX_PAL_HERE);
  return result;
}

}  // namespace

std::string trim(std::string_view text, const std::locale& locale) {
  return trimmed(text, locale, true);
}

std::u16string trim(std::u16string_view text, const std::locale& locale) {
  return trimmed(text, locale, true);
}

std::string trimRight(std::string_view text, const std::locale& locale) {
  return trimmed(text, locale, false);
}

std::u16string trimRight(std::u16string_view text, const std::locale& locale) {
  return trimmed(text, locale, false);
}

namespace {

// The first differing unit decides, and length counts only when the common part is equal: "abc"
// against "ABD" gives -1 at the third unit, and "ab" against "ABC" gives -1 for being shorter.
template <typename CharT>
int comparedNoCase(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b,
                   const std::locale& locale) {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  const auto lower = [&](CharT c) {
    using Unit = std::make_unsigned_t<CharT>;
    // Going through the unsigned type first keeps a char of 0x80 or above from turning into a
    // negative wchar_t.
    return static_cast<Unit>(ctype.tolower(static_cast<wchar_t>(static_cast<Unit>(c))));
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto left = lower(a[i]);
    const auto right = lower(b[i]);
    if (left != right) return left < right ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int compareNoCase(std::u16string_view a, std::u16string_view b, const std::locale& locale) {
  return comparedNoCase(a, b, locale);
}

int compareNoCase(std::string_view a, std::string_view b, const std::locale& locale) {
  return comparedNoCase(a, b, locale);
}

void splitTrimmed(std::string_view text, std::vector<std::string>& fields,
                  std::string_view separator) {
  // The fields are emptied before the separator is checked, so they are empty after the exception
  // too. Neither text nor separator may view a string held in fields, as this would invalidate it.
  fields.clear();
  // An empty separator would match at the same place forever.
  if (separator.empty())
    throw AssertFailure(KORVEX_PAL_TEXT("separator is empty"), KORVEX_PAL_HERE);
  if (text.empty()) return;
  // One copy of the global locale serves the whole split, even if the global one is replaced
  // meanwhile.
  const std::locale global;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) break;
    fields.push_back(trim(text.substr(start, found - start), global));
    // Going on behind the separator means that adjacent ones give an empty field: "a, b,,c" split
    // at "," gives "a", "b", "" and "c".
    start = found + separator.size();
  }
  fields.push_back(trim(text.substr(start), global));
}

// Called by checkedNarrow in the header; the code equals the one extract uses, so callers see the
// same error whether the stream or the narrowing refuses a number.
void throwNarrowingError() { throw StrCvtError(1, KORVEX_PAL_HERE); }

// Trimming must come first, since a blank behind the number would otherwise count as a leftover
// character, code 2.
template <typename T>
T fromString(std::string_view text, int base, const std::locale& locale) {
  return parseNumber<T>(trim(text, locale), base, locale);
}

// UTF-16 text is read unit by unit as wchar_t: every character a number may
// contain is in the basic plane, and a surrogate is never one of them.
template <typename T>
T fromString(std::u16string_view text, int base, const std::locale& locale) {
  const std::u16string clean = trim(text, locale);
  return parseNumber<T>(std::wstring(clean.begin(), clean.end()), base, locale);
}

// The template bodies are visible only here, so a type that callers use must be instantiated in
// this list or the program does not link.
#define KORVEX_PAL_FROM_STRING(T)                                      \
  template T fromString<T>(std::string_view, int, const std::locale&); \
  template T fromString<T>(std::u16string_view, int, const std::locale&);
KORVEX_PAL_FROM_STRING(std::int8_t)
KORVEX_PAL_FROM_STRING(std::uint16_t)
KORVEX_PAL_FROM_STRING(std::int32_t)
KORVEX_PAL_FROM_STRING(std::uint32_t)
KORVEX_PAL_FROM_STRING(std::int64_t)
KORVEX_PAL_FROM_STRING(std::uint64_t)
KORVEX_PAL_FROM_STRING(bool)
KORVEX_PAL_FROM_STRING(double)
#undef KORVEX_PAL_FROM_STRING

std::string toUpper(std::string_view text, const std::locale& locale) {
  // use_facet throws std::bad_cast when the locale has no such conversion facet.
  const auto& facet = std::use_facet<CodeCvt>(locale);
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::u16string wide = toWide(facet, text);
  for (char16_t& unit : wide)
    unit = static_cast<char16_t>(ctype.toupper(static_cast<wchar_t>(unit)));
  return toNarrow(facet, wide);
}

#if !defined(KORVEX_PAL_WIDE)

namespace {

constexpr int kNotBase64 = -1;

// Built at compile time and indexed by character: "A" gives 0, "a" 26, "0" 52 and "/" 63. It
// covers only codes below 128, so a lookup needs that bound checked first.
constexpr std::array<int, 128> kBase64Values = [] {
  std::array<int, 128> values{};
  values.fill(kNotBase64);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}();

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works in groups of four characters, each adding six bits to a 24-bit value that yields up to
// three bytes. "TWE=" has the values 19, 22 and 4 and one padding, so count is 2 and the bytes are
// 4D and 61.
std::size_t decodeBase64(std::string_view text, std::string_view skip, std::size_t capacity,
                         std::uint8_t* bytes) {
  if (bytes == nullptr) throw AssertFailure("bytes is NULL", KORVEX_PAL_HERE);
  std::size_t written = 0;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && skip.find(text[at]) != std::string_view::npos) ++at;
    if (at == text.size()) return written;
    if (text.size() - at < 4) throw StrDecodeError(1, at, KORVEX_PAL_HERE);
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '=') {
        if (++padding == 3) throw StrDecodeError(4, i, KORVEX_PAL_HERE);
        // Padding still shifts, so that the first byte is at bit 16 however many characters
        // carried data.
        group <<= 6;
        continue;
      }
      // Data behind a "=" in the same group is illegal, and the test for 0x80 has to precede the
      // table lookup.
      if (padding > 0 || c >= 0x80 || kBase64Values[c] == kNotBase64)
        throw StrDecodeError(3, i, KORVEX_PAL_HERE);
      group = (group << 6) | static_cast<std::uint32_t>(kBase64Values[c]);
    }
    const std::size_t count = 3 - static_cast<std::size_t>(padding);
    // written never exceeds capacity, so the subtraction cannot wrap. A group that does not fit
    // writes nothing, though earlier groups are already in bytes.
    if (capacity - written < count) throw StrDecodeError(2, at, KORVEX_PAL_HERE);
    for (std::size_t i = 0; i < count; ++i)
      bytes[written++] = static_cast<std::uint8_t>(group >> (16 - 8 * i));
    at += 4;
  }
}

std::size_t decodeBase64Units(std::string_view text, ByteOrder byteOrder, std::size_t unitSize,
                              std::size_t unitCapacity, void* buffer) {
  // A zero unit size would make every byte count "a whole number of units".
  if (unitSize == 0) throw AssertFailure("unit_size is zero", KORVEX_PAL_HERE);
  const std::size_t count =
      decodeBase64(text, " \t\n\r", unitSize * unitCapacity, static_cast<std::uint8_t*>(buffer));
  // With units of 4 bytes, 6 decoded bytes are refused here, before the byte order is touched, but
  // they are already in buffer.
  if (count % unitSize != 0) throw StrDecodeError(1, text.size(), KORVEX_PAL_HERE);
  swapUnits(buffer, unitSize, count / unitSize, byteOrder, kMachineByteOrder);
  return count / unitSize;
}

bool needsPercentEscape(char character, std::string_view extra, bool plusIsSpace) {
  constexpr std::string_view kSpecial = " \"#%<>[\\]^`{|}";
  const auto c = static_cast<unsigned char>(character);
  if (c < 0x20 || c >= 0x7F) return true;
  if (kSpecial.find(character) != std::string_view::npos) return true;
  if (plusIsSpace && character == '+') return true;
  return extra.find(character) != std::string_view::npos;
}

// Order matters in the chain: "%" and, with plusIsSpace, "+" also count as needing an escape, so
// they are handled before that test. "%41" becomes 4 * 16 + 1 = 65, "A".
std::string decodePercent(std::string_view text, bool plusIsSpace, std::string_view extra) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '%') {
      if (text.size() - at < 3) throw StrDecodeError(1, at, KORVEX_PAL_HERE);
      // Exactly two hex digits: no blanks or signs, which a general number
      // reader would let through.
      const int high = hexDigitValue(text[at + 1]);
      const int low = hexDigitValue(text[at + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0))
        throw StrDecodeError(5, at, KORVEX_PAL_HERE);
      decoded.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the "%".
      at += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded.push_back(' ');
    } else if (needsPercentEscape(c, extra, plusIsSpace)) {
      throw StrDecodeError(6, at, KORVEX_PAL_HERE);
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

#endif

}  // namespace KORVEX_PAL_NAMESPACE
