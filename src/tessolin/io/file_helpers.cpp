/*
 * Wraps system file calls so that callers get a plain result while failures can go out as numbered
 * engine messages with the path and the reason. Lines are read by one template, readLineFrom,
 * which works on a bare descriptor or on a BlockedFileReader: it reads a chunk, finds the line end
 * and seeks back to just behind it. The permission functions take groups and modes from the shared
 * options and change nothing when those give none. Where a call leaves its reason in errno, that
 * is copied before the message is built. A directory search keeps its state in the caller's
 * kx_findfiles from the first call to the close.
 */
#include "tessolin/io/file_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_findfiles.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"
#include "platform/file_lock.h"
#include "platform/group_access.h"
#include "platform/positioned_read.h"
#include "platform/regular_file.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/messages/engine_message_format.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kOpenFailed = 12;
constexpr int kAccessRights = 143;
constexpr int kStatFailed = 263;
constexpr int kLockFailed = 267;
constexpr int kSetTimeFailed = 295;
constexpr int kDirectoryFailed = 348;
constexpr int kPermissionsFailed = 359;
constexpr int kDirectoryJob = -11;
constexpr std::chrono::seconds kModificationTimeRetry{2};

// The rows reported with a detail and the system's text must take two texts.
constexpr bool takesDetailAndSystemText(int number) {
  constexpr ReportArgumentKind kTwoTexts[] = {ReportArgumentKind::kText, ReportArgumentKind::kText};
  return message_format::argumentsFit(message_format::kFormats[number], kTwoTexts);
}
// These four numbers are passed to reportOSError with a path and an error. Changing the arguments
// of one of their rows in the format table stops the build here instead of spoiling a message at
// run time.
static_assert(takesDetailAndSystemText(kStatFailed) && takesDetailAndSystemText(kLockFailed) &&
              takesDetailAndSystemText(kSetTimeFailed) &&
              takesDetailAndSystemText(kPermissionsFailed));

// fopen knows no text mode; its "t" is dropped.
std::string streamMode(const char* mode) {
  std::string result;
  // "rt" becomes "r"; a null mode becomes an empty string.
  for (const char* p = mode; p != nullptr && *p != '\0'; ++p) {
    if (*p != 't') result += *p;
  }
  return result;
}

// The reason of a failed open, in the words a user can act on for a path
// refused as no regular file.
std::string openErrorText(int error) {
  return error == ENODEV ? korvex::platform::openFailureReason(error) : osErrorText(error);
}

// A descriptor read at its own file position.
class DescriptorLines {
 public:
  // The descriptor is borrowed, not closed here. Reads and seeks move its real file position,
  // which is how the next readLine call finds its place.
  explicit DescriptorLines(int fd) : m_fd(fd) {}
  std::int64_t tell() const { return seekFile(m_fd, 0, 1); }
  void seek(std::int64_t position) { seekFile(m_fd, position, 0); }
  std::int64_t read(void* buffer, std::size_t size) {
    return readFileDescriptor(m_fd, buffer, size);
  }

 private:
  int m_fd;
};

// The length of the line end that starts at buffer[at] (1 or 2); a CR that
// ends what was read looks at the next byte of the source. position is the
// source's offset of buffer[0].
template <typename Source>
std::size_t lineEndLength(Source& source, const char* buffer, std::size_t at, std::size_t count,
                          std::int64_t position) {
  if (buffer[at] != '\r') return 1;
  if (at + 1 < count) return buffer[at + 1] == '\n' ? 2 : 1;
  // Example: a chunk of 4 bytes "abc\r" read from offset 0 has its CR at 3, so the byte at offset
  // 4 decides between 1 and 2. The position need not be restored, because readLineFrom seeks
  // behind the line end right afterwards.
  char next = 0;
  source.seek(position + static_cast<std::int64_t>(at) + 1);
  return source.read(&next, 1) == 1 && next == '\n' ? 2 : 1;
}

// Reads up to size - 1 bytes at once and gives back what lies behind the line end by seeking.
// Without a line end in the chunk the position stays behind it, so the next call returns the
// following piece of the same line. The source therefore has to be seekable, and its tell must
// match the offset its next read starts from.
template <typename Source>
int readLineFrom(Source& source, char* buffer, unsigned size, int* gotLineEnd, bool skipComments,
                 int* atEnd) {
  int lineEndSeen = 0;
  int nothingLeft = 0;
  int length = 0;
  // A buffer below 2 bytes has no room for a character beside the NUL. It is answered as the end
  // of the file, without reading, so that a caller looping until atEnd stops.
  if (buffer == nullptr || size < 2) {
    if (buffer != nullptr && size == 1) buffer[0] = '\0';
    nothingLeft = 1;
  } else {
    // A comment line longer than the buffer is passed over piece by piece.
    bool inSkippedComment = false;
    for (;;) {
      // Reset on each pass, so that the line end of a skipped comment is not reported for the read
      // that follows it.
      lineEndSeen = 0;
      buffer[0] = '\0';
      const std::int64_t start = source.tell();
      const std::int64_t count = source.read(buffer, size - 1);
      // A failed read ends the loop just as the end of the file does; callers see atEnd set and
      // length 0 in both cases.
      if (count <= 0) {
        nothingLeft = 1;
        length = 0;
        break;
      }
      const auto read = static_cast<std::size_t>(count);
      std::size_t end = 0;
      while (end < read && !charclass::isLineEnd(buffer[end])) ++end;
      // Example: a chunk read from offset 100 that begins "abc\r\nxyz" has end 3 and a line end of
      // 2 bytes, so the position goes to 105 and the next call starts at "xyz".
      if (end < read) {
        lineEndSeen = 1;
        const std::size_t after = end + lineEndLength(source, buffer, end, read, start);
        source.seek(start + static_cast<std::int64_t>(after));
      }
      buffer[end] = '\0';
      length = static_cast<int>(end);
      const bool lineStart = !inSkippedComment;
      inSkippedComment = false;
      // Example with size 5 and "#abcdefg\nx": "#abc" starts a comment and has no line end, so
      // inSkippedComment is set. "defg" is dropped by the second test and keeps it set; the next
      // chunk begins with the line end, which clears it, and "x" is then read as a new line.
      if (skipComments && lineStart && (end == 0 || buffer[0] == '#' || buffer[0] == ';')) {
        inSkippedComment = lineEndSeen == 0;
        continue;
      }
      if (skipComments && !lineStart) {
        inSkippedComment = lineEndSeen == 0;
        continue;
      }
      break;
    }
  }
  if (gotLineEnd != nullptr) *gotLineEnd = lineEndSeen;
  if (atEnd != nullptr) *atEnd = nothingLeft;
  if (nothingLeft && buffer != nullptr && size > 0) buffer[0] = '\0';
  return nothingLeft ? 0 : length;
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode, bool report) {
  const std::string streamModeText = streamMode(mode);
  std::FILE* file = korvex::platform::openFileStream(path, streamModeText.c_str());
  if (file == nullptr && report) {
    // Copied first, since building the message below may change errno.
    const int error = errno;
    errorReporter().report(kOpenFailed, -1, __LINE__, __FILE__, path, mode, openErrorText(error));
  }
  return file;
}

int openFileDescriptor(const char* path, bool forReading, std::string* errorText) {
  const int fd = forReading ? korvex::platform::openRegularFileForReading(path)
                            : korvex::platform::openForRewriting(path);
  if (fd >= 0) return fd;
  const int error = errno;
  const char* access = forReading ? "reading" : "writing";
  if (errorText == nullptr) {
    errorReporter().report(kOpenFailed, -1, __LINE__, __FILE__, path, access,
                           openErrorText(error));
  } else {
    *errorText = errorReporter().formatMessage(kOpenFailed, -1, __LINE__, __FILE__, path, access,
                                               openErrorText(error));
  }
  return -1;
}

int closeFileDescriptor(int fd) { return korvex::platform::closeDescriptor(fd); }

// Repeats the read only when a signal interrupted it. A count below size is passed on as it is, so
// a caller that needs an exact amount has to loop.
std::int64_t readFileDescriptor(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const std::int64_t count = korvex::platform::readSome(fd, buffer, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

// Carries on after partial writes: if 6 of 10 bytes go out, the next call writes the remaining 4
// from bytes + 6. A size of 0 succeeds without a call. After false, part of the data may already
// be in the file.
bool writeFileDescriptor(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::int64_t written = korvex::platform::writeSome(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too; otherwise the loop could repeat without
    // progress.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t seekFile(int fd, std::int64_t offset, int origin) {
  using korvex::platform::SeekOrigin;
  const SeekOrigin from = origin == 1   ? SeekOrigin::kCurrent
                          : origin == 2 ? SeekOrigin::kEnd
                                        : SeekOrigin::kBegin;
  return korvex::platform::seekFrom(fd, offset, from);
}

int readLine(int fd, char* buffer, unsigned size, int* gotLineEnd, bool skipComments, int* atEnd) {
  DescriptorLines source(fd);
  return readLineFrom(source, buffer, size, gotLineEnd, skipComments, atEnd);
}

void BlockedFileReader::attach(int fd) {
  m_fd = fd;
  m_position = 0;
  m_blockStart = 0;
  m_block.clear();
  // Must be cleared with the block: an empty block at offset 0 still marked as the end would
  // answer the first read of the new file with 0 bytes.
  m_blockAtEnd = false;
}

// Serves the read from the block when it can, otherwise loads a new block at m_position. The
// position moves only by the bytes copied, so a failed read leaves it where it was.
std::int64_t BlockedFileReader::read(void* buffer, std::size_t size) {
  // seek stores any position unchecked; a negative one is refused here.
  if (m_fd < 0 || m_position < 0) return -1;
  const std::int64_t blockEnd = m_blockStart + static_cast<std::int64_t>(m_block.size());
  const std::int64_t wanted = m_position + static_cast<std::int64_t>(size);
  // Example: with 4096 bytes held from offset 0, a read of 100 at 4000 would end at 4100, so a new
  // block is loaded from 4000. If the block is marked as the file's end, the 96 bytes left are
  // returned instead, and a read at 4096 returns 0. Bytes appended to the file later are thus not
  // seen while the position stays within that block.
  const bool inBlock = m_position >= m_blockStart && m_position <= blockEnd &&
                       (wanted <= blockEnd || m_blockAtEnd);
  if (!inBlock) {
    // The block starts where the read does, so that a read never takes
    // more than one.
    m_block.resize(std::max(m_blockSize, size));
    // The buffer grows when one request is larger than the block size, so a single load can
    // satisfy it.
    const std::int64_t got = korvex::platform::readAt(m_fd, m_block.data(), m_block.size(),
                                                      static_cast<std::uint64_t>(m_position));
    if (got < 0) {
      m_block.clear();
      return -1;
    }
    m_blockStart = m_position;
    // Compared before the block shrinks to what was read: less than asked for is taken as the end
    // of the file.
    m_blockAtEnd = static_cast<std::size_t>(got) < m_block.size();
    m_block.resize(static_cast<std::size_t>(got));
  }
  const std::size_t from = static_cast<std::size_t>(m_position - m_blockStart);
  const std::size_t count = std::min(size, m_block.size() - from);
  std::memcpy(buffer, m_block.data() + from, count);
  m_position += static_cast<std::int64_t>(count);
  return static_cast<std::int64_t>(count);
}

int readLine(BlockedFileReader& reader, char* buffer, unsigned size, int* gotLineEnd,
             bool skipComments, int* atEnd) {
  return readLineFrom(reader, buffer, size, gotLineEnd, skipComments, atEnd);
}

int lockFileRegion(int fd, std::int64_t offset, int length, const char* path, bool quiet,
                   const FileLockRetry& retry) {
  using korvex::platform::FileLockMode;
  using korvex::platform::FileLockResult;
  const auto start = static_cast<std::uint64_t>(offset < 0 ? 0 : offset);
  const auto count = static_cast<std::uint64_t>(length < 0 ? 0 : length);
  // The wait ends when the holder lets go, at the latest when the last of
  // the tries would have been made.
  const auto limit = retry.interval * std::max(retry.tries - 1, 0);
  FileLockMode mode = FileLockMode::kExclusive;
  FileLockResult result = korvex::platform::lockFileRegionWithin(fd, start, count, mode, limit);
  // Only EBADF leads to the shared lock; a region that stayed busy is not tried again in the
  // weaker mode.
  if (result == FileLockResult::kFailed && errno == EBADF) {
    // Open for reading only: a shared lock still keeps the writers out.
    mode = FileLockMode::kShared;
    result = korvex::platform::lockFileRegionWithin(fd, start, count, mode, limit);
  }
  if (result == FileLockResult::kLocked) return 0;
  // A wait that ran out is no failed system call and so sets no errno of its own meaning; EAGAIN
  // supplies the text for the message.
  const int error = result == FileLockResult::kBusy ? EAGAIN : errno;
  if (!quiet) errorReporter().reportOSError(kLockFailed, __LINE__, __FILE__, path, error);
  return -1;
}

// Negative values become 0 exactly as in lockFileRegion, so the same arguments name the same
// range. The platform call returns its error directly, so errno is not consulted.
int unlockFileRegion(int fd, std::int64_t offset, int length, const char* path, bool quiet) {
  const int error =
      korvex::platform::unlockFileRegion(fd, static_cast<std::uint64_t>(offset < 0 ? 0 : offset),
                                         static_cast<std::uint64_t>(length < 0 ? 0 : length));
  if (error == 0) return 0;
  if (!quiet) errorReporter().reportOSError(kLockFailed, __LINE__, __FILE__, path, error);
  return -1;
}

bool fileExists(const char* path, bool /*exactCase*/) {
  if (path == nullptr || *path == '\0') return false;
  // The overload with an error code does not throw for a path that cannot be examined; the answer
  // is then false.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::int64_t getFileSize(const char* path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // An empty file gives 0 as well, so callers cannot tell it from a failure by this value.
  return error ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t getFileModificationTime(const char* path, int waitSeconds) {
  // A steady clock keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    std::int64_t seconds = 0;
    if (korvex::platform::modificationTime(path, seconds)) return seconds;
    const int error = errno;
    // The deadline is tested before each sleep, not during it, so the wait can run over: with
    // waitSeconds 3, tries fall at about 0, 2 and 4 seconds, and the last one reports.
    if (waitSeconds <= 0 || std::chrono::steady_clock::now() >= deadline) {
      errorReporter().reportOSError(kStatFailed, __LINE__, __FILE__, path, error);
      return 0;
    }
    std::this_thread::sleep_for(kModificationTimeRetry);
  }
}

void setFileModificationTime(const char* path, std::int64_t seconds) {
  const int error = korvex::platform::setFileTimes(path, seconds);
  if (error != 0) errorReporter().reportOSError(kSetTimeFailed, __LINE__, __FILE__, path, error);
}

int setFilePermissions(const char* path, int /*directoryFlag*/, int /*fileFlag*/,
                       bool /*fileSystemObject*/, bool skipIfUnchanged) {
  const kx_korvexoptions& options = sharedOptionsSection();
  // A key korvex.dat leaves out holds its built-in default, the name of a
  // Windows group ("Guests", "Administrators") that a POSIX system does
  // not have: only groups the file names are looked up.
  std::string userGroup =
      options.findIndex("NTIUserGroup") >= 0 ? options.getNTIUserGroup() : std::string();
  std::string monitorGroup =
      options.findIndex("NTMonitorGroup") >= 0 ? options.getNTMonitorGroup() : std::string();
  // The swap moves the monitor group into first place and leaves monitorGroup empty, so the same
  // group is not handed to grantAccess twice.
  if (userGroup.empty()) userGroup.swap(monitorGroup);
  // No group named: what the engine makes keeps its owner's permissions,
  // and UnixWebUserGroup's where shareWithInstallationGroup gives them.
  if (userGroup.empty()) return 0;
  // No search is made with holder; it carries the system error out of grantAccess for lastError
  // below.
  kx_findfiles holder;
  std::error_code ignored;
  // A path whose type cannot be read is treated as a file.
  const bool isFile = !std::filesystem::is_directory(path, ignored);
  std::string failure;
  const int result = kx_filesystem::grantAccess(holder, path, isFile, userGroup, monitorGroup,
                                                skipIfUnchanged, &failure);
  if (result == 0) return 0;
  // The reporter must never report about its own log.
  if (options.getErrorLogFile() == path) return -1;
  if (result == 1) {
    errorReporter().reportOSError(kPermissionsFailed, __LINE__, __FILE__, path, holder.lastError());
  } else {
    // The POSIX call that failed and the group it was for: the key to mend
    // is NTIUserGroup (or NTMonitorGroup).
    errorReporter().report(kAccessRights, -1, __LINE__, __FILE__, holder.lastError(),
                           failure.c_str(), path);
  }
  return -1;
}

void shareWithInstallationGroup(const char* path, bool directory) {
  const kx_korvexoptions& options = sharedOptionsSection();
  const int group = options.getUnixWebUserGroup();
  // A group below 0 means none is set; without a mode either, there is nothing to apply.
  if (!options.isUnixDirPermGiven() && group < 0) return;
  unsigned mode = 0;
  if (options.isUnixDirPermGiven()) {
    // A file takes the read and write bits of the directories' mode.
    mode = static_cast<unsigned>(options.getUnixDirPerm()) & (directory ? 07777U : 0666U);
  } else {
    // Without a configured mode the current one is read and set again, so only the group changes.
    // If it cannot be read, the path is left as it is, without a message.
    std::error_code unread;
    mode = static_cast<unsigned>(std::filesystem::status(path, unread).permissions());
    if (unread) return;
  }
  const int error = korvex::platform::setModeAndGroup(path, mode, group);
  if (error != 0) errorReporter().reportOSError(kPermissionsFailed, __LINE__, __FILE__, path, error);
}

bool makeDirectory(const char* path) {
  std::string failedPart;
  const int error = kx_filesystem::createDirectoryTree(path, failedPart);
  if (error == 0) return true;
  errorReporter().report(kDirectoryFailed, kDirectoryJob, __LINE__, __FILE__, path,
                         osErrorText(error));
  return false;
}

int findFirstFile(const std::string& pattern, kx_findfiles& search, std::string& name) {
  const std::size_t slash = pattern.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : pattern.substr(0, slash);
  const std::string wildcard = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (!search.open(directory.empty() ? "/" : directory, wildcard)) return 1;
  return findNextFile(search, name);
}

int findNextFile(kx_findfiles& search, std::string& name) { return search.next(name) ? 0 : 1; }

void findClose(kx_findfiles& search) { search.close(); }

// With SITE set to "lab", "/data/%SITE%/raw" becomes "/data/lab/raw". Only the first two percent
// signs are looked at, and the inserted value is not expanded again. An empty name, as in "%%",
// leaves the path unchanged, while a variable set to an empty text simply removes its %NAME%.
std::string expandEnvironmentVariable(const std::string& path) {
  const std::size_t first = path.find('%');
  if (first == std::string::npos) return path;
  const std::size_t second = path.find('%', first + 1);
  if (second == std::string::npos) return path;
  const std::string name = path.substr(first + 1, second - first - 1);
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  if (value == nullptr) return path;
  return path.substr(0, first) + value + path.substr(second + 1);
}

void setStdinBinary() {}

int enableLowFragmentationHeap(bool /*force*/) { return 0; }

}  // namespace tessolin
