#include "platform/regular_file.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex::platform {

int openRegularFileForReading(const char* path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

std::FILE* openRegularFileStream(const char* path) {
  const int fd = openRegularFileForReading(path);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

std::string openFailureReason(int error) {
  switch (error) {
    case EISDIR:
      return "it is a directory";
    case ENODEV:
      return "it is not a regular file";
    default:
      return std::strerror(error);
  }
}

std::string outputPathRefusal(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  switch (status.st_mode & S_IFMT) {
    case S_IFREG:
      // Refused as writing it in place would have been.
      return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    case S_IFDIR:
      return "it is a directory";
    case S_IFLNK:
      return "it is a symbolic link";
    case S_IFIFO:
      return "it is a FIFO";
    case S_IFCHR:
    case S_IFBLK:
      return "it is a device";
    case S_IFSOCK:
      return "it is a socket";
    default:
      return "it is not a regular file";
  }
}

RegularFileInput::RegularFileInput(const std::string& path) : std::istream(nullptr) {
  const int fd = openRegularFileForReading(path.c_str());
  if (fd < 0) {
    m_error = errno;
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor from here and closes it.
  m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  rdbuf(m_buffer.get());
}

RegularFileInput::~RegularFileInput() { rdbuf(nullptr); }

}  // namespace korvex::platform
