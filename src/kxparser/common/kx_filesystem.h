// File utilities of the parser library: existence, kind, size and time of a
// path; creating a directory with its missing parents; moving files with a
// readable failure text; granting a group access to what the engine writes;
// and locating (and waiting for) the main configuration file korvex.dat.
// Paths are POSIX paths; "\" is accepted as a separator where a path is split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessolin {

class kx_errs;
class kx_findfiles;

namespace kx_filesystem {

// Where korvex.dat is looked for when no path is given, relative to the
// engine's working directory.
inline constexpr const char* kDefaultMainConfigFile = "../config/korvex.dat";

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Size in bytes; 0 and message 0x102 (when errors is given) on failure.
std::int64_t fileSize(const std::string& path, kx_errs* errors);
// Time of the last write in seconds since 1970-01-01 UTC; 0 and message
// 0x102 with the system's text (when errors is given) on failure.
std::int64_t lastModified(const std::string& path, kx_errs* errors);
// What one look at a path tells (exists, isDirectory, fileSize and
// lastModified each look again): a missing or unreadable path does not
// exist and has size and time 0.
struct Status {
  bool exists = false;
  bool directory = false;
  std::int64_t size = 0;      // as fileSize: 0 for a directory
  std::int64_t modified = 0;  // as lastModified
};
Status status(const std::string& path);
// The text before the last "/" or "\"; empty when there is none.
std::string directoryOf(const std::string& path);

// Creates path and every missing parent. Returns 0, or the errno of the
// first failure with the part that failed in failedPart.
int createDirectoryTree(const std::string& path, std::string& failedPart);

// Moves source to destination, replacing a destination that exists. On
// failure appends " (rename <source> to <destination> failed, return value:
// ..., errno: ... [<text>])" to errorText and returns false. A failed move
// leaves the destination as it was.
bool moveFile(const std::string& source, const std::string& destination, std::string& errorText);
// As moveFile, after creating directory when it is missing.
bool moveIntoDirectory(const std::string& directory, const std::string& source,
                       const std::string& destination, std::string& errorText);
// Moves every file of fromDirectory into toDirectory except those named in
// keepNames (exact names, case counting). Each failure appends its text and
// "\n" to errorText; the others still move. True when all moved.
bool moveAllFiles(const std::string& fromDirectory, const std::string& toDirectory,
                  std::string& errorText, const std::vector<std::string>& keepNames = {});

// Gives the search users' group (userGroup; monitorGroup when that group does
// not exist) read and write access to a file or directory. Result: 0 done,
// 1 the owner could not be given write access, 2 the current permissions were
// not read, 3 neither group exists (nothing changed), 4 the change was not
// applied. holder.lastError() receives the errno of the last system call;
// failure, when given, the failed call and the group it was for
// ("getgrnam_r for group www-data").
int grantAccess(kx_findfiles& holder, const std::string& objectName, bool isFile,
                const std::string& userGroup, const std::string& monitorGroup,
                bool skipIfUnchanged, std::string* failure = nullptr);

// Finds korvex.dat: path when given, else kDefaultMainConfigFile. Tries until
// it exists or waitSeconds (whole seconds of the clock) have passed, then
// gives up with message 0x601 naming the path waited for (the given one, else
// the default place made absolute from the working directory), or 0x62A with
// the reason where the account may not reach it, and returns an empty text.
std::string locateMainConfigFile(const char* path, kx_errs* errors, int waitSeconds);

}  // namespace kx_filesystem
}  // namespace tessolin
