/*
 * Decodes UTF-8 one sequence at a time into UTF-16, using a lone byte's value where no complete
 * sequence starts.
 */
#include "platform/utf16_text.h"

namespace korvex::platform {
namespace {

int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  if ((lead >> 3) == 30) return 4;
  return 0;
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = sequenceLength(lead);
    bool valid = length > 0 && i + length <= text.size();
    // Keeps the lead byte's payload bits: the mask is 0x1F for length 2, 0x0F for 3 and 0x07 for
    // 4.
    char32_t code = length > 1 ? lead & (0x7F >> length) : lead;
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      result += static_cast<char16_t>(lead);
      // Only one byte is skipped, so the next may start a valid sequence.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 becomes 0xF600 here, giving the pair D83D DE00.
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<char16_t>(code);
    }
    i += length;
  }
  return result;
}

}  // namespace korvex::platform
