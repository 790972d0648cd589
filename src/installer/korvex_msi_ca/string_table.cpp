/*
 * Looks up the product's texts by number and fills their inserts. A text is scanned once from left
 * to right and arguments go straight to the output, so a percent sign inside an argument is not
 * expanded again.
 */
#include "installer/korvex_msi_ca/string_table.h"

#include <array>
#include <utility>

#include "installer/msi_support/msi_error.h"

namespace korvexca {

namespace {

constexpr std::pair<int, std::u16string_view> kStrings[] = {
#define KORVEX_STRING(id, text) {id, text},
#include "installer/korvex_msi_ca/string_table.def"
#undef KORVEX_STRING
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::u16string LoadResourceString(int id) {
  for (const auto& [entry, text] : kStrings)
    if (entry == id) return std::u16string(text);
  msiu::ThrowMSIError(korvex::platform::win32::E_INVALIDARG, u"No string %d in the string table",
                      id);
}

std::u16string FormatMessageText(std::u16string_view pattern,
                                 const std::vector<msiu::FormatArgument>& arguments) {
  std::u16string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    if (!IsDigit(pattern[i + 1])) {
      out += pattern[++i];  // %% and any other escaped character
      continue;
    }
    std::size_t end = i + 1;
    int number = 0;
    // At most two digits are taken, so %123 is insert 12 followed by a plain 3.
    while (end < pattern.size() && IsDigit(pattern[end]) && end < i + 3)
      number = number * 10 + (pattern[end++] - u'0');
    std::u16string conversion = u"%s";
    if (end < pattern.size() && pattern[end] == u'!') {
      const std::size_t close = pattern.find(u'!', end + 1);
      // %1!d! gives the conversion %d; without a closing mark the insert stays %s and the "!" is
      // copied as text.
      if (close != std::u16string_view::npos) {
        conversion = u"%" + std::u16string(pattern.substr(end + 1, close - end - 1));
        end = close + 1;
      }
    }
    // Inserts count from 1; %0 or a number beyond the arguments adds nothing to the output.
    if (number >= 1 && static_cast<std::size_t>(number) <= arguments.size())
      out += msiu::FormatArguments(conversion, {arguments[number - 1]});
    // The loop's ++i then lands on the first character after the insert.
    i = end - 1;
  }
  return out;
}

}  // namespace korvexca
