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

// Whether only white space lies from end to the end of text.
bool onlyWhiteSpaceFrom(const char* end, std::string_view text) {
  const char* last = text.data() + text.size();
  while (end < last && isWhiteSpace(*end)) ++end;
  return end == last;
}

// The int text starts with; end receives where its digits stopped.
bool readInt(std::string_view text, int& value, const char*& end) {
  bool badSign = false;
  const std::string_view digits = numberStart(text, badSign);
  if (badSign) return false;
  long long parsed = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, 10);
  if (result.ec != std::errc() || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  end = result.ptr;
  return true;
}

}  // namespace

bool readLeadingFormInt(std::string_view text, int& value) {
  const char* end = nullptr;
  return readInt(text, value, end);
}

bool readFormInt(std::string_view text, int& value) {
  const char* end = nullptr;
  int parsed = 0;
  if (!readInt(text, parsed, end) || !onlyWhiteSpaceFrom(end, text)) return false;
  value = parsed;
  return true;
}

bool readFormDouble(std::string_view text, double& value) {
  bool badSign = false;
  const std::string_view number = numberStart(text, badSign);
  if (badSign) return false;
  double parsed = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed,
                                      std::chars_format::general);
  // A subnormal is a number no instrument or person writes, and one that
  // loses its precision in the first sum it takes part in.
  if (result.ec != std::errc() || !std::isfinite(parsed) ||
      std::fpclassify(parsed) == FP_SUBNORMAL || !onlyWhiteSpaceFrom(result.ptr, text)) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace korvex
