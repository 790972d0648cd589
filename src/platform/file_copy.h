// Copying and moving single files for the installer's configuration edits,
// and the test of whether two names are one file. A copy keeps the source's
// permission bits and modification time; a move is a rename, and across file
// systems a copy followed by removing the source. Nothing is replaced unless
// the caller asks, and a refused target is left as it was.
//
// Calls return 0 or the errno value of the failure; they never throw.
#pragma once

#include <string>

namespace korvex::platform {

// Copies the file's bytes to target. Without overwrite an existing target is
// refused (EEXIST); with it the target is rewritten in place.
int copyFile(const std::string& source, const std::string& target, bool overwrite);

// Renames source to target. Without replace an existing target is refused
// (EEXIST). Across file systems the file is copied (keeping mode and time)
// and the source removed once the copy is complete.
int moveFile(const std::string& source, const std::string& target, bool replace);

// True when both names exist and are the same file (device and inode).
bool isSameFile(const std::string& first, const std::string& second);

}  // namespace korvex::platform
