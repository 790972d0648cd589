/*
 * Adds to the basic descriptor calls: further ways to open, seeking from any origin, syncing, and
 * reading or setting file times. Functions taking a path for stat or utimensat follow links.
 * Failures come back through errno, as false, as a returned errno value or, for fileIdentity, as
 * an identity whose exists is false.
 */
#include "platform/file_access.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::platform {

int openForAppending(const char* path) { return openFile(path, FileOpenMode::kAppend); }

int openForRewriting(const char* path) {
  return openFile(path, FileOpenMode::kRewrite, S_IRUSR | S_IWUSR);
}

int openPrivateFileForWriting(const char* path, bool replaceExisting, unsigned mode) {
  const int fd =
      openFile(path, replaceExisting ? FileOpenMode::kWrite : FileOpenMode::kCreateNew, mode);
  if (fd < 0) return -1;
  int error = 0;
  // The umask trims the mode of a new file, and an existing file keeps its old bits, so the mode
  // is set explicitly on the descriptor.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) error = errno;
  if (error == 0) return fd;
  ::close(fd);
  // close may change errno, so the reason of the fchmod failure is put back afterwards.
  errno = error;
  return -1;
}

std::int64_t seekFrom(int fd, std::int64_t offset, SeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
  // The offset is signed: with kCurrent or kEnd a negative one moves backwards, so -10 from kEnd
  // lands ten bytes before the end.
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int descriptorOfStream(std::FILE* stream) {
  if (stream == nullptr) {
    errno = EBADF;
    return -1;
  }
  return ::fileno(stream);
}

int syncToStorage(int fd) {
  // Besides EINVAL, EROFS also counts as done; other errors, such as EIO or ENOSPC, reach the
  // caller.
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return -1;
}

void startWritingToStorage(int fd) {
  // Only a hint: whatever it meets, the sync that follows tells.
  static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
}

bool modificationTime(const char* path, std::int64_t& seconds) {
  struct stat status {};
  if (::stat(path, &status) != 0) return false;
  seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  return true;
}

FileIdentity fileIdentity(const char* path) {
  FileIdentity identity;
  struct stat status {};
  // The untouched default is returned, so two unreadable paths compare equal.
  if (::stat(path, &status) != 0) return identity;
  constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
  identity.exists = true;
  identity.directory = S_ISDIR(status.st_mode);
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  identity.size = static_cast<std::uint64_t>(status.st_size);
  // Seconds and the nanosecond part become one number: 2 s and 5 ns give 2,000,000,005.
  identity.modifiedNanoseconds =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanosecondsPerSecond +
      status.st_mtim.tv_nsec;
  identity.changedNanoseconds =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNanosecondsPerSecond +
      status.st_ctim.tv_nsec;
  return identity;
}

int setFileTimes(const char* path, std::int64_t seconds) {
  // The first element is the access time, the second the write time; the nanoseconds stay zero, so
  // both land on a whole second.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  if (::utimensat(AT_FDCWD, path, times, 0) != 0) return errno;
  return 0;
}

}  // namespace korvex::platform
