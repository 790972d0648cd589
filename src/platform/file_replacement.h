// Replacing a whole file so that nobody ever reads half of it: the bytes go
// to a new file beside it, which is then renamed over it. A reader that
// opens the file meanwhile gets the old or the new contents, whole; of two
// writers at once, the last rename wins and neither file is torn.
#pragma once

#include <string>
#include <string_view>

namespace korvex::platform {

// The new file is readable and writable by its owner only. False, leaving
// path as it was and no file beside it, when any step fails.
bool replaceFileWith(const std::string& path, std::string_view bytes);

}  // namespace korvex::platform
