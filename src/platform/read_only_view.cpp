/*
 * Maps one range of a file at a time; m_data is null exactly while no view is held, and map and
 * the destructor both go through unmap.
 */
#include "platform/read_only_view.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/page_size.h"

namespace korvex::platform {

ReadOnlyView::~ReadOnlyView() { unmap(); }

std::uint64_t ReadOnlyView::granularity() {
  return pageSize();
}

int ReadOnlyView::map(int fd, std::uint64_t offset, std::uint64_t length) {
  unmap();
  // The old view is already gone here, so even refused arguments leave the view empty. mmap itself
  // takes no length of 0.
  if (length == 0 || offset % granularity() != 0 ||
      offset > static_cast<std::uint64_t>(LLONG_MAX) || length > SIZE_MAX)
    return EINVAL;
  void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd,
                         static_cast<off_t>(offset));
  if (address == MAP_FAILED) return errno;
  m_data = static_cast<const unsigned char*>(address);
  m_offset = offset;
  m_length = length;
  return 0;
}

void ReadOnlyView::unmap() {
  if (m_data) ::munmap(const_cast<unsigned char*>(m_data), static_cast<std::size_t>(m_length));
  m_data = nullptr;
  m_offset = 0;
  m_length = 0;
}

}  // namespace korvex::platform
