/*
 * Converts integers strictly, so a blank, a plus sign or an overflow fails, and doubles leniently,
 * ignoring text after the number.
 */
#include "pages/field_numbers.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace korvex::pages {

bool toInt(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

double toDouble(std::string_view text) { return std::strtod(std::string(text).c_str(), nullptr); }

}  // namespace korvex::pages
