/*
 * Converts version numbers between dotted text and one 64-bit integer, 16 bits to a part.
 */
#include "installer/msi_support/version_utils.h"

#include <locale>

#include "installer/msi_support/msi_error.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"

namespace msiu {

namespace win32 = korvex::platform::win32;

std::u16string FormatVersion(std::uint64_t version) {
  // Index 0 shifts by 48 and index 3 by 0, so the major part comes first.
  const auto part = [version](int index) { return static_cast<unsigned>((version >> (48 - 16 * index)) & 0xFFFF); };
  std::u16string text = FormatText(u"%u.%u.%u", part(0), part(1), part(2));
  if (part(3) != 0) text += FormatText(u".%u", part(3));
  return text;
}

std::uint64_t ParseVersion(std::u16string_view text) {
  std::uint64_t version = 0;
  std::size_t position = 0;
  try {
    for (int i = 0; i < 4; ++i) {
      // Shifts in all four rounds, even when the text has run out, so "1.2" still puts 1 in the
      // top 16 bits: 0x0001000200000000.
      version <<= 16;
      if (position >= text.size()) continue;
      const std::size_t dot = text.find(u'.', position);
      const std::u16string_view part =
          text.substr(position, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - position);
      version += WIDE_CHAR_PAL::fromString<std::uint16_t>(part, 10, std::locale::classic());
      // After a final "." this equals the text's size, so "1." reads like "1".
      position = dot == std::u16string_view::npos ? text.size() : dot + 1;
    }
  } catch (const WIDE_CHAR_PAL::StrCvtError&) {
    ThrowMSIError(win32::E_INVALIDARG, u"Invalid version string format: %s", text);
  }
  return version;
}

}  // namespace msiu
