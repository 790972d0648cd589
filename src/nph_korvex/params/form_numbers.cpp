#include "nph_korvex/params/form_numbers.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace korvex {

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text from its first non-white character, with a leading "+" taken
// off ("-" stays for from_chars); badSign for "+-", which is no number.
std::string_view numberStart(std::string_view text, bool& badSign) {
  std::size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  text.remove_prefix(i);
  badSign = false;
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    badSign = !text.empty() && text[0] == '-';
  }
  return text;
}

}  // namespace

bool readFormInt(std::string_view text, int& value) {
  bool badSign = false;
  const std::string_view digits = numberStart(text, badSign);
  if (badSign) return false;
  long long parsed = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, 10);
  if (result.ec != std::errc() || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool readFormDouble(std::string_view text, double& value) {
  bool badSign = false;
  const std::string_view number = numberStart(text, badSign);
  if (badSign) return false;
  double parsed = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed,
                                      std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

}  // namespace korvex
