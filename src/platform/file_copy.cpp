#include "platform/file_copy.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvex::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  // Closes now, so that a failing close (a full disk on a network file
  // system) is seen.
  int close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int m_fd;
};

int writeAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= written;
  }
  return 0;
}

int copyBytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    if (int error = writeAll(to, buffer, got); error != 0) return error;
  }
}

// Gives the finished copy the target's name; without overwrite a target
// that appeared meanwhile is still refused.
int placeFile(const std::string& partial, const std::string& target, bool overwrite) {
  const unsigned flags = overwrite ? 0 : RENAME_NOREPLACE;
  return ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

int copyFile(const std::string& source, const std::string& target, bool overwrite) {
  Descriptor from(openFile(source.c_str(), FileOpenMode::kRead));
  if (from.get() < 0) return errno;
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!overwrite && ::access(target.c_str(), F_OK) == 0) return EEXIST;
  // The bytes go to a file beside the target, which takes the target's name
  // only when complete: a failed copy leaves the old target untouched.
  std::string partial = target + ".XXXXXX";
  Descriptor to(::mkostemp(partial.data(), O_CLOEXEC));
  if (to.get() < 0) return errno;
  int error = copyBytes(from.get(), to.get());
  if (error == 0 && ::fchmod(to.get(), status.st_mode & 07777) != 0) error = errno;
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (error == 0 && ::futimens(to.get(), times) != 0) error = errno;
  if (const int closeError = to.close(); error == 0) error = closeError;
  if (error == 0) error = placeFile(partial, target, overwrite);
  if (error != 0) ::unlink(partial.c_str());
  return error;
}

int moveFile(const std::string& source, const std::string& target, bool replace) {
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) == 0) return 0;
  if (errno != EXDEV) return errno;
  if (int error = copyFile(source, target, replace); error != 0) return error;
  return ::unlink(source.c_str()) == 0 ? 0 : errno;
}

bool isSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace korvex::platform
