// CMemoryMappedFile gives a process read access (and, for the job control
// file, write access) to a file that other processes map at the same time:
// the job control file shared with the monitor service, the compiled
// database files, and files a cluster node sends to the master. The file is
// mapped as one view of the whole file, or through a window that is moved on
// demand so that a large database never has to be mapped whole.
//
// Mappings are shared through the files themselves: the monitor service and
// every engine process map the same path and see each other's writes.
//
// Failures of open are reported (when asked) as engine messages with job -1,
// and their numbers are left in the caller's error output: 47 the file does
// not exist or cannot be opened, 49 the existing file cannot be mapped for
// the access asked, 50 a view cannot be mapped. getPointer reports 50 and
// close reports 53 (an unmapping failure) always.
//
// An object is used by one thread. Threads reading the same database each
// hold a copy: copies share the open file and the whole-file view, and map
// windows of their own, so no lock is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_file_mapping.h"

namespace tessolin {

class CMemoryMappedFile {
 public:
  // open flags
  // Map no whole-file view; map windows as getPointer asks for them.
  static constexpr int kWindowsOnDemand = 0x08;
  // The mapping is made here from the file, not one another process made;
  // a file that cannot be opened is then message 47 rather than 49.
  static constexpr int kCreateMappingHere = 0x40;

  // Error numbers left by open (the numbers of the messages it reports).
  static constexpr int kFileNotOpened = 47;
  static constexpr int kMappingNotOpened = 49;
  static constexpr int kViewNotMapped = 50;
  static constexpr int kUnmapFailed = 53;

  CMemoryMappedFile();
  ~CMemoryMappedFile();
  // Shares other's open file, size and whole-file view; a window of other's
  // is not shared. The copy must be closed before other is.
  CMemoryMappedFile(const CMemoryMappedFile& other);
  CMemoryMappedFile& operator=(const CMemoryMappedFile&) = delete;

  // Opens path for reading, or for reading and writing when readOnly is
  // false; creates nothing. maxMemory (the Options value Vmemory) is not
  // used. extraWindowLength lengthens every window beyond one granule (the
  // longest entry of a database). errorNumber may be null. Returns true
  // exactly when the error number stays 0.
  bool open(const char* path, bool readOnly, int* errorNumber, int flags, std::int64_t maxMemory,
            int extraWindowLength, bool reportErrors);

  // The address of the byte at offset, valid for length bytes up to the end
  // of the file; null when offset is negative or not below the file size (so
  // always null for an empty file), or when no window can be mapped. A
  // window is moved only when the range is not inside the current one.
  void* getPointer(std::int64_t offset, std::int64_t length);

  // Unmaps and closes; the object can be opened again.
  void close();

  bool isOpen() const { return m_openSucceeded; }
  bool isReadOnly() const { return m_readOnly; }
  bool isCopy() const { return m_isCopy; }
  // The size of the file when it was opened: the mapped size.
  std::int64_t getFileSize() const { return m_fileSize; }
  // The errno value behind the last failed open (ENOENT for a missing
  // file), 0 after a successful one.
  int lastSystemError() const { return m_lastSystemError; }
  const std::string& getFileName() const { return m_fileName; }
  // Where the current window starts in the file, and its length (the whole
  // file for a whole-file view; 0 without a view).
  std::int64_t getWindowStart() const { return m_windowStart; }
  std::int64_t getViewLength() const { return m_viewLength; }

 private:
  void reportUnmapFailure(int error, int line) const;

  std::int64_t m_fileSize = 0;
  std::int64_t m_windowStart = 0;
  std::string m_fileName;
  std::int64_t m_windowSize = 0;
  std::int64_t m_viewLength = 0;
  bool m_readOnly = true;
  bool m_isCopy = false;
  bool m_openSucceeded = false;
  int m_lastSystemError = 0;
  std::int64_t m_granularity = 0;
  std::shared_ptr<korvex::platform::SharedFileMapping> m_mapping;
  // Shared with copies; null when the file is read through windows.
  std::shared_ptr<korvex::platform::SharedFileView> m_wholeView;
  korvex::platform::SharedFileView m_window;
};

}  // namespace tessolin
