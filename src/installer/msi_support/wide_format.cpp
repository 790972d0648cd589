/*
 * Expands a format in one pass from left to right, copying plain text and replacing each
 * conversion. FormatArguments parses flags, width and letter into a Conversion, argumentText and
 * numberText turn the next argument into text, and padded brings that text to the width. Arguments
 * are consumed strictly in order, and no state survives the call.
 */
#include "installer/msi_support/wide_format.h"

#include <cstdio>

namespace msiu {

namespace {

struct Conversion {
  bool leftAlign = false;
  bool zeroPad = false;
  std::size_t width = 0;
  char16_t kind = 0;
};

// Widens char by char, which is enough because numberText passes only digits, hex letters and a
// minus sign.
std::u16string ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

std::u16string numberText(const FormatArgument& argument, char16_t kind) {
  // The longest result is a 64-bit decimal of 20 characters, such as -9223372036854775808, plus
  // the terminating null.
  char buffer[32];
  // Has to come before the number code: std::get for an integer throws when the variant holds
  // text.
  if (const auto* text = std::get_if<std::u16string_view>(&argument)) return std::u16string(*text);
  const bool isSigned = std::holds_alternative<std::int64_t>(argument);
  const std::int64_t asSigned = isSigned ? std::get<std::int64_t>(argument)
                                         : static_cast<std::int64_t>(std::get<std::uint64_t>(argument));
  switch (kind) {
    case u'd':
    case u'i':
      if (isSigned)
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(asSigned));
      else
        std::snprintf(buffer, sizeof buffer, "%llu",
                      static_cast<unsigned long long>(std::get<std::uint64_t>(argument)));
      break;
    case u'c':
      // Keeps only the low 16 bits, so 0x10041 comes out as the single unit 0x0041, "A".
      return std::u16string(1, static_cast<char16_t>(asSigned));
    default: {
      // A negative signed value shows its 32-bit pattern, as a C int would.
      const auto bits = isSigned && asSigned < 0 && asSigned >= INT32_MIN
                            ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(asSigned))
                            : static_cast<std::uint64_t>(asSigned);
      // With the pattern above, -1 under %x gives ffffffff, while -2147483649 is below the 32-bit
      // range and keeps all 64 bits, ffffffff7fffffff. Letters that have no case of their own also
      // end here and print as unsigned decimal.
      const char* pattern = kind == u'x' ? "%llx" : kind == u'X' ? "%llX" : "%llu";
      std::snprintf(buffer, sizeof buffer, pattern, static_cast<unsigned long long>(bits));
    }
  }
  return ascii(buffer);
}

std::u16string argumentText(const FormatArgument& argument, char16_t kind) {
  if (kind != u's') return numberText(argument, kind);
  if (const auto* text = std::get_if<std::u16string_view>(&argument)) return std::u16string(*text);
  // Using d keeps the argument's own signedness: a signed -5 under %s gives "-5", and an unsigned
  // value never shows a sign.
  return numberText(argument, u'd');
}

// The width is a minimum, so longer text is never cut. Left alignment wins over zero padding, and
// %s is filled with spaces even when the 0 flag is given.
std::u16string padded(std::u16string text, const Conversion& conversion) {
  if (text.size() >= conversion.width) return text;
  const std::size_t fill = conversion.width - text.size();
  if (conversion.leftAlign) return text + std::u16string(fill, u' ');
  if (!conversion.zeroPad || conversion.kind == u's') return std::u16string(fill, u' ') + text;
  // Zeros go between the sign and the digits: -42 under %05d needs a fill of 2, inserted at index
  // 1, giving "-0042" and not "00-42".
  const std::size_t sign = !text.empty() && text[0] == u'-' ? 1 : 0;
  return text.insert(sign, fill, u'0');
}

}  // namespace

std::u16string FormatArguments(std::u16string_view format,
                               const std::vector<FormatArgument>& arguments) {
  std::u16string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != u'%') {
      out += format[at];
      continue;
    }
    Conversion conversion;
    std::size_t i = at + 1;
    // Leading zeros are taken here as flags, so in %05d the width loop below sees only the 5.
    for (; i < format.size() && (format[i] == u'-' || format[i] == u'0'); ++i)
      (format[i] == u'-' ? conversion.leftAlign : conversion.zeroPad) = true;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i)
      conversion.width = conversion.width * 10 + (format[i] - u'0');
    while (i < format.size() && (format[i] == u'h' || format[i] == u'l')) ++i;
    // A format that ends inside a conversion is written out as it stands, so "100%" stays "100%"
    // and no argument is used up.
    if (i == format.size()) {
      out += format.substr(at);
      break;
    }
    conversion.kind = format[i];
    // Leaves the index on the conversion letter, and the loop's own increment then steps past it.
    at = i;
    // Takes no argument and ignores any width, so the arguments after it stay in step with their
    // conversions.
    if (conversion.kind == u'%') {
      out += u'%';
    } else if (next < arguments.size()) {
      out += padded(argumentText(arguments[next++], conversion.kind), conversion);
    }
  }
  return out;
}

}  // namespace msiu
