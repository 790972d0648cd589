// Numbers in form values, read as the C library's "%d" and "%lf" read them
// (leading white space, an optional sign, then the number) but independent of
// the process locale, so a decimal point is always ".". The number must be
// the whole value, white space around it aside: a value read only in part
// ("1,5", "10 kDa", "0x10") is no number, since searching with its first
// part is searching with what nobody asked for. A value that does not fit
// its type, and for reals a value that is not finite (NaN, INF) or is
// subnormal, counts as no number too.
#pragma once

#include <string_view>

namespace korvex {

bool readFormInt(std::string_view text, int& value);
bool readFormDouble(std::string_view text, double& value);
// The int that text starts with, what follows it ignored ("2+" is 2): for
// the items of a list whose items carry a suffix of their own.
bool readLeadingFormInt(std::string_view text, int& value);

}  // namespace korvex
