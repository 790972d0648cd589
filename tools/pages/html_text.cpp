/*
 * Escapes text for pages, encodes it for links and decodes form text, byte by byte into a new
 * string. Shortening cuts first and escapes afterwards, so a cut cannot fall inside an entity.
 */
#include "pages/html_text.h"

#include "tessolin/io/string_helpers.h"

namespace korvex::pages {

std::string escapeHtml(std::string_view text) {
  // The engine's escaping for & < > ", then what attribute values written
  // in single quotes and control bytes still need.
  const std::string escaped = tessolin::htmlEscape(text, true);
  std::string out;
  out.reserve(escaped.size());
  for (const char c : escaped) {
    // Without the cast in the next test, a signed char would make UTF-8 bytes from 0x80 up look
    // smaller than 0x20, and they would be replaced.
    if (c == '\'') {
      out += "&#39;";
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
               c == 0x7f) {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapeHtmlShortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return escapeHtml(text);
  // A limit of 2 in "aéb" falls on the second byte of "é", so the cut moves back to 1 and leaves
  // "a".
  std::size_t end = limit;
  // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return escapeHtml(text.substr(0, end)) + "&hellip;";
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == '/';
}

}  // namespace

std::string urlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // With the loop's own step this passes all three characters. "%2B" becomes 2 * 16 + 11 = 43,
      // a "+", which is not read again and so stays a plus.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvex::pages
