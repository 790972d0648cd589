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

int openCreating(const char* path, int flags, unsigned mode) {
  if ((flags & O_CREAT) == 0) return ::open(path, flags);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::open(path, flags | O_EXCL, static_cast<mode_t>(mode));
    if (fd >= 0) {
      adopt(fd, path, false);
      return fd;
    }
    if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
    // Removed again between the two opens: made anew.
    const int existing = ::open(path, flags & ~(O_CREAT | O_EXCL));
    if (existing >= 0 || errno != ENOENT) return existing;
  }
  return -1;
}

void createInFolder(const std::string& path) {
  const int fd = openCreating(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

std::FILE* openStreamCreating(const char* path, const char* mode) {
  const std::string given = mode;
  const bool update = given.find('+') != std::string::npos;
  int flags = O_CLOEXEC;
  switch (given.empty() ? 'r' : given[0]) {
    case 'w':
      flags |= O_CREAT | O_TRUNC | (update ? O_RDWR : O_WRONLY);
      break;
    case 'a':
      flags |= O_CREAT | O_APPEND | (update ? O_RDWR : O_WRONLY);
      break;
    default:
      return std::fopen(path, mode);
  }
  if (given.find('x') != std::string::npos) flags |= O_EXCL;
  std::string streamMode;
  for (const char c : given) {
    if (c != 'x' && c != 'e') streamMode += c;
  }
  const int fd = openCreating(path, flags, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, streamMode.c_str());
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace korvex::platform
