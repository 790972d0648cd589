// printf-style formatting of UTF-16 text, for the installer library's fixed
// message formats. Conversions: %s (text), %d and %i (signed), %u, %x, %X
// (unsigned; a signed argument is taken as its 32-bit pattern), %c and %%,
// with the flags "-" and "0", a width, and the length marks h, l and ll,
// which change nothing (%hu, %0lX). The arguments are typed, so a mismatch
// cannot read memory: text for a number conversion, or a number for %s, is
// written as it stands; a missing argument writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace msiu {

using FormatArgument = std::variant<std::int64_t, std::uint64_t, std::u16string_view>;

std::u16string FormatArguments(std::u16string_view format,
                               const std::vector<FormatArgument>& arguments);

template <typename T>
FormatArgument ToFormatArgument(const T& value) {
  if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else {
    return std::u16string_view(value);
  }
}

template <typename... Args>
std::u16string FormatText(std::u16string_view format, const Args&... args) {
  return FormatArguments(format, {ToFormatArgument(args)...});
}

}  // namespace msiu
