/*
 * Maps ranges of one open regular file into memory as shared pages. SharedFileMapping::open checks
 * the file and keeps its descriptor; map then fills a SharedFileView, which owns its pages and
 * releases them in unmap or its destructor. Results are 0 or an errno value, and a failed call
 * leaves its object empty.
 */
#include "platform/shared_file_mapping.h"
#include "platform/page_size.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

namespace korvex::platform {

SharedFileView::~SharedFileView() { unmap(); }

int SharedFileView::unmap() {
  int result = 0;
  if (m_data != nullptr && ::munmap(m_data, static_cast<std::size_t>(m_length)) != 0) {
    result = errno;
  }
  m_data = nullptr;
  m_offset = 0;
  m_length = 0;
  return result;
}

SharedFileMapping::~SharedFileMapping() { close(); }

std::uint64_t SharedFileMapping::granularity() {
  return pageSize();
}

int SharedFileMapping::open(const char* path, bool writable) {
  close();
  if (path == nullptr) return EINVAL;
  const int fd = openFile(path, writable ? FileOpenMode::kUpdate : FileOpenMode::kRead);
  if (fd < 0) return errno;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  // Set only after the checks have passed, so a failed open leaves the mapping closed.
  m_fd = fd;
  m_writable = writable;
  m_size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

int SharedFileMapping::close() {
  int result = 0;
  if (m_fd >= 0 && ::close(m_fd) != 0) result = errno;
  m_fd = -1;
  m_writable = false;
  m_size = 0;
  return result;
}

int SharedFileMapping::map(std::uint64_t offset, std::uint64_t length, SharedFileView& view) const {
  view.unmap();
  if (m_fd < 0) return EBADF;
  // off_t is signed: an offset above LLONG_MAX would turn negative in the cast. With 4096-byte
  // pages, offset 8192 passes and 5000 gives EINVAL.
  if (length == 0 || offset % granularity() != 0 ||
      offset > static_cast<std::uint64_t>(LLONG_MAX) || length > SIZE_MAX)
    return EINVAL;
  const int protection = m_writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length), protection, MAP_SHARED, m_fd,
                         static_cast<off_t>(offset));
  // MAP_FAILED is not null, so storing it would make isMapped() true.
  if (address == MAP_FAILED) return errno;
  view.m_data = static_cast<unsigned char*>(address);
  view.m_offset = offset;
  view.m_length = length;
  return 0;
}

}  // namespace korvex::platform
