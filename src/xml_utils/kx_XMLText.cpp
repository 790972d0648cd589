/*
 * Converts between UTF-16 and UTF-8 with plain arithmetic, one code point at a time. In both
 * directions a bad sequence becomes U+FFFD and the conversion goes on behind it, but only
 * decodeUtf8 tells its caller that this happened. Input ends at the first zero unit.
 */
#include "xml_utils/kx_XMLText.h"

namespace kxparser_internal::xmltext {

// Done by hand rather than through the library's transcoding service, which
// does not exist while the library is not initialised (its own failure
// messages are converted then). A lone surrogate becomes U+FFFD.
std::string toUtf8(const char16_t* text) {
  std::string out;
  appendUtf8(text, out);
  return out;
}

void appendUtf8(const char16_t* text, std::string& out) {
  if (text == nullptr) return;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    // Reading p[1] stays within the text: at worst it is the terminating zero, which fails the
    // range test.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // For example 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

bool decodeUtf8(const char* text, XString& out) {
  out.clear();
  if (text == nullptr) return true;
  bool wellFormed = true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    int extra = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes; it refuses overlong forms such as E0 80 80,
    // which decodes to 0, below 0x800.
    char32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      extra = -1;
    }
    int used = 1;
    // A byte that doesn't continue the sequence is not counted in used, so it is read again as a
    // lead: E2 82 41 gives one U+FFFD and then 'A'. The terminating zero fails the same test,
    // which keeps a cut-off sequence from running past the end.
    for (int i = 1; i <= extra; ++i, ++used) {
      if ((p[i] & 0xC0) != 0x80) {
        extra = -1;
        break;
      }
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (extra < 0 || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      wellFormed = false;
      out += static_cast<char16_t>(0xFFFD);
    } else if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    p += used;
  }
  return wellFormed;
}

XString fromUtf8(const char* text) {
  XString out;
  decodeUtf8(text, out);
  return out;
}

}  // namespace kxparser_internal::xmltext
