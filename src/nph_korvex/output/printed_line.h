// Text built as printf's "%s", "%d" and "%.*f" would print its parts, for
// the results file's many short numeric lines: printf's parse of the
// format and its numbers' conversion were a third of the time such lines
// took. Text is taken up to its first NUL, as "%s" takes it; numbers go
// through to_chars, which writes the same characters.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "tessolin/io/string_helpers.h"

namespace korvex {

class PrintedLine {
 public:
  PrintedLine() = default;
  // Room for capacity characters from the start (many lines at once).
  explicit PrintedLine(std::size_t capacity) { m_text.reserve(capacity); }

  PrintedLine& text(const char* part) {
    m_text += part;
    return *this;
  }
  PrintedLine& number(int value) {
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    m_text.append(digits, error == std::errc() ? end : digits);
    return *this;
  }
  // As "%.*f" with precision (a negative one as printf takes it: none).
  PrintedLine& fixed(double value, int precision) {
    tessolin::appendPrintfNumber(m_text, value, std::chars_format::fixed, precision);
    return *this;
  }
  std::string_view str() const { return m_text; }

 private:
  std::string m_text;
};

}  // namespace korvex
