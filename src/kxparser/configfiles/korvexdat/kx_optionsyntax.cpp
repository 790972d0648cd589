/*
 * Accepts or rejects a compound option value by scanning it in place, without keeping any parsed
 * result. Both public checks leave the comma structure to isCommaList. A colour scheme is then cut
 * at its commas and each item goes to isColourItem, which tries startsWithSetting from successive
 * offsets; that in turn passes the text after the "=" to startsWithColour.
 */
#include "kxparser/configfiles/korvexdat/kx_optionsyntax.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "kxparser/common/kx_textcase.h"

namespace tessolin {
namespace {

// The colour scheme keys and colours an item of a scheme may name.
constexpr std::array<std::string_view, 6> kColourSchemeKeys = {
    "unmatched",           "internal_ion",           "immonium_ion",
    "terminal_series_ion", "terminal_series_ion_nl", "library_peak"};
constexpr std::array<std::string_view, 17> kColourNames = {
    "white", "silver", "gray", "black", "red",  "maroon",  "yellow", "olive", "lime",
    "green", "aqua",   "teal", "blue",  "navy", "fuchsia", "purple", "orange"};
constexpr std::size_t kHexColourDigits = 6;

// Non-empty pieces separated by single commas, none at either end.
bool isCommaList(std::string_view text) {
  // The empty test comes first because front() and back() need at least one character.
  return !text.empty() && text.front() != ',' && text.back() != ',' &&
         text.find(",,") == std::string_view::npos;
}

bool isHexDigit(char c) {
  const char upper = textcase::foldAscii(c);
  return (c >= '0' && c <= '9') || (upper >= 'A' && upper <= 'F');
}

bool startsWithColour(std::string_view text) {
  if (!text.empty() && text.front() == '#') {
    // More than six characters means "#" and six digits fit, so the range stays inside text:
    // "#12AB3" fails, "#12AB34" passes.
    return text.size() > kHexColourDigits &&
           std::all_of(text.begin() + 1, text.begin() + 1 + kHexColourDigits, isHexDigit);
  }
  return std::ranges::any_of(
      kColourNames, [text](std::string_view name) { return textcase::startsWithIgnoreCase(text, name); });
}

// A key, "=" and a colour starting at the front of text.
bool startsWithSetting(std::string_view text) {
  return std::ranges::any_of(kColourSchemeKeys, [text](std::string_view key) {
    // The size test guards the index. For "terminal_series_ion_nl=red" the shorter key also
    // matches, but "_" follows it, so the search goes on to the longer key.
    return textcase::startsWithIgnoreCase(text, key) && text.size() > key.size() &&
           text[key.size()] == '=' && startsWithColour(text.substr(key.size() + 1));
  });
}

bool isColourItem(std::string_view item) {
  // An "=" with text on both sides...
  const std::size_t equals = item.size() < 3 ? std::string_view::npos : item.find('=', 1);
  if (equals == std::string_view::npos || equals > item.size() - 2) return false;
  // ...and a setting anywhere in it.
  for (std::size_t at = 0; at < item.size(); ++at) {
    // "my library_peak=red2" is accepted at offset 3.
    if (startsWithSetting(item.substr(at))) return true;
  }
  return false;
}

}  // namespace

bool isColumnArrangement(std::string_view value) {
  const std::size_t colon = value.find(':');
  return colon != std::string_view::npos && colon > 0 && isCommaList(value.substr(colon + 1));
}

bool isColourScheme(std::string_view value) {
  if (!isCommaList(value)) return false;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    const std::size_t comma = std::min(value.find(',', begin), value.size());
    if (!isColourItem(value.substr(begin, comma - begin))) return false;
    // After the last item comma equals value.size(), so begin passes the end and the loop stops.
    begin = comma + 1;
  }
  return true;
}

}  // namespace tessolin
