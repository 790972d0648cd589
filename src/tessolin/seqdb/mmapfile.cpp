/*
 * Maps a file for shared access, either as one view of the whole file or through a single window
 * that moves to the range asked for. open settles which: with a whole view getPointer is plain
 * address arithmetic, without one it remaps when the range leaves the window. Copies share the
 * mapping and whole view through shared pointers but start without a window. close returns the
 * object to its initial state, and open calls it first, so an object can be reused.
 */
#include "tessolin/seqdb/mmapfile.h"

#include <cerrno>

#include "tessolin/messages/error_reporter.h"
#include "tessolin/io/file_helpers.h"

namespace tessolin {

using korvex::platform::SharedFileMapping;
using korvex::platform::SharedFileView;

CMemoryMappedFile::CMemoryMappedFile()
    : m_granularity(static_cast<std::int64_t>(SharedFileMapping::granularity())) {}

CMemoryMappedFile::~CMemoryMappedFile() { close(); }

// m_viewLength is taken over only with a whole view; otherwise it would describe a window that
// this copy has not mapped.
CMemoryMappedFile::CMemoryMappedFile(const CMemoryMappedFile& other)
    : m_fileSize(other.m_fileSize),
      m_fileName(other.m_fileName),
      m_windowSize(other.m_windowSize),
      m_viewLength(other.m_wholeView ? other.m_viewLength : 0),
      m_readOnly(other.m_readOnly),
      m_isCopy(true),
      m_openSucceeded(other.m_openSucceeded),
      m_granularity(other.m_granularity),
      m_mapping(other.m_mapping),
      m_wholeView(other.m_wholeView) {}

bool CMemoryMappedFile::open(const char* path, bool readOnly, int* errorNumber, int flags,
                             std::int64_t /*maxMemory*/, int extraWindowLength, bool reportErrors) {
  int ignored = 0;
  int& error = errorNumber != nullptr ? *errorNumber : ignored;
  // Releases the previous file first, which also leaves isOpen false if a step below fails.
  close();
  error = 0;
  m_lastSystemError = 0;
  const char* name = path != nullptr ? path : "";
  // Undoes a half-finished open, so that getPointer answers null afterwards; the file name is
  // kept.
  const auto fail = [&](int number, int systemError, int line) {
    error = number;
    m_lastSystemError = systemError;
    if (reportErrors) errorReporter().reportOSError(number, line, __FILE__, name, systemError);
    m_wholeView.reset();
    m_mapping.reset();
    m_fileSize = 0;
    return false;
  };

  if (!fileExists(name, false)) return fail(kFileNotOpened, ENOENT, __LINE__);
  // With a granule of 65536 bytes and an extra length of 1000, windows are at least 66536 bytes
  // long unless the file ends sooner.
  m_windowSize = m_granularity + (extraWindowLength > 0 ? extraWindowLength : 0);
  m_readOnly = readOnly;
  m_fileName = name;

  m_mapping = std::make_shared<SharedFileMapping>();
  const int openError = m_mapping->open(name, !readOnly);
  if (openError != 0) {
    return fail((flags & kCreateMappingHere) != 0 ? kFileNotOpened : kMappingNotOpened, openError,
                __LINE__);
  }
  if ((flags & kCreateMappingHere) != 0) setFilePermissions(name, 1, 0, true, true);
  m_fileSize = static_cast<std::int64_t>(m_mapping->size());

  // An empty file has nothing to map; getPointer answers null for it.
  if ((flags & kWindowsOnDemand) == 0 && m_fileSize > 0) {
    auto view = std::make_shared<SharedFileView>();
    const int mapError = m_mapping->map(0, static_cast<std::uint64_t>(m_fileSize), *view);
    if (mapError != 0) return fail(kViewNotMapped, mapError, __LINE__);
    // Stored only once mapped, so a non-null m_wholeView can be used without a further check.
    m_wholeView = std::move(view);
    m_viewLength = m_fileSize;
  }
  m_windowStart = 0;
  m_openSucceeded = true;
  return true;
}

// In window mode a returned address holds only until a later call moves the window; callers must
// not keep it across calls.
void* CMemoryMappedFile::getPointer(std::int64_t offset, std::int64_t length) {
  if (offset < 0 || offset >= m_fileSize || !m_mapping) return nullptr;
  if (m_wholeView) return m_wholeView->data() + offset;
  if (length < 0) length = 0;

  if (m_window.isMapped()) {
    if (offset >= m_windowStart && offset + length <= m_windowStart + m_viewLength) {
      return m_window.data() + (offset - m_windowStart);
    }
    // The old window goes before the new one is mapped, and its length is zeroed so that a failed
    // mapping leaves no stale range behind.
    const int error = m_window.unmap();
    if (error != 0) reportUnmapFailure(error, __LINE__);
    m_viewLength = 0;
  }

  // A view must start on a granule. With granule 65536 and offset 70000, start is 65536 and delta
  // 4464; adding delta to the length keeps the full window size available behind offset.
  const std::int64_t start = offset - offset % m_granularity;
  const std::int64_t delta = offset - start;
  std::int64_t windowLength = (m_windowSize > length ? m_windowSize : length) + delta;
  // Cut at the end of the file, so fewer than length bytes may follow the address there.
  if (windowLength > m_fileSize - start) windowLength = m_fileSize - start;
  const int error = m_mapping->map(static_cast<std::uint64_t>(start),
                                   static_cast<std::uint64_t>(windowLength), m_window);
  if (error != 0) {
    errorReporter().reportOSError(kViewNotMapped, __LINE__, __FILE__, m_fileName.c_str(), error);
    return nullptr;
  }
  m_windowStart = start;
  m_viewLength = windowLength;
  return m_window.data() + delta;
}

void CMemoryMappedFile::close() {
  if (m_window.isMapped()) {
    const int error = m_window.unmap();
    if (error != 0) reportUnmapFailure(error, __LINE__);
  }
  // The whole-file view goes with its last holder: a copy never takes it
  // from the object it was copied from.
  if (m_wholeView && m_wholeView.use_count() == 1) {
    // The last holder unmaps explicitly, because a failure inside the destructor could not be
    // reported from here.
    const int error = m_wholeView->unmap();
    if (error != 0) reportUnmapFailure(error, __LINE__);
  }
  m_wholeView.reset();
  m_mapping.reset();
  m_fileSize = 0;
  m_windowStart = 0;
  // Cleared only after the unmapping, whose failure reports quote the name.
  m_fileName.clear();
  m_windowSize = 0;
  m_viewLength = 0;
  m_readOnly = true;
  m_isCopy = false;
  m_openSucceeded = false;
  m_granularity = static_cast<std::int64_t>(SharedFileMapping::granularity());
}

void CMemoryMappedFile::reportUnmapFailure(int error, int line) const {
  errorReporter().reportOSError(kUnmapFailed, line, __FILE__, m_fileName.c_str(), error);
}

}  // namespace tessolin
