// File-name wildcards as the installer's platform reads them: "*" any run
// of characters, "?" exactly one; letters compare without regard to ASCII
// case and "\" matches "/". No character classes: "[" is itself.
#pragma once

#include <string_view>

namespace korvex::platform {

bool matchesWildcard(std::u16string_view text, std::u16string_view pattern);

}  // namespace korvex::platform
