#include "platform/in_use_mark.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_lock.h"

namespace korvex::platform {
namespace {

// Beyond any file the engine writes; a lock there never meets the locks
// other units take on a file's first bytes.
constexpr std::uint64_t kMarkOffset = std::uint64_t{1} << 62;

}  // namespace

InUseMark::~InUseMark() { release(); }

bool InUseMark::hold(const std::string& path) {
  release();
  const int fd = openFile(path.c_str(), FileOpenMode::kRead);
  if (fd < 0) return false;
  if (lockFileRegion(fd, kMarkOffset, 1, FileLockMode::kShared, FileLockWait::kWait) !=
      FileLockResult::kLocked) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  m_fd = fd;
  return true;
}

void InUseMark::release() {
  if (m_fd < 0) return;
  ::close(m_fd);  // drops the lock
  m_fd = -1;
}

FileUse fileUse(const std::string& path) {
  const int fd = openFile(path.c_str(), FileOpenMode::kUpdate);
  if (fd < 0) return errno == ENOENT ? FileUse::kMissing : FileUse::kInUse;
  const FileLockResult probe =
      lockFileRegion(fd, kMarkOffset, 1, FileLockMode::kExclusive, FileLockWait::kNoWait);
  ::close(fd);  // drops the probe's lock, if it took one
  return probe == FileLockResult::kLocked ? FileUse::kUnused : FileUse::kInUse;
}

}  // namespace korvex::platform
