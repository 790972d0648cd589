#include "platform/tree_entry_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::platform {
namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void adopt(int fd, const std::string& path, bool directory) {
  struct stat folder {};
  struct stat entry {};
  if (::stat(folderOf(path).c_str(), &folder) != 0 || ::fstat(fd, &entry) != 0) return;
  const uid_t owner = ::geteuid() == 0 ? folder.st_uid : static_cast<uid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) && owner != entry.st_uid) || folder.st_gid != entry.st_gid) {
    // A process that is not root may give a file only a group of its own.
    if (::fchown(fd, owner, folder.st_gid) != 0) return;
  }
  mode_t mode = entry.st_mode & 07777;
  if ((folder.st_mode & S_IWGRP) != 0 && (mode & S_IRGRP) != 0) mode |= S_IWGRP;
  if (directory && (folder.st_mode & S_ISGID) != 0) mode |= S_ISGID;
  struct stat changed {};
  // A change of owner may have cleared set-id bits: the mode is set again.
  if (::fstat(fd, &changed) == 0 && (changed.st_mode & 07777) != mode) {
    [[maybe_unused]] const int ignored = ::fchmod(fd, mode);
  }
}

}  // namespace

void adoptFolderOwnership(int fd, const std::string& path) {
  if (fd >= 0) adopt(fd, path, false);
}

void adoptFolderOwnershipOfDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  adopt(fd, path, true);
  ::close(fd);
}

}  // namespace korvex::platform
