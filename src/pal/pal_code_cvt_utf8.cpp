/*
 * Converts between UTF-8 and UTF-16, as a codecvt facet and as whole-string functions that drive
 * such a facet. The converters utf8ToUtf16 and utf16ToUtf8 stop at the first sequence they cannot
 * finish and report why; CodeCvtUTF8 turns that outcome into a codecvt result. convertWhole calls
 * a facet repeatedly through a small buffer, resuming where the last call stopped, and throws on
 * bad input. CodeCvtUTF8 keeps no state between calls, so the input position alone says where to
 * resume.
 */
#include "pal/pal_code_cvt_utf8.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {

namespace {

enum class Outcome { kComplete, kInputExhausted, kOutputExhausted, kIllegal };

// Trailing bytes announced by a lead byte; 4 and 5 are never well-formed.
int trailingBytes(unsigned char lead) {
  // Stray continuation bytes (0x80 to 0xBF) also count as 0 trailing bytes; wellFormed refuses
  // them by their lead value.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// Checks the sequence of 1 + trailing bytes at bytes; the caller has made sure
// they are all there. Encoded surrogates pass: the decoder refuses them.
bool wellFormed(const unsigned char* bytes, int trailing) {
  const unsigned char lead = bytes[0];
  if (trailing > 3) return false;
  for (int i = 2; i <= trailing; ++i)
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return false;
  if (trailing >= 1) {
    const unsigned char second = bytes[1];
    if (second > 0xBF) return false;
    // The tighter ranges shut out overlong forms after 0xE0 and 0xF0 and values above U+10FFFF
    // after 0xF4. For example, E0 80 80 would be a three-byte form of U+0000, and F4 90 80 80
    // would be U+110000.
    switch (lead) {
      case 0xE0:
        if (second < 0xA0) return false;
        break;
      case 0xF0:
        if (second < 0x90) return false;
        break;
      case 0xF4:
        if (second < 0x80 || second > 0x8F) return false;
        break;
      default:
        if (second < 0x80) return false;
    }
  }
  // 0x80 to 0xBF cannot lead, 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads
  // above 0xF4 would pass U+10FFFF.
  return !(lead >= 0x80 && lead <= 0xC1) && lead <= 0xF4;
}

// The marker bits of a sequence of each length, summed as the decoding loop shifts them, so that
// one subtraction removes them all. For C3 A9 the loop gives (0xC3 << 6) + 0xA9 = 0x3169, and
// 0x3169 - 0x3080 is 0xE9.
constexpr std::uint32_t kSequenceOffsets[4] = {0, 0x3080, 0xE2080, 0x3C82080};

Outcome utf8ToUtf16(const unsigned char* from, const unsigned char* fromEnd,
                    const unsigned char*& fromNext, char16_t* to, char16_t* toEnd,
                    char16_t*& toNext) {
  Outcome outcome = Outcome::kComplete;
  // from moves only after a sequence is fully written, so on an early exit fromNext marks the
  // start of the unconverted sequence and the output holds no part of it.
  while (from < fromEnd) {
    const int trailing = trailingBytes(*from);
    // Tested before wellFormed, which reads the trailing bytes without a bounds check.
    if (fromEnd - from - 1 < trailing) {
      outcome = Outcome::kInputExhausted;
      break;
    }
    if (!wellFormed(from, trailing)) {
      outcome = Outcome::kIllegal;
      break;
    }
    std::uint32_t codePoint = 0;
    for (int i = 0; i <= trailing; ++i) codePoint = (codePoint << 6) + from[i];
    codePoint -= kSequenceOffsets[trailing];
    if (to == toEnd) {
      outcome = Outcome::kOutputExhausted;
      break;
    }
    if (codePoint <= 0xFFFF) {
      if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
        outcome = Outcome::kIllegal;
        break;
      }
      *to++ = static_cast<char16_t>(codePoint);
    } else {
      // A surrogate pair is written whole or not at all. U+1F600 becomes 0xD800 + (0xF600 >> 10) =
      // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      if (toEnd - to < 2) {
        outcome = Outcome::kOutputExhausted;
        break;
      }
      *to++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    }
    from += trailing + 1;
  }
  fromNext = from;
  toNext = to;
  return outcome;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

Outcome utf16ToUtf8(const char16_t* from, const char16_t* fromEnd, const char16_t*& fromNext,
                    unsigned char* to, unsigned char* toEnd, unsigned char*& toNext) {
  // Indexed by sequence length: the high bits of the lead byte that announce it. Entry 0 is
  // unused, as length is at least 1.
  static constexpr unsigned char kLeadMarks[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  Outcome outcome = Outcome::kComplete;
  while (from < fromEnd) {
    std::uint32_t codePoint = *from;
    int units = 1;
    if (isHighSurrogate(*from) && from + 1 < fromEnd) {
      if (!isLowSurrogate(from[1])) {
        outcome = Outcome::kIllegal;
        break;
      }
      codePoint = ((codePoint - 0xD800) << 10) + (from[1] - 0xDC00) + 0x10000;
      units = 2;
    } else if (isLowSurrogate(*from)) {
      outcome = Outcome::kIllegal;
      break;
    }
    // A high surrogate that ends the input is written on its own: the text may
    // have been cut between the two halves of a pair.
    const int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    if (toEnd - to < length) {
      outcome = Outcome::kOutputExhausted;
      break;
    }
    // Fills from the last byte back, six bits at a time, so that what is left of codePoint fits
    // beside the lead mark. U+20AC gives AC, then 82, and the remaining 2 makes the lead E2.
    for (int i = length - 1; i > 0; --i) {
      to[i] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
      codePoint >>= 6;
    }
    to[0] = static_cast<unsigned char>(kLeadMarks[length] | codePoint);
    to += length;
    from += units;
  }
  fromNext = from;
  toNext = to;
  return outcome;
}

// Running out of input and running out of room both become partial; convertWhole tells them apart
// by whether the call moved at all.
std::codecvt_base::result facetResult(Outcome outcome) {
  switch (outcome) {
    case Outcome::kComplete:
      return std::codecvt_base::ok;
    case Outcome::kInputExhausted:
    case Outcome::kOutputExhausted:
      return std::codecvt_base::partial;
    case Outcome::kIllegal:
      return std::codecvt_base::error;
  }
  throw AssertFailure(KORVEX_PAL_TEXT("Unexpected UTF conversion result"), KORVEX_PAL_HERE);
}

// The largest chunk a whole-string conversion converts at once, in output
// units, so that large texts need no buffer proportional to their size.
constexpr std::size_t kMinChunk = 128;
constexpr std::size_t kMaxChunk = 1024;

// Drives a facet over a whole text in chunks. Out selects the facet's out
// (internal to external) direction, else its in direction.
template <bool Out, typename Facet, typename From, typename To>
std::basic_string<To> convertWhole(const Facet& facet, std::basic_string_view<From> text,
                                   std::size_t chunk) {
  std::basic_string<To> result;
  if (text.empty()) return result;
  // The caller's figure is only a size hint: 10 becomes a buffer of 128 and 5000 one of 1024, and
  // the loop runs as many rounds as the text needs.
  chunk = std::clamp(chunk, kMinChunk, kMaxChunk);
  // With a buffer too small for one character, a full output would look like input cut short in
  // the partial case below.
  if (chunk <= static_cast<std::size_t>(facet.max_length()))
    throw AssertFailure(KORVEX_PAL_TEXT("Buffer is not big enough"), KORVEX_PAL_HERE);
  auto buffer = std::make_unique<To[]>(chunk);
  std::mbstate_t state{};
  const From* const begin = text.data();
  const From* const end = begin + text.size();
  const From* from = begin;
  for (;;) {
    const From* fromNext = from;
    To* toNext = buffer.get();
    std::codecvt_base::result rc;
    if constexpr (Out)
      rc = facet.out(state, from, end, fromNext, buffer.get(), buffer.get() + chunk, toNext);
    else
      rc = facet.in(state, from, end, fromNext, buffer.get(), buffer.get() + chunk, toNext);
    const bool progressed = fromNext != from || toNext != buffer.get();
    const auto offset = static_cast<std::uint64_t>(fromNext - begin);
    switch (rc) {
      case std::codecvt_base::ok:
        result.append(buffer.get(), toNext);
        if (fromNext == end) return result;
        // A facet that answers ok without moving would be called forever.
        if (!progressed)
          throw AssertFailure(KORVEX_PAL_TEXT("Unexpected codecvt result"), KORVEX_PAL_HERE);
        break;
      // The usual case for long text: the buffer filled up, so its content is kept and the next
      // round continues. Input cut inside a character first keeps what came before it, then throws
      // in the following round, where nothing moves.
      case std::codecvt_base::partial:
        // Without progress the input ends inside a character.
        if (!progressed) throw StrCodeCvtError(std::codecvt_base::partial, offset, KORVEX_PAL_HERE);
        result.append(buffer.get(), toNext);
        break;
      case std::codecvt_base::error:
        throw StrCodeCvtError(std::codecvt_base::error, offset, KORVEX_PAL_HERE);
      default:
        throw AssertFailure(KORVEX_PAL_TEXT("Unexpected codecvt result"), KORVEX_PAL_HERE);
    }
    from = fromNext;
  }
}

}  // namespace

CodeCvtUTF8::result CodeCvtUTF8::do_in(state_type&, const extern_type* from,
                                       const extern_type* fromEnd, const extern_type*& fromNext,
                                       intern_type* to, intern_type* toEnd,
                                       intern_type*& toNext) const {
  const unsigned char* next = nullptr;
  const Outcome outcome =
      utf8ToUtf16(reinterpret_cast<const unsigned char*>(from),
                  reinterpret_cast<const unsigned char*>(fromEnd), next, to, toEnd, toNext);
  fromNext = reinterpret_cast<const extern_type*>(next);
  return facetResult(outcome);
}

CodeCvtUTF8::result CodeCvtUTF8::do_out(state_type&, const intern_type* from,
                                        const intern_type* fromEnd, const intern_type*& fromNext,
                                        extern_type* to, extern_type* toEnd,
                                        extern_type*& toNext) const {
  unsigned char* next = nullptr;
  const Outcome outcome = utf16ToUtf8(from, fromEnd, fromNext, reinterpret_cast<unsigned char*>(to),
                                      reinterpret_cast<unsigned char*>(toEnd), next);
  toNext = reinterpret_cast<extern_type*>(next);
  return facetResult(outcome);
}

// UTF-8 has no shift state to close, so nothing is written.
CodeCvtUTF8::result CodeCvtUTF8::do_unshift(state_type&, extern_type* to, extern_type*,
                                            extern_type*& toNext) const {
  toNext = to;
  return ok;
}

int CodeCvtUTF8::do_length(state_type&, const extern_type* from, const extern_type* end,
                           std::size_t max) const {
  const auto* const begin = reinterpret_cast<const unsigned char*>(from);
  const auto* const last = reinterpret_cast<const unsigned char*>(end);
  const unsigned char* at = begin;
  // Stops before the first incomplete or ill-formed sequence, so the returned byte count ends on a
  // sequence boundary.
  for (std::size_t sequences = 0; sequences < max && at < last; ++sequences) {
    const int trailing = trailingBytes(*at);
    if (last - at - 1 < trailing || !wellFormed(at, trailing)) break;
    at += trailing + 1;
  }
  return static_cast<int>(at - begin);
}

std::string toNarrow(const CodeCvt& facet, std::u16string_view text) {
  return convertWhole<true, CodeCvt, char16_t, char>(facet, text, 2 * text.size());
}

std::u16string toWide(const CodeCvt& facet, std::string_view text) {
  return convertWhole<false, CodeCvt, char, char16_t>(facet, text, text.size());
}

std::string toNarrow(std::u16string_view text, const std::locale& locale) {
  return toNarrow(std::use_facet<CodeCvt>(locale), text);
}

std::u16string toWide(std::string_view text, const std::locale& locale) {
  return toWide(std::use_facet<CodeCvt>(locale), text);
}

std::string toUtf8(std::u16string_view text) {
  const CodeCvtUTF8 facet(1);
  return toNarrow(facet, text);
}

std::u16string fromUtf8(std::string_view text) {
  const CodeCvtUTF8 facet(1);
  return toWide(facet, text);
}

std::locale userLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    // The classic locale always exists, so a locale the system cannot supply leads to it instead
    // of an exception.
    return std::locale::classic();
  }
}

std::locale withUtf8Conversion(const std::locale& base) {
  // The new locale counts references to the facet, so nothing here has to delete it.
  return std::locale(base, new CodeCvtUTF8);
}

}  // namespace KORVEX_PAL_NAMESPACE
