// Numbers in form values, read as the C library's "%d" and "%lf" read them
// (leading white space, an optional sign, then the number; what follows is
// ignored) but independent of the process locale, so a decimal point is
// always ".". A value that does not fit its type, and for reals a value that
// is not finite, counts as no number.
#pragma once

#include <string_view>

namespace korvex {

bool readFormInt(std::string_view text, int& value);
bool readFormDouble(std::string_view text, double& value);

}  // namespace korvex
