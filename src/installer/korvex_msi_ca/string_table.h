// The product library's own texts by number, and the message formatting that
// fills their inserts: %1 to %99 take the arguments in order, as text or as
// the printf conversion written between "!" marks after the number
// (%1!d!); %% is a percent sign. Texts live in string_table.def.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/msi_support/wide_format.h"

namespace korvexca {

// The text of a string-table entry; MSIError E_INVALIDARG for an id the
// table does not hold.
std::u16string LoadResourceString(int id);

std::u16string FormatMessageText(std::u16string_view pattern,
                                 const std::vector<msiu::FormatArgument>& arguments);

template <typename... Args>
std::u16string FormatResourceString(int id, const Args&... args) {
  return FormatMessageText(LoadResourceString(id), {msiu::ToFormatArgument(args)...});
}

}  // namespace korvexca
