// Who owns what the programs make in the installation's folders, whoever
// runs them. The web server's user writes the installation's data and logs;
// a search or a tool an administrator starts as root must not leave a day's
// folder, a task list or a log behind that the web server's user can no
// longer write.
//
// A file or folder this process has just made takes from the folder it lies
// in: that folder's group (as a set-group-id folder gives it), and, when the
// process runs as root, that folder's owner too, so that a root run leaves
// what the folder's owner would have made; where the folder's group may
// write, the group may write the new entry too. The permission bits are
// otherwise the creator's (mode and umask).
//
// Only an entry this process made is handed over, never one that was there
// already: an existing path may be a link another user planted to a file of
// the system. The file door (regular_file.h) therefore makes a file
// exclusively first and hands over only what it made.
#pragma once

#include <string>

namespace korvex::platform {

// Hands the new file open as fd, made at path, to its folder as above.
// Failures are ignored: the file stays as the creator made it.
void adoptFolderOwnership(int fd, const std::string& path);

// The same for a folder just made at path (not followed when a link).
void adoptFolderOwnershipOfDirectory(const std::string& path);

}  // namespace korvex::platform
