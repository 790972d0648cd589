// A small file that several engine processes read and rewrite in place: the
// job-number counters and the task lists. It is opened for reading and
// writing without being emptied (or created exclusively, so that of two
// processes creating it at once exactly one succeeds), read and written at
// chosen offsets, and locked on a byte range through the engine's file
// helpers. Failures leave errno for the caller's message.
//
// A RecordFile belongs to one thread; the lock it takes belongs to this open
// file and is released at the latest when the file is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tessolin/io/file_helpers.h"

namespace tessolin {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing; false when it cannot.
  bool openExisting(const std::string& path);
  // Creates the file, readable and writable by its owner; false (errno
  // EEXIST) when it exists already.
  bool createNew(const std::string& path);
  bool isOpen() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

  // Moves to offset from the start; false when it cannot.
  bool seekTo(std::int64_t offset);
  // Reads up to size bytes at the current position, stopping early only at
  // the end of the file; the count read, or -1.
  std::int64_t read(void* buffer, std::size_t size);
  // Writes all size bytes at the current position; false when fewer went.
  bool write(const void* data, std::size_t size);
  // The file's size now; -1 when it cannot be taken.
  std::int64_t size() const;

  // The engine's region lock (message 267 unless quiet when it is refused).
  bool lock(std::int64_t offset, int length, bool quiet, const FileLockRetry& retry);
  void unlock(std::int64_t offset, int length);
  bool isLocked() const { return m_locked; }

  // Closes the file, which also releases its lock; false when the close
  // failed (the file is closed either way). True when nothing was open.
  bool close();

 private:
  std::string m_path;
  std::FILE* m_stream = nullptr;  // the holder of m_fd when the file existed
  int m_fd = -1;
  bool m_locked = false;
};

}  // namespace tessolin
