// Text operations the standard library lacks: trimming by a locale's
// character classes, splitting with trimming, checked number parsing in a
// chosen base, checked narrowing of integers, upper-casing through a locale,
// and (narrow build only) strict Base64 and percent decoders. Failures throw
// the layer's exceptions; nothing keeps state.
//
// "Blank" means what the locale's character-type facet classes as space or
// blank; UTF-16 text is classified unit by unit with the wchar_t facet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pal/pal_byte_order.h"
#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

std::string trim(std::string_view text, const std::locale& locale);
std::u16string trim(std::u16string_view text, const std::locale& locale);
std::string trimRight(std::string_view text, const std::locale& locale);
std::u16string trimRight(std::u16string_view text, const std::locale& locale);

// Compares a and b with each character lower-cased by the locale's wide
// character type, then as code units: negative, 0 or positive; a proper
// prefix is the smaller.
int compareNoCase(std::u16string_view a, std::u16string_view b, const std::locale& locale);
int compareNoCase(std::string_view a, std::string_view b, const std::locale& locale);

// Replaces fields with the parts of text between occurrences of separator,
// each trimmed with the global locale. Text ending in the separator gives a
// last empty field; empty text gives none. An empty separator throws
// AssertFailure.
void splitTrimmed(std::string_view text, std::vector<std::string>& fields,
                  std::string_view separator);

[[noreturn]] void throwNarrowingError();

// value in the smaller type To, or StrCvtError code 1 when it does not fit.
template <typename To, typename From>
To checkedNarrow(From value) {
  if (!std::in_range<To>(value)) throwNarrowingError();
  return static_cast<To>(value);
}

// Reads a number from the whole of text, blanks around it ignored, with the
// locale's number rules. base 8, 10 or 16 fixes the base; any other lets a
// 0x/0X (hex) or 0 (octal) prefix decide. StrCvtError code 1: no number, or
// out of range; code 2: characters after the number.
// Instances: int8_t (base 16 reads 0-FF as the byte's bits), uint16_t,
// int32_t and int64_t (base 16 reads the unsigned bits: FFFFFFFF is -1),
// uint32_t, uint64_t, bool (0 or 1 when the text starts with a digit, else
// the locale's words for true and false), and double, which ignores the base
// and reads in the classic "C" locale whatever the locale (only its blanks
// apply), so that "1.5" means the same under every user's settings.
template <typename T>
T fromString(std::string_view text, int base, const std::locale& locale);
template <typename T>
T fromString(std::u16string_view text, int base, const std::locale& locale);

// Upper-cases text through the locale: widened with its char16_t conversion
// facet, each unit upper-cased by its wchar_t character type, narrowed back.
std::string toUpper(std::string_view text, const std::locale& locale);

#if !defined(KORVEX_PAL_WIDE)
// Decodes standard-alphabet Base64 into bytes and returns their number.
// Characters of skip are passed over between groups of four (never inside
// one); padding may be followed by further groups. AssertFailure for a null
// buffer; StrDecodeError 1 for a short group, 2 when capacity is too small,
// 3 for an illegal character, 4 for a third "=", each at its text position.
std::size_t decodeBase64(std::string_view text, std::string_view skip, std::size_t capacity,
                         std::uint8_t* bytes);

// Decodes Base64 (skipping blanks, tabs and line breaks) into at most
// unitCapacity units of unitSize bytes given in byteOrder, brings them into
// the machine's order and returns their number. A byte count that is not a
// whole number of units is StrDecodeError 1 at the text's length; a unit size
// of 0 is AssertFailure.
std::size_t decodeBase64Units(std::string_view text, ByteOrder byteOrder, std::size_t unitSize,
                              std::size_t unitCapacity, void* buffer);

// True for characters that must be percent-escaped in a URL: controls, bytes
// of 0x7F and above, the blank, " # % < > [ \ ] ^ ` { | }, "+" when plus
// stands for a blank, and every character of extra.
bool needsPercentEscape(char character, std::string_view extra, bool plusIsSpace);

// Decodes percent escapes (exactly two hex digits, not %00) and, when
// plusIsSpace, "+" as a blank. StrDecodeError 1: "%" without two characters
// after it; 5: a bad escape; 6: a character that should have been escaped.
std::string decodePercent(std::string_view text, bool plusIsSpace, std::string_view extra);
#endif

}  // namespace KORVEX_PAL_NAMESPACE
