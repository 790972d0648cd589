// The shapes of the two compound option values the options section checks
// after it is read, by plain scanning:
//
// - a report column arrangement, "name:column,column,...": a name without
//   a colon, a colon, then one or more non-empty columns separated by
//   single commas (a column may hold colons);
// - a spectrum viewer colour scheme, "key=colour,key=colour,...": one or
//   more comma-separated items, each with an "=" that has text on both
//   sides, and each holding somewhere a known key, "=", and a known colour
//   name or "#" with six hexadecimal digits (keys, colours and digits in
//   any letter case, ASCII only; text may follow the colour).
#pragma once

#include <string_view>

namespace tessolin {

bool isColumnArrangement(std::string_view value);
bool isColourScheme(std::string_view value);

}  // namespace tessolin
