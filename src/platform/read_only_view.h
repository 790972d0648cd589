// A read-only view of a range of an open file, mapped into memory. The view
// keeps no descriptor: the file may be closed while the view lives. Offsets
// must be multiples of granularity(). Reading past the end of the file inside
// a view is the caller's fault (the system raises SIGBUS), so callers map only
// ranges they know to exist.
#pragma once

#include <cstdint>

namespace korvex::platform {

class ReadOnlyView {
 public:
  ReadOnlyView() = default;
  ~ReadOnlyView();
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  // The alignment the start of a view must have (the page size).
  static std::uint64_t granularity();

  // Replaces the current view by [offset, offset + length) of the file.
  // Returns 0, or the errno value of the failure (the view is then empty).
  int map(int fd, std::uint64_t offset, std::uint64_t length);
  void unmap();

  const unsigned char* data() const { return m_data; }
  std::uint64_t offset() const { return m_offset; }
  std::uint64_t length() const { return m_length; }

 private:
  const unsigned char* m_data = nullptr;
  std::uint64_t m_offset = 0;
  std::uint64_t m_length = 0;
};

}  // namespace korvex::platform
