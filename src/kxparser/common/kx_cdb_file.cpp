#include "kxparser/common/kx_cdb_file.h"

#include <cerrno>
#include <cstring>

#include "cdb/cdb_reader.h"
#include "cdb/cdb_writer.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_parsermutex.h"
#include "kxparser/common/kx_timeutils.h"
#include "platform/descriptor_io.h"
#include "platform/file_lock.h"
#include "platform/regular_file.h"
#include "platform/unfinished_files.h"

namespace tessolin {
namespace {

// Message numbers of the parser message table.
enum : int {
  kMsgMissing = 35,
  kMsgCreateFailed = 37,
  kMsgCloseFailed = 38,
  kMsgInitFailed = 39,
  kMsgCorruptValue = 40,
  kMsgWriteFailed = 41,
  kMsgTooLarge = 42,
  kMsgRecreatingOversized = 44,
  kMsgOldVersionRecreate = 45,
  kMsgOldVersionContinue = 46,
  kMsgIncompleteRecreate = 47,
  kMsgIncompleteContinue = 48,
  kMsgRemoveFailed = 50,
  kMsgLockFailed = 51,
  kMsgUnlockFailed = 52,
  kMsgChangedRecreate = 53,
  kMsgChangedContinue = 54,
};

// A cache file's name with the system's reason it could not be made, as
// the message names it: "F1.cdb (No space left on device)".
std::string withReason(const std::string& path, int error) {
  return path + " (" + korvex::platform::openFailureReason(error) + ")";
}

// Meta record keys; owners use keys of their own.
constexpr const char* kKeyVersion = "=0.2";
constexpr const char* kKeyOverflow = "=0.3";
constexpr const char* kKeySourceSize = "=0.4";
constexpr const char* kKeySourceDate = "=0.5";
constexpr const char* kKeyExactDate = "=0.6";
constexpr std::uint32_t kMetaKeyLength = 4;
// Bytes the estimate adds per record beyond key and value.
constexpr std::uint64_t kRecordOverhead = 24;
constexpr const char* kUnknown = "unknown";
// Files stamped before dates were compared exactly may be off by an hour.
constexpr std::int64_t kTolerance = 3600;

// Every read of every cdb file in the process; never destroyed, so that
// objects living until exit can still use it.
kx_parsermutex& readMutex() {
  static auto* mutex = new kx_parsermutex;
  return *mutex;
}

std::string asctimeUtc(std::int64_t seconds) {
  kxparser_internal::CTimeUtils time;
  return time.formatAsctime(time.toUtc(seconds));
}

std::uint32_t lengthOf(const char* text) { return static_cast<std::uint32_t>(std::strlen(text)); }

// Stores value in the fewest little-endian bytes, at least one.
unsigned minimalBytes(std::uint64_t value, unsigned char* bytes) {
  unsigned count = 0;
  do {
    bytes[count++] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  } while (value != 0);
  return count;
}

}  // namespace

kx_cdb_file::kx_cdb_file(const char* indexPath, const char* versionText, const char* sourcePath)
    : m_indexPath(indexPath ? indexPath : ""),
      m_buildPath(m_indexPath + kBuildSuffix),
      m_versionText(versionText ? versionText : ""),
      m_sourcePath(sourcePath ? sourcePath : ""),
      m_reader(std::make_unique<korvex::cdb::cdb_reader>()) {}

kx_cdb_file::~kx_cdb_file() { close(); }

bool kx_cdb_file::isOpen() const { return m_fd >= 0 && !m_creating; }

void kx_cdb_file::readThroughDescriptor() {
  m_readThrough = true;
  korvex::cdb::cdb_reader_read_through(*m_reader, true);
}

bool kx_cdb_file::openOrCreate(bool recreate) {
  close();
  const char* path = m_indexPath.c_str();
  [&] {
    // Anything but a regular file there (a FIFO would block the open) is
    // no index: it is made anew in its place.
    m_fd = korvex::platform::openRegularFileForReading(path);
    if (m_fd < 0) {
      // A file being built has no name of its own yet: a lock on the one
      // beside says that it is coming.
      if (beingCreatedElsewhere()) {
        m_usable = false;
        addMessage(kMsgLockedByOther, path);
        return;
      }
      addMessage(kMsgMissing, path);
      return;
    }
    // Readers never keep the lock: it only shows that nobody is writing. The
    // descriptor is read-only, so the probe is a shared lock, which the
    // creator's exclusive one refuses.
    if (!lockFile(korvex::platform::FileLockMode::kShared)) {
      m_usable = false;
      addMessage(kMsgLockedByOther, path);
      return;
    }
    unlockFile();

    korvex::cdb::cdb_reader_read_through(*m_reader, m_readThrough);
    const int opened = korvex::cdb::cdb_reader_open(*m_reader, m_fd);
    if (opened < 0) {
      addMessage(kMsgInitFailed, path, opened);
      return;
    }
    m_readerOpen = true;

    bool checkSource = true;
    if (!m_versionText.empty()) {
      const std::string stored = getString(kKeyVersion, 0);
      if (stored.empty()) {
        addMessage(recreate ? kMsgIncompleteRecreate : kMsgIncompleteContinue, path);
        checkSource = false;
      } else if (stored != m_versionText) {
        addMessage(recreate ? kMsgOldVersionRecreate : kMsgOldVersionContinue, path);
        checkSource = false;
      }
    }
    if (checkSource && !m_sourcePath.empty()) sourceIsCurrent(recreate);

    const std::string overflow = getString(kKeyOverflow, 0);
    if (!overflow.empty()) {
      if (recreate && (overflow == "2Gb" || overflow == "4Gb")) {
        addMessage(kMsgRecreatingOversized, path);
      } else {
        m_usable = false;
        addMessage(kMsgTooLarge, path, overflow.c_str());
      }
    }
  }();
  if (count() == 0) return true;
  closeDescriptor();
  return false;
}

bool kx_cdb_file::sourceIsCurrent(bool recreate) {
  const std::string storedSize = getString(kKeySourceSize, 0);
  const std::string storedDate = getString(kKeySourceDate, 0);
  std::string size;
  std::string date;
  std::int64_t modified = 0;
  const kx_filesystem::Status source = kx_filesystem::status(m_sourcePath);
  if (source.exists) {
    size = std::to_string(source.size);
    modified = source.modified;
    date = asctimeUtc(modified);
  }
  using kxparser_internal::CTimeUtils;
  if (size == storedSize) {
    if (CTimeUtils::sameTimestamp(date, storedDate)) return true;
    if (getString(kKeyExactDate, 0).empty() && !date.empty() &&
        (CTimeUtils::sameTimestamp(storedDate, asctimeUtc(modified - kTolerance)) ||
         CTimeUtils::sameTimestamp(storedDate, asctimeUtc(modified + kTolerance))))
      return true;
  }
  addMessage(recreate ? kMsgChangedRecreate : kMsgChangedContinue, m_sourcePath.c_str(),
             date.c_str(), storedDate.c_str(), size.c_str(), storedSize.c_str());
  return false;
}

bool kx_cdb_file::removeAndRecreate() {
  clear();
  if (!m_usable) return false;
  close();
  const char* path = m_indexPath.c_str();
  // Removing a file does not wait for the lock of the task that is building
  // it, so look first: its work must not be thrown away under it.
  if (beingCreatedElsewhere()) {
    addMessage(kMsgLockedByOther, path);
    m_usable = false;
    return false;
  }
  if (kx_filesystem::exists(m_indexPath) && korvex::platform::removeFile(path) != 0) {
    const int error = errno;
    addMessage(kMsgRemoveFailed, path, systemErrorText(static_cast<unsigned>(error)).c_str());
    m_usable = false;
    return false;
  }
  // What a killed writer left beside carries no lock any more (looked at
  // above): it is replaced.
  korvex::platform::removeFile(m_buildPath.c_str());
  // Noted before it exists: a termination signal the moment after its
  // creation finds it noted and takes it away.
  korvex::platform::noteUnfinishedFile(m_buildPath);
  m_fd = korvex::platform::createExclusiveShared(m_buildPath.c_str());
  if (m_fd < 0) {
    // Not this process's file: another writer's, or none.
    const int error = errno;
    korvex::platform::forgetUnfinishedFile(m_buildPath);
    addMessage(kMsgCreateFailed, withReason(path, error).c_str());
    return false;
  }
  m_sizeEstimate = kInitialSizeEstimate;
  m_writeFailureReported = false;
  m_overflowReported = false;
  if (lockFile(korvex::platform::FileLockMode::kExclusive)) {
    m_writer = std::make_unique<korvex::cdb::cdb_writer>();
    korvex::cdb::cdb_writer_start(*m_writer, m_fd);
    m_creating = true;
  } else {
    korvex::platform::forgetUnfinishedFile(m_buildPath);
    addMessage(kMsgLockedByOther, path);
  }
  return true;
}

bool kx_cdb_file::put(const char* key, const char* value, std::uint32_t keyLength,
                      std::uint32_t valueLength) {
  if (keyLength == 0) keyLength = lengthOf(key);
  if (valueLength == 0) valueLength = lengthOf(value);
  if (!m_creating) return false;
  return addCounted(key, keyLength, value, valueLength,
                    std::uint64_t{keyLength} + valueLength + kRecordOverhead);
}

bool kx_cdb_file::addCounted(const char* key, std::uint32_t keyLength, const char* value,
                             std::uint32_t valueLength, std::uint64_t cost) {
  m_sizeEstimate += cost;
  if (m_sizeEstimate > m_sizeLimit) {
    if (m_overflowReported) return false;
    m_overflowReported = true;
    addMessage(kMsgTooLarge, m_indexPath.c_str(), kSizeLimitText);
    // The marker keeps later opens from trusting a file that lacks records.
    korvex::cdb::cdb_writer_add(*m_writer, kKeyOverflow, kMetaKeyLength, kSizeLimitText,
                                lengthOf(kSizeLimitText));
    return false;
  }
  const int result = korvex::cdb::cdb_writer_add(*m_writer, key, keyLength, value, valueLength);
  if (result == 0) return true;
  reportWriteFailure(result, errno);
  return false;
}

void kx_cdb_file::reportWriteFailure(int result, int error) {
  if (m_writeFailureReported) return;
  m_writeFailureReported = true;
  addMessage(kMsgWriteFailed, m_indexPath.c_str(), result,
             systemErrorText(static_cast<unsigned>(error)).c_str());
}

bool kx_cdb_file::putInt32(const char* key, std::uint32_t value) {
  unsigned char bytes[8];
  const unsigned length = minimalBytes(value, bytes);
  return put(key, reinterpret_cast<const char*>(bytes), 0, length);
}

bool kx_cdb_file::putInt64(const char* key, std::uint64_t value) {
  return putInt64(key, lengthOf(key), value);
}

bool kx_cdb_file::putInt64(const char* key, std::uint32_t keyLength, std::uint64_t value) {
  unsigned char bytes[8];
  const unsigned length = minimalBytes(value, bytes);
  if (keyLength == 0 || !m_creating) return false;
  return put(key, reinterpret_cast<const char*>(bytes), keyLength, length);
}

int kx_cdb_file::exists(const char* key) { return exists(key, lengthOf(key)); }

int kx_cdb_file::exists(const char* key, std::uint32_t keyLength) {
  if (!m_creating) return 0;
  return korvex::cdb::cdb_writer_has_key(*m_writer, key, keyLength);
}

void kx_cdb_file::sourceStamp(std::string& date, std::string& size) const {
  const kx_filesystem::Status source = kx_filesystem::status(m_sourcePath);
  if (!source.exists) {
    date = kUnknown;
    size = kUnknown;
    return;
  }
  date = asctimeUtc(source.modified);
  size = std::to_string(source.size);
}

bool kx_cdb_file::finishCreate() {
  std::string date;
  std::string size;
  sourceStamp(date, size);
  bool complete = true;
  if (m_creating) {
    const std::pair<const char*, const std::string*> meta[] = {{kKeySourceDate, &date},
                                                               {kKeyExactDate, nullptr},
                                                               {kKeySourceSize, &size},
                                                               {kKeyVersion, &m_versionText}};
    for (const auto& [key, text] : meta) {
      const char* value = text ? text->c_str() : "1";
      const std::uint32_t length = lengthOf(value);
      addCounted(key, kMetaKeyLength, value, length, kMetaKeyLength + kRecordOverhead + length);
    }
    const int finished = korvex::cdb::cdb_writer_finish(*m_writer);
    if (finished != 0) reportWriteFailure(finished, errno);
    m_writer.reset();
    // A file that lost records must not pass as complete on the next open.
    // It goes while still locked, so that it is never another task's new
    // file.
    if (m_writeFailureReported) {
      removeBuildFile();
      complete = false;
    } else {
      complete = moveIntoPlace();
    }
  }
  if (complete && m_creating && !m_overflowReported && count() == 0 &&
      (m_sourcePath.empty() || size != kUnknown))
    return readWhatWasWritten();
  if (m_fd >= 0) {
    unlockFile();
    if (korvex::platform::closeDescriptor(m_fd) != 0)
      addMessage(kMsgCloseFailed, m_indexPath.c_str());
    m_fd = -1;
  }
  m_creating = false;
  if (!complete) return false;
  openOrCreate(false);
  return true;
}

bool kx_cdb_file::readWhatWasWritten() {
  // The stamps an opening would check are the ones just stored, so the file
  // is read on through the descriptor that wrote it.
  m_creating = false;
  unlockFile();
  // As an opening that met a problem, the file is then not read.
  if (count() != 0) {
    closeDescriptor();
    return true;
  }
  korvex::cdb::cdb_reader_read_through(*m_reader, m_readThrough);
  const int opened = korvex::cdb::cdb_reader_open(*m_reader, m_fd);
  if (opened < 0) {
    addMessage(kMsgInitFailed, m_indexPath.c_str(), opened);
    closeDescriptor();
    return true;
  }
  m_readerOpen = true;
  return true;
}

std::string kx_cdb_file::getString(const char* key, int n) {
  kx_parsermutexGuard guard(readMutex());
  if (m_fd < 0 || !m_readerOpen || n < 0) return std::string();
  korvex::cdb::cdb_match match;
  if (korvex::cdb::cdb_match_begin(match, *m_reader, key, lengthOf(key)) != 1) return std::string();
  for (int i = 0;; ++i) {
    if (korvex::cdb::cdb_match_next(match) != 1) return std::string();
    if (i < n) continue;
    std::string value(m_reader->dataLength(), '\0');
    if (korvex::cdb::cdb_reader_copy(*m_reader, value.data(), value.size(),
                                     m_reader->dataPosition()) != 0)
      return std::string();
    return value;
  }
}

std::uint64_t kx_cdb_file::getLittleEndian(const char* key, std::uint32_t keyLength,
                                           unsigned width, const char* tooLongText) {
  kx_parsermutexGuard guard(readMutex());
  if (m_fd < 0 || !m_readerOpen) return 0;
  if (korvex::cdb::cdb_lookup(*m_reader, key, keyLength) != 1) return 0;
  std::uint64_t length = m_reader->dataLength();
  if (length > width) {
    addMessage(kMsgCorruptValue, m_indexPath.c_str(), tooLongText);
    length = width;
  }
  unsigned char bytes[8] = {};
  if (korvex::cdb::cdb_reader_copy(*m_reader, bytes, length, m_reader->dataPosition()) != 0)
    return 0;
  return korvex::cdb::cdb_get_le(bytes, width);
}

std::int32_t kx_cdb_file::getInt(const char* key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      getLittleEndian(key, lengthOf(key), 4, "Length of integer > 4 bytes")));
}

std::uint64_t kx_cdb_file::getOffset(const char* key) { return getOffset(key, lengthOf(key)); }

std::uint64_t kx_cdb_file::getOffset(const char* key, std::uint32_t keyLength) {
  return getLittleEndian(key, keyLength, 8, "Length of offset > 8 bytes");
}

void kx_cdb_file::close() {
  if (m_creating) {
    // Abandoned: the unfinished file goes, while still locked.
    m_writer.reset();
    m_creating = false;
    removeBuildFile();
  }
  closeDescriptor();
}

void kx_cdb_file::removeBuildFile() {
  korvex::platform::removeFile(m_buildPath.c_str());
  korvex::platform::forgetUnfinishedFile(m_buildPath);
}

bool kx_cdb_file::moveIntoPlace() {
  if (korvex::platform::renameFile(m_buildPath.c_str(), m_indexPath.c_str()) != 0) {
    addMessage(kMsgCreateFailed, withReason(m_indexPath, errno).c_str());
    removeBuildFile();
    return false;
  }
  korvex::platform::forgetUnfinishedFile(m_buildPath);
  return true;
}

void kx_cdb_file::closeDescriptor() {
  if (m_fd < 0) return;
  if (m_readerOpen) {
    korvex::cdb::cdb_reader_close(*m_reader, true);
    m_readerOpen = false;
  }
  korvex::platform::closeDescriptor(m_fd);
  m_fd = -1;
}

bool kx_cdb_file::lockFile(korvex::platform::FileLockMode mode) {
  using korvex::platform::FileLockResult;
  const FileLockResult result =
      korvex::platform::lockFileRegion(m_fd, 0, 1, mode, korvex::platform::FileLockWait::kNoWait);
  if (result == FileLockResult::kLocked) return true;
  if (result == FileLockResult::kFailed) addMessage(kMsgLockFailed, m_indexPath.c_str(), errno);
  return false;
}

bool kx_cdb_file::beingCreatedElsewhere() const {
  const int fd = korvex::platform::openForReading(m_buildPath.c_str());
  if (fd < 0) return false;
  const korvex::platform::FileLockResult probe = korvex::platform::lockFileRegion(
      fd, 0, 1, korvex::platform::FileLockMode::kShared, korvex::platform::FileLockWait::kNoWait);
  korvex::platform::closeDescriptor(fd);
  return probe == korvex::platform::FileLockResult::kBusy;
}

void kx_cdb_file::unlockFile() {
  const int error = korvex::platform::unlockFileRegion(m_fd, 0, 1);
  if (error != 0) addMessage(kMsgUnlockFailed, m_indexPath.c_str(), error);
}

}  // namespace tessolin
