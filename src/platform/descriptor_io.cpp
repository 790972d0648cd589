/*
 * Wraps the system's descriptor calls so that callers deal in plain ints, fixed-width integers and
 * errno. The open functions differ in the mode and permission bits they pass to openFile; the
 * caller owns the descriptor it gets and ends it with closeDescriptor. Unsigned lengths and
 * offsets are range-checked before they become a signed off_t. The only shared state is the spare
 * descriptor, an atomic that holds -1 while none is set aside.
 */
#include "platform/descriptor_io.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace korvex::platform {

int openForReading(const char* path) { return openFile(path, FileOpenMode::kRead); }

int openForUpdating(const char* path) {
  return openFile(path, FileOpenMode::kUpdateOrCreate,
                  S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH);
}

int truncateDescriptor(int fd, std::uint64_t length) {
  // A length of 2^63 or more would turn negative in the cast, so it is refused here with EINVAL
  // and the file stays as it was.
  if (length > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::ftruncate(fd, static_cast<off_t>(length));
}

int createExclusive(const char* path) {
  return openFile(path, FileOpenMode::kCreateNew, S_IRUSR | S_IWUSR);
}

int createExclusiveShared(const char* path) {
  return openFile(path, FileOpenMode::kCreateNew, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
}

int closeDescriptor(int fd) { return ::close(fd); }

namespace {
std::atomic<int> g_spareDescriptor{-1};
}  // namespace

void keepSpareDescriptor() {
  if (g_spareDescriptor.load() >= 0) return;
  const int fd = openNullDevice(false);
  int none = -1;
  // Two threads can both find -1 above and both open a descriptor. Only the first exchange
  // succeeds; the loser closes its own, so none leaks.
  if (fd >= 0 && !g_spareDescriptor.compare_exchange_strong(none, fd)) ::close(fd);
}

void releaseSpareDescriptor() {
  // Taking the number and leaving -1 is one atomic step, so two concurrent releases can't both
  // close it; the second close might hit an unrelated file that had been given the same number.
  const int fd = g_spareDescriptor.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::int64_t readSome(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

std::int64_t writeSome(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

std::int64_t seekTo(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

std::int64_t currentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool descriptorSize(int fd, std::uint64_t& size) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool isOpenForReading(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a field to compare, not a set of bits to test: O_RDONLY is 0 on Linux.
  return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

int removeFile(const char* path) { return ::unlink(path); }

int renameFile(const char* from, const char* to) { return std::rename(from, to); }

bool outputReaderHasGone(int fd) {
  // A pipe without readers reports POLLERR, a socket whose peer has closed
  // POLLHUP; both are reported whatever events are asked for. A descriptor
  // that is not open (POLLNVAL) says nothing about a reader.
  struct pollfd entry {};
  entry.fd = fd;
  entry.events = POLLOUT;
  // With a timeout of 0 poll returns at once: 0 when nothing is reported, -1 on failure, both
  // answered as false. A writable pipe also gives 1, so revents decides.
  if (::poll(&entry, 1, 0) != 1) return false;
  return (entry.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace korvex::platform
