#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <mutex>
#include <set>

#include "platform/tree_entry_owner.h"

namespace korvex::platform {
namespace {

// What the door last found at a path it refused as no regular file, in
// this thread: the words openFailureReason adds to "it is not a regular
// file". Kept through later opens that succeed, as the message that says it
// is often made after them.
thread_local const char* t_refusedKind = nullptr;

const char* kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
    case S_IFBLK:
      return "a device";
    case S_IFSOCK:
      return "a socket";
    default:
      return nullptr;
  }
}

// Whether a link at the path is refused: what an open may make or write
// from its start never goes through one. An existing file read, or updated
// in place, is the link's target.
bool refusesLinks(FileOpenMode mode) {
  return mode != FileOpenMode::kRead && mode != FileOpenMode::kUpdate;
}

int openFlags(FileOpenMode mode) {
  switch (mode) {
    case FileOpenMode::kRead:
      return O_RDONLY;
    case FileOpenMode::kWrite:
      return O_WRONLY | O_CREAT;
    case FileOpenMode::kAppend:
      return O_WRONLY | O_APPEND | O_CREAT;
    case FileOpenMode::kAppendAndRead:
      return O_RDWR | O_APPEND | O_CREAT;
    case FileOpenMode::kUpdate:
      return O_RDWR;
    case FileOpenMode::kUpdateOrCreate:
    case FileOpenMode::kRewrite:
      return O_RDWR | O_CREAT;
    case FileOpenMode::kCreateNew:
      return O_RDWR | O_CREAT | O_EXCL;
    case FileOpenMode::kEmpty:
      return O_WRONLY;
  }
  return O_RDONLY;
}

// The failure of an open that never got a descriptor, as the door reports
// it: a FIFO without a reader or a socket (ENXIO, EOPNOTSUPP) is no regular
// file either.
int refusalOfFailedOpen(const char* path, int error) {
  if (error != ENXIO && error != EOPNOTSUPP && error != ENODEV) return error;
  struct stat status {};
  if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    if (!S_ISDIR(status.st_mode)) t_refusedKind = kindOf(status.st_mode);
    return S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
  }
  return error;
}

// open(2) as the door makes it: a file the open may make is made
// exclusively first, so that only a file this call made is handed to its
// folder (tree_entry_owner.h), never one a link or another user put there.
// made tells whether this call made the file.
int openDescriptor(const char* path, int flags, unsigned permissions, bool& made) {
  made = false;
  if ((flags & O_CREAT) == 0) return ::open(path, flags);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = ::open(path, flags | O_EXCL, static_cast<mode_t>(permissions));
    if (fd >= 0) {
      adoptFolderOwnership(fd, path);
      made = true;
      return fd;
    }
    if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
    // Removed again between the two opens: made anew.
    const int existing = ::open(path, flags & ~(O_CREAT | O_EXCL));
    if (existing >= 0 || errno != ENOENT) return existing;
  }
  return -1;
}

}  // namespace

int openFile(const char* path, FileOpenMode mode, unsigned permissions) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer or a reader;
  // without O_NOFOLLOW an output would be written through a link.
  const int flags = openFlags(mode) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (refusesLinks(mode) ? O_NOFOLLOW : 0);
  bool made = false;
  const int fd = openDescriptor(path, flags, permissions, made);
  if (fd < 0) {
    errno = refusalOfFailedOpen(path, errno);
    return -1;
  }
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    if (!S_ISDIR(status.st_mode)) t_refusedKind = kindOf(status.st_mode);
    error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
  } else {
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags == -1 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) == -1) {
      error = errno;
    } else if ((mode == FileOpenMode::kWrite || mode == FileOpenMode::kRewrite ||
                mode == FileOpenMode::kEmpty) &&
               !made && ::ftruncate(fd, 0) != 0) {
      // Emptied only once known to be a regular file: O_TRUNC would have
      // acted before the check. A file this call made is empty already, and
      // on ext4 emptying it would make its close start writing all its
      // pages out (the flush meant for files replaced by truncation).
      error = errno;
    }
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

std::FILE* openFileStream(const char* path, const char* mode) {
  const std::string text = mode != nullptr ? mode : "";
  const bool plus = text.find('+') != std::string::npos;
  FileOpenMode how = FileOpenMode::kRead;
  switch (text.empty() ? 'r' : text[0]) {
    case 'w':
      how = text.find('x') != std::string::npos
                ? FileOpenMode::kCreateNew
                : (plus ? FileOpenMode::kRewrite : FileOpenMode::kWrite);
      break;
    case 'a':
      how = plus ? FileOpenMode::kAppendAndRead : FileOpenMode::kAppend;
      break;
    default:
      how = plus ? FileOpenMode::kUpdate : FileOpenMode::kRead;
      break;
  }
  const int fd = openFile(path, how);
  if (fd < 0) return nullptr;
  std::string streamMode;
  for (const char c : text) {
    if (c != 'x') streamMode += c;
  }
  std::FILE* stream = ::fdopen(fd, streamMode.empty() ? "r" : streamMode.c_str());
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

int openRegularFileForReading(const char* path) { return openFile(path, FileOpenMode::kRead); }

std::FILE* openRegularFileStream(const char* path) { return openFileStream(path, "rb"); }

int openNullDevice(bool forWriting) {
  return ::open("/dev/null", (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
}

std::string openFailureReason(int error) {
  switch (error) {
    case EISDIR:
      return "it is a directory";
    case ENODEV:
      return t_refusedKind != nullptr
                 ? std::string("it is not a regular file (") + t_refusedKind + ")"
                 : "it is not a regular file";
    case ELOOP:
      return "it is a symbolic link";
    default:
      return std::strerror(error);
  }
}

bool isRefusedKind(int error) { return error == EISDIR || error == ENODEV || error == ELOOP; }

void reportSkippedLog(const std::string& path, int error) {
  if (!isRefusedKind(error)) return;
  static std::mutex lock;
  static std::set<std::string> reported;
  const std::string reason = openFailureReason(error);
  const std::lock_guard<std::mutex> hold(lock);
  if (!reported.insert(path).second) return;
  std::fprintf(stderr, "cannot write the log %s: %s; going on without it\n", path.c_str(),
               reason.c_str());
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
    default:
      if (const char* kind = kindOf(status.st_mode)) return std::string("it is ") + kind;
      return "it is not a regular file";
  }
}

namespace {

FileOpenMode doorModeOf(std::ios::openmode mode) {
  const bool in = (mode & std::ios::in) != 0;
  const bool out = (mode & std::ios::out) != 0;
  if (mode & std::ios::app) return in ? FileOpenMode::kAppendAndRead : FileOpenMode::kAppend;
  if (mode & std::ios::trunc) return in ? FileOpenMode::kRewrite : FileOpenMode::kWrite;
  if (in && out) return FileOpenMode::kUpdate;
  return out ? FileOpenMode::kWrite : FileOpenMode::kRead;
}

}  // namespace

RegularFileStream::RegularFileStream() : std::iostream(nullptr) {
  setstate(std::ios::failbit);
}

RegularFileStream::RegularFileStream(const std::string& path, std::ios::openmode mode)
    : std::iostream(nullptr) {
  open(path, mode);
}

RegularFileStream::RegularFileStream(RegularFileStream&& other) noexcept
    : std::iostream(std::move(other)), m_buffer(std::move(other.m_buffer)), m_error(other.m_error) {
  set_rdbuf(m_buffer.get());
}

RegularFileStream::~RegularFileStream() { rdbuf(nullptr); }

using DescriptorBuffer = __gnu_cxx::stdio_filebuf<char>;

bool RegularFileStream::is_open() const {
  return m_buffer != nullptr && static_cast<const DescriptorBuffer*>(m_buffer.get())->is_open();
}

void RegularFileStream::open(const std::string& path, std::ios::openmode mode) {
  if (is_open()) close();
  m_error = 0;
  const int fd = openFile(path.c_str(), doorModeOf(mode));
  if (fd < 0) {
    m_error = errno;
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor from here and closes it; the door has
  // emptied the file already.
  auto buffer = std::make_unique<DescriptorBuffer>(fd, mode & ~(std::ios::trunc | std::ios::ate));
  if (!buffer->is_open()) {
    m_error = errno != 0 ? errno : EINVAL;
    ::close(fd);
    setstate(std::ios::failbit);
    return;
  }
  if ((mode & std::ios::ate) && buffer->pubseekoff(0, std::ios::end) == std::streampos(-1)) {
    m_error = errno;
    setstate(std::ios::failbit);
    return;
  }
  rdbuf(buffer.get());
  m_buffer = std::move(buffer);
}

void RegularFileStream::close() {
  // The closed buffer stays the stream's, as a std::fstream's does, so that
  // a close that succeeded leaves the stream's state as it was.
  if (!is_open() || static_cast<DescriptorBuffer*>(m_buffer.get())->close() == nullptr) {
    setstate(std::ios::failbit);
  }
}

}  // namespace korvex::platform
