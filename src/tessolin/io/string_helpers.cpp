#include "tessolin/io/string_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "kxparser/common/kx_charclass.h"

namespace tessolin {

void appendPrintfNumber(std::string& text, double value, std::chars_format format, int precision) {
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
  text.resize(at + static_cast<std::size_t>(size) + 1);
  std::snprintf(text.data() + at, static_cast<std::size_t>(size) + 1, printfFormat, precision,
                value);
  text.resize(at + static_cast<std::size_t>(size));
}

double parseDouble(const char* text, char** end) {
  const char* digits = *text == '-' ? text + 1 : text;
  const bool plain = (*digits >= '0' && *digits <= '9') || *digits == '.';
  const bool hexadecimal = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (plain && !hexadecimal) {
    double value = 0.0;
    // from_chars looks no further than the number's own characters.
    const auto [stop, error] = std::from_chars(text, text + std::strlen(text), value);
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

bool inSet(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The length of the valid UTF-8 sequence of two to four bytes at text[at],
// or 0 when none starts there (overlong forms and surrogates included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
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
  for (const char* p = text; p != nullptr && *p != '\0' && used < size - 2; ++p) {
    if (*p != '<' && *p != '>') buffer[used++] = *p;
  }
  buffer[used] = '\0';
}

int kx_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int difference = lower(*a) - lower(*b);
    if (difference != 0 || *a == '\0') return difference;
  }
}

int kx_strnicmp(const char* text, const char* prefix, std::size_t n) {
  if (n == 0) return 0;
  if (text == nullptr || prefix == nullptr) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || prefix[i] == '\0') return -1;
    if (upper(text[i]) != upper(prefix[i])) return -1;
  }
  return 0;
}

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
  if (charclass::isLineEnd(*next) && *next != *end) ++next;
  return *next == '\0' ? nullptr : next;
}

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
    return close == open + 1 ? nullptr : open + 1;
  }
  constexpr const char* kSeparators = " \t,";
  p += std::strspn(p, kSeparators);
  char* end = p + std::strcspn(p, kSeparators);
  if (*end != '\0') {
    *end = '\0';
    *state = end + 1;
  } else {
    *state = end;  // finished: later calls find nothing
  }
  return end == p ? nullptr : p;
}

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
