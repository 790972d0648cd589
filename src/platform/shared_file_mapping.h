// Memory views of a file that several processes map at once. Views are
// shared mappings of the file itself, so a write through one process's view
// is seen at once by every other process that maps the file, and reaches the
// file. This is how the job control file and the compiled databases are
// shared between the engine's processes and the monitor service: the file's
// path is the name under which they all find the mapping.
//
// A SharedFileMapping holds the open file; SharedFileView objects are ranges
// of it mapped into memory. A view stays valid after the mapping is closed or
// destroyed. The file's size is taken when it is opened; bytes of a view that
// lie past the end of the file must not be touched (the system raises SIGBUS).
#pragma once

#include <cstdint>

namespace korvex::platform {

class SharedFileView {
 public:
  SharedFileView() = default;
  ~SharedFileView();
  SharedFileView(const SharedFileView&) = delete;
  SharedFileView& operator=(const SharedFileView&) = delete;

  unsigned char* data() const { return m_data; }
  std::uint64_t offset() const { return m_offset; }
  std::uint64_t length() const { return m_length; }
  bool isMapped() const { return m_data != nullptr; }

  // Releases the range; the view is empty afterwards whatever the outcome.
  // Returns 0, or the errno value of the failure.
  int unmap();

 private:
  friend class SharedFileMapping;

  unsigned char* m_data = nullptr;
  std::uint64_t m_offset = 0;
  std::uint64_t m_length = 0;
};

class SharedFileMapping {
 public:
  SharedFileMapping() = default;
  ~SharedFileMapping();
  SharedFileMapping(const SharedFileMapping&) = delete;
  SharedFileMapping& operator=(const SharedFileMapping&) = delete;

  // The alignment the start of a view must have (the page size).
  static std::uint64_t granularity();

  // Opens an existing file, for reading only or for reading and writing,
  // closing any file opened before. Creates nothing. Returns 0, or the errno
  // value of the failure.
  int open(const char* path, bool writable);
  // Returns 0, or the errno value of a failed close (the file is closed
  // either way).
  int close();

  bool isOpen() const { return m_fd >= 0; }
  bool isWritable() const { return m_writable; }
  // The size of the file when it was opened.
  std::uint64_t size() const { return m_size; }

  // Maps [offset, offset + length) of the file into view, replacing what the
  // view held. offset must be a multiple of granularity() and length above
  // 0; the pages are writable when the file was opened for writing.
  // Returns 0, or the errno value of the failure (the view is then empty).
  int map(std::uint64_t offset, std::uint64_t length, SharedFileView& view) const;

 private:
  int m_fd = -1;
  bool m_writable = false;
  std::uint64_t m_size = 0;
};

}  // namespace korvex::platform
