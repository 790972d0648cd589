/*
 * Converts numbers to and from text, and escapes, decodes, scans and splits strings.
 * appendPrintfNumber and parseDouble each try a quick exact path first, which either gives the C
 * library's result or refuses without touching the output; refused values go on to to_chars or
 * from_chars and at last to snprintf or strtod. The other functions stand mostly alone: some
 * return new strings, some return pointers into the caller's text. trimRight, reverseString,
 * nextToken and kx_strtok change that text in place, and only the last keeps a position of its own
 * between calls.
 */
#include "tessolin/io/string_helpers.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "kxparser/common/kx_charclass.h"

namespace tessolin {

namespace {

constexpr std::uint64_t kPowersOfTen[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};

// The most decimals the short forms below scale to: 10^12 times a 53-bit
// mantissa stays within 128 bits.
constexpr int kMostScaledDecimals = 12;

// |value| * 10^decimals rounded to an integer as printf rounds (the exact
// binary value, ties to even), and cut to one, for a finite value below
// 2^53; false when the result does not fit 64 bits.
bool scaledRounded(double value, int decimals, std::uint64_t& result, std::uint64_t& cut) {
  // Traced for 2.5 with no decimals: the mantissa is 1.25 * 2^52 and shift 51, so the quotient is
  // 2 and the remainder exactly half; 2 is even and stays. 3.5 becomes 4, while cut is 3.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((1ULL << 52) - 1);
  int shift = 1074;  // value = mantissa / 2^shift
  // A subnormal (biased exponent 0) has no hidden leading bit and keeps the shift 1074.
  if (biased != 0) {
    mantissa |= 1ULL << 52;
    shift = 1075 - biased;
  }
  if (shift < 0) return false;
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(mantissa) * kPowersOfTen[decimals];
  if (shift >= 128) {
    result = cut = 0;  // below 2^-74 a 53-bit mantissa times 10^12 rounds to 0
    return true;
  }
  unsigned __int128 quotient = scaled >> shift;
  if ((quotient >> 64) != 0) return false;
  cut = static_cast<std::uint64_t>(quotient);
  // At shift 0 nothing was cut off, and a shift by -1 for half would be undefined.
  if (shift > 0) {
    const unsigned __int128 remainder = scaled - (quotient << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  }
  // Rounding up can carry the largest 64-bit value over, so the size is tested again.
  if ((quotient >> 64) != 0) return false;
  result = static_cast<std::uint64_t>(quotient);
  return true;
}

// The two digits of n, 0 to 99, stand at 2 * n, so 42 is at 84.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Appends number, an integer of units 10^-decimals, as digits with a point
// before the last decimals of them (none when decimals is 0).
void appendScaled(std::string& text, bool negative, std::uint64_t number, int decimals) {
  // Filled from the end backwards, lowest digits first. 1234567 with 3 decimals writes "67", "5",
  // the point, "34" and "12", giving 1234.567; 5 with 3 decimals writes "05", "0", the point and
  // "0", giving 0.005. At most 20 digits, a point and a sign are needed.
  char digits[48];
  char* const end = digits + sizeof digits;
  char* at = end;
  const auto pair = [&at](std::uint64_t twoDigits) {
    at -= 2;
    std::memcpy(at, kDigitPairs + twoDigits * 2, 2);
  };
  int left = decimals;
  for (; left >= 2; left -= 2) {
    pair(number % 100);
    number /= 100;
  }
  if (left == 1) {
    *--at = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  if (decimals > 0) *--at = '.';
  for (; number >= 100; number /= 100) pair(number % 100);
  if (number >= 10) {
    pair(number);
  } else {
    *--at = static_cast<char>('0' + number);
  }
  if (negative) *--at = '-';
  text.append(at, end);
}

// "%.*f" for precision 0 to kMostScaledDecimals and a value whose digits
// fit 64 bits; false leaves the value to to_chars.
bool appendShortFixed(std::string& text, double value, int precision) {
  // Written as a negated comparison so that NaN is refused as well as infinity.
  if (precision < 0 || precision > kMostScaledDecimals || !(std::fabs(value) < 0x1p53)) {
    return false;
  }
  std::uint64_t number = 0;
  std::uint64_t cut = 0;
  if (!scaledRounded(value, precision, number, cut)) return false;
  // The sign comes from the value, not from the rounded number: -0.001 with 2 decimals is "-0.00",
  // as printf writes it.
  appendScaled(text, std::signbit(value), number, precision);
  return true;
}

// "%.*g" for precision 1 to 9 and a value that "%g" writes without an
// exponent, from 10^-4 to below 10^precision once rounded; false leaves the
// value to to_chars.
bool appendShortGeneral(std::string& text, double value, int precision) {
  if (precision < 1 || precision > 9 || !std::isfinite(value)) return false;
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    text.append(std::signbit(value) ? "-0" : "0");
    return true;
  }
  // The lower bound lies under 10^-4 because a value just below that may round up to it.
  if (magnitude < 1e-5 || magnitude >= 1e9) return false;
  // The decimal exponent of the value: a guess from the binary exponent
  // (log10(2) as 1233 / 4096), put right by the value cut to precision
  // digits at it.
  const int binaryExponent =
      static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
  // The guess may be off. For 1000 with precision 6 the binary exponent 9 gives 11097 >> 12 = 2;
  // scaled by 10^3 the cut value is 1000000, seven digits, so exponent rises to 3, and 100000 at 2
  // decimals then has the six wanted.
  int exponent = (binaryExponent * 1233) >> 12;
  std::uint64_t number = 0;
  for (int attempt = 0;; ++attempt) {
    const int decimals = precision - 1 - exponent;
    std::uint64_t cut = 0;
    if (attempt == 3 || decimals < 0 || decimals > kMostScaledDecimals) return false;
    if (!scaledRounded(value, decimals, number, cut)) return false;
    // The cut value is compared, not the rounded one, since rounding may add a digit: 9.9999996 at
    // precision 6 is cut to 999999 but rounded to 1000000.
    if (cut >= kPowersOfTen[precision]) {
      ++exponent;
    } else if (cut < kPowersOfTen[precision - 1]) {
      --exponent;
    } else {
      break;
    }
  }
  // Rounded up to the next power of ten: one digit fewer after the point.
  if (number == kPowersOfTen[precision]) {
    number /= 10;
    ++exponent;
  }
  // This is where "%g" turns to an exponent: 999999.5 at precision 6 rounds to 1000000, exponent
  // becomes 6 and the value is left to to_chars.
  if (exponent < -4 || exponent >= precision) return false;
  int decimals = precision - 1 - exponent;
  // "%g" drops trailing zeros of the fraction only: 1000, held as 100000 with 2 decimals, loses
  // two and stops at the point.
  while (decimals > 0 && number % 10 == 0) {
    number /= 10;
    --decimals;
  }
  appendScaled(text, std::signbit(value), number, decimals);
  return true;
}

}  // namespace

void appendPrintfNumber(std::string& text, double value, std::chars_format format, int precision) {
  // The common short forms are written here from the exact binary value;
  // to_chars, which is right for every value, costs some 600 instructions a
  // number, and query lines and sections write a few per peak.
  if (format == std::chars_format::fixed
          ? appendShortFixed(text, value, precision)
          : format == std::chars_format::general && appendShortGeneral(text, value, precision)) {
    return;
  }
  char buffer[400];  // "%.6f" of the largest double is 317 characters
  if (precision >= 0) {
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (error == std::errc()) {
      text.append(buffer, end);
      return;
    }
  }
  const char* printfFormat = format == std::chars_format::fixed ? "%.*f" : "%.*g";
  const int size = std::snprintf(nullptr, 0, printfFormat, precision, value);
  if (size <= 0) return;
  const std::size_t at = text.size();
  // One byte more than the text, because snprintf ends with a null character; the second resize
  // takes it off again.
  text.resize(at + static_cast<std::size_t>(size) + 1);
  std::snprintf(text.data() + at, static_cast<std::size_t>(size) + 1, printfFormat, precision,
                value);
  text.resize(at + static_cast<std::size_t>(size));
}

namespace {

// 10^22 is the largest power of ten a double holds exactly, since 5^22 still fits 53 bits.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal number of at most 19 digits whose digits fit 2^53 and
// whose power of ten is exact (10^-22 to 10^22): one division or
// multiplication of two exact doubles, correctly rounded as strtod rounds.
// False leaves the text to from_chars.
bool parseShortDecimal(const char* text, double& value, const char*& end) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // "-12.5e1" gives digits 125 and exponent -1, raised to 0 by the written 1, and so -125. Blanks,
  // a plus sign, "inf" and "nan" give no digits here and are refused.
  const char* at = text;
  const bool negative = *at == '-';
  if (negative) ++at;
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) return false;  // strtod reads hexadecimal
  // More than 19 digits may wrap around; such a text is passed on.
  std::uint64_t digits = 0;
  const char* first = at;
  for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<std::uint64_t>(*at - '0');
  std::ptrdiff_t count = at - first;
  int exponent = 0;
  if (*at == '.') {
    const char* point = ++at;
    for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<std::uint64_t>(*at - '0');
    exponent = -static_cast<int>(at - point);
    count += at - point;
  }
  if (count == 0 || count > 19) return false;
  if (*at == 'e' || *at == 'E') {
    const char* mark = at + 1;
    const bool negativeExponent = *mark == '-';
    if (*mark == '-' || *mark == '+') ++mark;
    // An "e" without digits behind it is not part of the number: "3em" is read as 3 and end points
    // at the "e".
    if (isDigit(*mark)) {
      int written = 0;
      for (; isDigit(*mark); ++mark) {
        if (written > 1000) return false;
        written = written * 10 + (*mark - '0');
      }
      exponent += negativeExponent ? -written : written;
      at = mark;
    }
  }
  if (digits > (1ULL << 53) || exponent < -22 || exponent > 22) {
    if (digits != 0) return false;
    exponent = 0;  // zero digits read as zero at any power
  }
  const double mantissa = static_cast<double>(digits);
  value = exponent < 0 ? mantissa / kExactPowersOfTen[-exponent]
                       : mantissa * kExactPowersOfTen[exponent];
  if (negative) value = -value;
  end = at;
  return true;
}

}  // namespace

// Tries the cheapest reader first; text must not be null. As with strtod, end may be null and
// otherwise receives the first character not read.
double parseDouble(const char* text, char** end) {
  double value = 0.0;
  const char* stop = nullptr;
  if (parseShortDecimal(text, value, stop)) {
    if (end != nullptr) *end = const_cast<char*>(stop);
    return value;
  }
  // from_chars takes no leading blanks or plus sign and reads only the "0" of "0x1A", so such
  // texts go to strtod.
  const char* digits = *text == '-' ? text + 1 : text;
  const bool plain = (*digits >= '0' && *digits <= '9') || *digits == '.';
  const bool hexadecimal = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (plain && !hexadecimal) {
    // from_chars looks no further than the number's own characters.
    const auto [stop, error] = std::from_chars(text, text + std::strlen(text), value);
    // A number out of range is an error here; strtod then supplies its own result, such as
    // infinity for "1e999".
    if (error == std::errc()) {
      if (end != nullptr) *end = const_cast<char*>(stop);
      return value;
    }
  }
  return std::strtod(text, end);
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kCtrlZ = 26;

const char* environmentValue(const char* name) { return std::getenv(name); }

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// strchr finds the closing null character too; without the first test a loop such as the one in
// skipChars would run past the end of its text.
bool inSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The length of the valid UTF-8 sequence of two to four bytes at text[at],
// or 0 when none starts there (overlong forms and surrogates included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms. The bounds on the second byte shut out overlong
  // forms after E0 and F0, surrogates after ED, and code points above 10FFFF after F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Valid UTF-8 passes unchanged and each stray byte is written on its own: C3 A9 stays, a lone E9
// becomes "\xe9". A backslash already in text is not doubled.
std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += text[i];
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (const std::size_t length = c >= 0x80 ? utf8SequenceLength(text, i) : 0) {
      out.append(text.substr(i, length));
      i += length - 1;
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return out;
}

std::string buildScriptUrl(bool withHost, const std::string& query) {
  std::string url;
  if (withHost) {
    const char* https = environmentValue("HTTPS");
    const char* port = environmentValue("SERVER_PORT");
    const bool secure = (https != nullptr && kx_stricmp(https, "ON") == 0) ||
                        (port != nullptr && std::strcmp(port, "443") == 0);
    url = secure ? "https://" : "http://";
    const char* host = environmentValue("HTTP_X_FORWARDED_HOST");
    if (host == nullptr) host = environmentValue("HTTP_HOST");
    if (isSet(host)) {
      url += host;
    } else {
      // A Host header carries its own port when one is needed, so the port is added only to a
      // server name, and only when it is not the scheme's default.
      const char* serverName = environmentValue("SERVER_NAME");
      url += serverName != nullptr ? serverName : "localhost";
      if (port != nullptr && std::strcmp(port, secure ? "443" : "80") != 0) {
        url += ':';
        url += port;
      }
    }
  }
  const char* scriptName = environmentValue("SCRIPT_NAME");
  if (scriptName != nullptr) {
    url += scriptName;
  } else if (withHost) {
    url += '/';
  }
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

// Works byte by byte, so a two-byte UTF-8 character gives two escapes; a blank becomes "%20",
// never "+", and urlDecode restores the text.
std::string urlEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xf];
    }
  }
  return out;
}

std::string urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign; "%4" at the end and "%zz" are copied as they
    // are, and so is a plus sign.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text, bool escapeAllAmpersands) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        // Keeps text that is already escaped from being escaped twice, but for "&amp;" alone:
        // "&lt;" still becomes "&amp;lt;".
        if (!escapeAllAmpersands && text.substr(i).starts_with("&amp;")) {
          out += '&';
        } else {
          out += "&amp;";
        }
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

// Drops the tags, turns a br tag into a single blank and decodes the listed entities once:
// "&amp;lt;" gives "&lt;", which is not decoded again. A "<" never closed ends the text, and
// blanks at the end are removed.
std::string htmlToPlainText(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&lt;", '<'},   {"&gt;", '>'},
      {"&amp;", '&'},  {"&#39;", '\''}, {"&nbsp;", ' '}};
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      const std::size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      const std::string_view tag = html.substr(i + 1, close - i - 1);
      if (tag.size() >= 2 && (tag[0] == 'b' || tag[0] == 'B') && (tag[1] == 'r' || tag[1] == 'R') &&
          (tag.size() == 2 || tag[2] == ' ' || tag[2] == '/')) {
        if (!out.empty() && out.back() != ' ') out += ' ';
      }
      i = close + 1;
      continue;
    }
    bool decoded = false;
    if (html[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (html.substr(i).starts_with(entity)) {
          out += character;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += html[i++];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string escapeAngleBrackets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// *text must come from malloc, as it is freed here, and the caller owns the new string and must
// free it. When memory runs out the old string stays as it was.
void escapeAngleBrackets(char** text) {
  if (text == nullptr || *text == nullptr) return;
  const std::string escaped = escapeAngleBrackets(std::string_view(*text));
  auto* copy = static_cast<char*>(std::malloc(escaped.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, escaped.c_str(), escaped.size() + 1);
  std::free(*text);
  *text = copy;
}

void copyWithoutAngleBrackets(const char* text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  int used = 0;
  // At most size - 2 characters are kept, so size 10 takes 8; a null text leaves an empty string.
  for (const char* p = text; p != nullptr && *p != '\0' && used < size - 2; ++p) {
    if (*p != '<' && *p != '>') buffer[used++] = *p;
  }
  buffer[used] = '\0';
}

// Neither string may be null. If b ends first, its null character differs from the letter in a, so
// the loop never passes either end.
int kx_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int difference = lower(*a) - lower(*b);
    if (difference != 0 || *a == '\0') return difference;
  }
}

// Says only equal (0) or not (-1), with no order. Both strings need n characters: "ab" and "ab"
// with n = 3 differ.
int kx_strnicmp(const char* text, const char* prefix, std::size_t n) {
  if (n == 0) return 0;
  if (text == nullptr || prefix == nullptr) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || prefix[i] == '\0') return -1;
    if (upper(text[i]) != upper(prefix[i])) return -1;
  }
  return 0;
}

// Looks only as far as the first line end; null and empty text count as blank.
bool isBlankLine(const char* text) {
  for (const char* p = text; p != nullptr && *p != '\0' && !charclass::isLineEnd(*p); ++p) {
    if (*p != ' ' && *p != '\t' && *p != kCtrlZ) return false;
  }
  return true;
}

const char* nextLine(const char* text) {
  if (text == nullptr) return nullptr;
  const char* end = text + std::strcspn(text, "\r\n");
  if (*end == '\0') return nullptr;
  const char* next = end + 1;
  // Two different line-end characters in a row are one break ("\r\n"); two equal ones are two, so
  // in "a\n\nb" the next line is the empty one.
  if (charclass::isLineEnd(*next) && *next != *end) ++next;
  return *next == '\0' ? nullptr : next;
}

// With skipBackBlanks the result is the first of the blanks just before the match: in "ab  ;" a
// search for ";" gives index 2.
const char* findAnyOf(const char* text, bool skipBackBlanks, const char* set) {
  if (text == nullptr || set == nullptr) return nullptr;
  const char* found = std::strpbrk(text, set);
  if (found == nullptr || !skipBackBlanks) return found;
  while (found > text && found[-1] == ' ') --found;
  return found;
}

const char* findAnyOfBefore(const char* text, const char* set, const char* end) {
  if (text == nullptr || set == nullptr) return nullptr;
  for (const char* p = text; *p != '\0' && (end == nullptr || p < end); ++p) {
    if (inSet(set, *p)) return p;
  }
  return nullptr;
}

const char* findCharBefore(const char* text, int c, const char* end) {
  if (text == nullptr) return nullptr;
  // strchr also finds the closing null character when c is 0; the bounded loop below never does.
  if (end == nullptr) return std::strchr(text, c);
  for (const char* p = text; p < end && *p != '\0'; ++p) {
    if (*p == static_cast<char>(c)) return p;
  }
  return nullptr;
}

const char* skipChars(const char* text, const char* set) {
  if (text == nullptr) return nullptr;
  if (set == nullptr) return text;
  while (inSet(set, *text)) ++text;
  return text;
}

void trimRight(char* text) {
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  while (length > 0 && std::strchr(" \t\r\n", text[length - 1]) != nullptr) --length;
  text[length] = '\0';
}

// Reverses byte by byte. With mirrorBrackets "(ab)c" first becomes "c)ba(" and then "c(ba)", so
// pairs still open and close in order.
char* reverseString(char* text, bool mirrorBrackets) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length / 2; ++i) std::swap(text[i], text[length - 1 - i]);
  if (mirrorBrackets) {
    constexpr std::string_view kOpen = "([{";
    constexpr std::string_view kClose = ")]}";
    for (std::size_t i = 0; i < length; ++i) {
      if (const auto at = kOpen.find(text[i]); at != std::string_view::npos) {
        text[i] = kClose[at];
      } else if (const auto closeAt = kClose.find(text[i]); closeAt != std::string_view::npos) {
        text[i] = kOpen[closeAt];
      }
    }
  }
  return text;
}

// Start with *state null; text is read only then, and its first character after blanks and tabs
// decides whether tokens are quoted. The tokens point into text, where the character ending each
// is overwritten. quoted carries the mode to later calls, which without it split at blanks, tabs
// and commas.
char* nextToken(char* text, char** state, bool* quoted) {
  if (state == nullptr) return nullptr;
  bool quotedMode = quoted != nullptr && *quoted;
  char* p = *state;
  if (p == nullptr) {
    if (text == nullptr) return nullptr;
    p = text;
    while (*p == ' ' || *p == '\t') ++p;
    quotedMode = *p == '"';
    if (quoted != nullptr) *quoted = quotedMode;
  }
  if (quotedMode) {
    char* open = std::strchr(p, '"');
    char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
    if (close == nullptr) {
      *state = p + std::strlen(p);
      return nullptr;
    }
    *close = '\0';
    *state = close + 1;
    // An empty pair of quotes gives null like the end of the text, though state has moved on.
    return close == open + 1 ? nullptr : open + 1;
  }
  constexpr const char* kSeparators = " \t,";
  p += std::strspn(p, kSeparators);
  char* end = p + std::strcspn(p, kSeparators);
  // With "a, b" the first call gives "a" and leaves state at the blank; the second gives "b" and
  // the third null.
  if (*end != '\0') {
    *end = '\0';
    *state = end + 1;
  } else {
    *state = end;  // finished: later calls find nothing
  }
  return end == p ? nullptr : p;
}

// Each thread has one position, so two texts cannot be split in turn on the same thread. text is
// cut in place and must outlive the calls; after the last token the position is null, and further
// calls with a null text return null.
char* kx_strtok(char* text, const char* delimiters) {
  thread_local char* position = nullptr;
  char* p = text != nullptr ? text : position;
  if (p == nullptr || delimiters == nullptr) return nullptr;
  p += std::strspn(p, delimiters);
  if (*p == '\0') {
    position = nullptr;
    return nullptr;
  }
  char* end = p + std::strcspn(p, delimiters);
  if (*end != '\0') {
    *end = '\0';
    position = end + 1;
  } else {
    position = nullptr;
  }
  return p;
}

}  // namespace tessolin
