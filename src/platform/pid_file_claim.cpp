#include "platform/pid_file_claim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_lock.h"
#include "platform/regular_file.h"

namespace korvex::platform {
namespace {

// The whole file, however long its content grows.
constexpr std::uint64_t kWholeFile = 0;

// Whether fd still is the file at path: a holder removes its file before it
// lets go, so a process that opened the file just before the removal may
// lock a file no one will ever look at again.
bool isTheFileAt(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string contentOf(int fd) {
  std::string text;
  char buffer[64];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got <= 0 || text.size() > 256) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool writeWhole(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

PidFileClaim::~PidFileClaim() {
  if (m_fd >= 0) ::close(m_fd);
}

PidFileClaimResult PidFileClaim::claim(const std::string& path) {
  release();
  m_holder.clear();
  // A file replaced between the open and the lock (its holder removed it
  // while letting go) is opened again; a few turns settle any such race.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openFile(path.c_str(), FileOpenMode::kUpdateOrCreate, 0644);
    if (fd < 0) return PidFileClaimResult::kFailed;
    const FileLockResult lock =
        lockFileRegion(fd, 0, kWholeFile, FileLockMode::kExclusive, FileLockWait::kNoWait);
    if (lock == FileLockResult::kBusy) {
      m_holder = contentOf(fd);
      ::close(fd);
      return PidFileClaimResult::kHeld;
    }
    if (lock != FileLockResult::kLocked) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return PidFileClaimResult::kFailed;
    }
    if (!isTheFileAt(fd, path)) {
      ::close(fd);
      continue;
    }
    if (!writeWhole(fd, std::to_string(::getpid()) + "\n")) {
      const int error = errno;
      // What was cut is no one's: a search reads no holder from it.
      ::unlink(path.c_str());
      ::close(fd);
      errno = error;
      return PidFileClaimResult::kFailed;
    }
    m_fd = fd;
    m_path = path;
    return PidFileClaimResult::kClaimed;
  }
  errno = EAGAIN;
  return PidFileClaimResult::kFailed;
}

void PidFileClaim::release() {
  if (m_fd < 0) return;
  ::unlink(m_path.c_str());
  ::close(m_fd);  // drops the lock
  m_fd = -1;
}

}  // namespace korvex::platform
