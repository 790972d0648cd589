/*
 * Wraps one open descriptor for positioned reads, writes and region locks. Opening sets the
 * descriptor and path that the other methods work on, and first closes whatever the object held,
 * so one object can serve several files in turn. Reads and writes start at the descriptor's
 * current position, so a caller seeks first when it needs a given offset.
 */
#include "tessolin/jobs/record_file.h"

#include <cerrno>

#include "platform/descriptor_io.h"
#include "platform/file_access.h"
#include "platform/regular_file.h"

namespace tessolin {

// A failed close goes unseen here; a caller that needs the result calls close() itself.
RecordFile::~RecordFile() { close(); }

bool RecordFile::openExisting(const std::string& path) {
  close();
  // "r+" opens for reading and writing without creating or emptying; only
  // the descriptor is used from here on, never the stream's buffer.
  m_stream = korvex::platform::openFileStream(path.c_str(), "r+b");
  if (m_stream == nullptr) return false;
  // The descriptor still belongs to the stream, so close() must go through m_stream when it is
  // set.
  m_fd = korvex::platform::descriptorOfStream(m_stream);
  m_path = path;
  return true;
}

bool RecordFile::createNew(const std::string& path) {
  close();
  m_fd = korvex::platform::createExclusive(path.c_str());
  if (m_fd < 0) return false;
  m_path = path;
  return true;
}

bool RecordFile::seekTo(std::int64_t offset) {
  return offset >= 0 &&
         korvex::platform::seekTo(m_fd, static_cast<std::uint64_t>(offset)) == offset;
}

std::int64_t RecordFile::read(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t count = korvex::platform::readSome(m_fd, bytes + done, size - done);
    // A signal can interrupt the call before any byte moves; the same request is then repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    // End of file keeps what was gathered: asking for 100 bytes with 60 left returns 60.
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<std::int64_t>(done);
}

bool RecordFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::int64_t count = korvex::platform::writeSome(m_fd, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    // A count of zero also fails, as retrying it could loop forever. Bytes from earlier rounds
    // stay written.
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

std::int64_t RecordFile::size() const {
  std::uint64_t size = 0;
  if (!korvex::platform::descriptorSize(m_fd, size)) return -1;
  return static_cast<std::int64_t>(size);
}

bool RecordFile::lock(std::int64_t offset, int length, bool quiet, const FileLockRetry& retry) {
  m_locked = lockFileRegion(m_fd, offset, length, m_path.c_str(), quiet, retry) == 0;
  return m_locked;
}

void RecordFile::unlock(std::int64_t offset, int length) {
  // Without a lock held this does nothing. The range is not remembered, so the caller passes the
  // one it locked.
  if (!m_locked) return;
  unlockFileRegion(m_fd, offset, length, m_path.c_str(), false);
  m_locked = false;
}

bool RecordFile::close() {
  bool closed = true;
  if (m_stream != nullptr) {
    // fclose also closes the descriptor beneath, hence the else: closing m_fd as well would close
    // it twice.
    closed = std::fclose(m_stream) == 0;
  } else if (m_fd >= 0) {
    closed = korvex::platform::closeDescriptor(m_fd) == 0;
  }
  // Reset even after a failed close, so that a second call, or the destructor, finds nothing to
  // close.
  m_stream = nullptr;
  m_fd = -1;
  m_locked = false;
  m_path.clear();
  return closed;
}

}  // namespace tessolin
