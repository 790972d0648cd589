// Where the installer keeps temporary files, and new empty ones there. A
// file is made exclusively under a name nobody else can have chosen,
// readable and writable by its owner only (0600).
#pragma once

#include <string>

namespace korvex::platform {

// /var/tmp (kept across restarts) when asked for the system's directory;
// otherwise $TMPDIR when set and not empty, else /tmp. No trailing "/".
std::string temporaryDirectory(bool systemDirectory);

// Creates an empty file named prefix plus six unique characters in the
// directory; path receives its name. Returns 0 or the errno value.
int createTemporaryFile(const std::string& directory, const std::string& prefix, std::string& path);

}  // namespace korvex::platform
