// The system regex library's description of a compile or match failure,
// shared by the basic and extended expression units.
#pragma once

#include <regex.h>

#include <string>

namespace korvex::platform {

// At most 127 characters.
inline std::string regexErrorText(int code, const regex_t* expression) {
  char buffer[128] = {};
  regerror(code, expression, buffer, sizeof buffer);
  return buffer;
}

}  // namespace korvex::platform
