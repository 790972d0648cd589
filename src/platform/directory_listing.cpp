/*
 * Reads a directory into a local list, describes each entry with statx, sorts the list by name and
 * appends it to the caller's vector. Entries already in that vector keep their place and are not
 * sorted again. An error while reading ends the loop, but what was found until then is still
 * delivered along with the errno value.
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvex::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t nanoseconds(const statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

// Follows links for the kind and times; a dangling link is a file.
DirectoryEntry describe(int directoryFd, const char* name) {
  DirectoryEntry entry;
  entry.name = name;
  struct statx own {};
  // The first statx looks at the entry itself, the second at what it leads to; only the pair tells
  // a directory from a link to one.
  const bool isLink = ::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) == 0 &&
                      S_ISLNK(own.stx_mode);
  struct statx target {};
  // When the target can't be read, the entry keeps its defaults: kind kFile, time 0 and no birth
  // time.
  if (::statx(directoryFd, name, 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &target) != 0) {
    return entry;
  }
  if (S_ISDIR(target.stx_mode)) entry.kind = isLink ? EntryKind::kLinkToDirectory : EntryKind::kDirectory;
  entry.modificationTime = nanoseconds(target.stx_mtime);
  // The kernel clears this mask bit when the file system has no birth time; stx_btime then holds
  // nothing usable.
  if ((target.stx_mask & STATX_BTIME) != 0) entry.birthTime = nanoseconds(target.stx_btime);
  return entry;
}

}  // namespace

int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return errno;
  std::vector<DirectoryEntry> found;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure, so
    // errno must be 0 before each call.
    errno = 0;
    const dirent* item = ::readdir(stream);
    if (item == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    found.push_back(describe(::dirfd(stream), item->d_name));
  }
  ::closedir(stream);
  std::sort(found.begin(), found.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  entries.insert(entries.end(), found.begin(), found.end());
  return error;
}

}  // namespace korvex::platform
