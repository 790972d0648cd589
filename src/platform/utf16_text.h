// UTF-16 text from the UTF-8 of file names and our own files, for the
// platform's stand-ins that hand Windows-shaped data (UTF-16 strings) to the
// installer side. A byte that starts no valid sequence stands for itself, so
// that every name gives some text and nothing is refused.
#pragma once

#include <string>
#include <string_view>

namespace korvex::platform {

std::u16string utf16FromUtf8(std::string_view text);

}  // namespace korvex::platform
