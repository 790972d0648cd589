// Making folders for the installer: one folder with the permission bits
// given (the creation mask still applies), or a folder and every missing
// parent.
#pragma once

#include <string>

namespace korvex::platform {

// mkdir: 0, EEXIST when something is already there, or the errno value.
int makeDirectory(const std::string& path, unsigned mode);

// The folder and its missing parents (mode 0777 before the mask): 0 when
// made, EEXIST when the folder itself was already there, or the errno value
// of the step that failed (ENOTDIR when a part is a file).
int makeDirectories(const std::string& path);

}  // namespace korvex::platform
