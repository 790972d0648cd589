#include "platform/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

namespace korvex::platform {
namespace {

bool fitsOffT(std::uint64_t value) { return value <= static_cast<std::uint64_t>(LLONG_MAX); }

struct flock describeRange(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // must be 0 for open-file-description locks
  return range;
}

}  // namespace

FileLockResult lockFileRegion(int fd, std::uint64_t offset, std::uint64_t length, FileLockMode mode,
                              FileLockWait wait) {
  if (!fitsOffT(offset) || !fitsOffT(length)) {
    errno = EINVAL;
    return FileLockResult::kFailed;
  }
  struct flock range =
      describeRange(mode == FileLockMode::kShared ? F_RDLCK : F_WRLCK, offset, length);
  const int command = wait == FileLockWait::kWait ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (fcntl(fd, command, &range) == 0) return FileLockResult::kLocked;
    if (errno == EINTR) continue;
    if (wait == FileLockWait::kNoWait && (errno == EAGAIN || errno == EACCES))
      return FileLockResult::kBusy;
    return FileLockResult::kFailed;
  }
}

int unlockFileRegion(int fd, std::uint64_t offset, std::uint64_t length) {
  if (!fitsOffT(offset) || !fitsOffT(length)) return EINVAL;
  struct flock range = describeRange(F_UNLCK, offset, length);
  while (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace korvex::platform
