// Numbers inside the results file's comma- and colon-separated values, as
// the pages' line readers take them apart.
#pragma once

#include <string_view>

namespace korvex::pages {

// The whole text as a decimal integer; false for empty text or anything
// after the digits.
bool toInt(std::string_view text, int& value);

// The leading number of the text, 0 when there is none: the engine writes
// every such field, so a missing one reads as the engine's own zero.
double toDouble(std::string_view text);

}  // namespace korvex::pages
