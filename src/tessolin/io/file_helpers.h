// The engine's file conventions over the C library's and the system's file
// calls: failures reported as numbered engine messages (job -1 unless said
// otherwise), an exclusive lock on the first four bytes of every file that
// several processes append to (taken around each write, tried ten times one
// second apart), modification times in seconds since 1970-01-01 UTC, access
// for the web server's and the monitor's groups, and line reading in pieces.
// Paths are POSIX paths. The helpers keep no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessolin {

class kx_findfiles;

// fopen; mode may carry the "t" of text mode, which changes nothing here. On
// failure, when report is set, message 12 with the path, the mode and the
// system's text. Null on failure.
std::FILE* openFile(const char* path, const char* mode, bool report);

// Opens a descriptor: for reading, read-only; for writing, read and write,
// created when missing (read and write for the owner only) and emptied. On
// failure message 12 with the path, "reading" or "writing" and the system's
// text: reported when errorText is null, else not reported and the text that
// formatMessage gives for it stored in *errorText. The descriptor or -1.
int openFileDescriptor(const char* path, bool forReading, std::string* errorText = nullptr);
int closeFileDescriptor(int fd);
// Bytes read, 0 at the end of the file, -1 on failure.
std::int64_t readFileDescriptor(int fd, void* buffer, std::size_t size);
// True when all size bytes were written.
bool writeFileDescriptor(int fd, const void* data, std::size_t size);
// origin 1: from the current position, 2: from the end, else from the start.
// The new position or -1.
std::int64_t seekFile(int fd, std::int64_t offset, int origin);

// Reads one line into buffer (at most size - 1 bytes and a NUL) and returns
// its length. *gotLineEnd is 1 when the line end was reached (CR LF, LF CR
// count as one; the file is left after it), 0 for every piece but the last
// of a line longer than the buffer. *atEnd is 1 when nothing was left to
// read. With skipComments, empty lines and whole lines that begin with "#"
// or ";" are passed over.
int readLine(int fd, char* buffer, unsigned size, int* gotLineEnd, bool skipComments, int* atEnd);

// A descriptor read one block at a time at a position of its own: reads
// that fall in the block in hand cost no system call, so the lines of a
// large file visited in ascending order (the titles of the proteins a
// search reports) take one read each, or none when they share a block,
// not three seeks and a read. The descriptor's own position is neither
// used nor moved.
class BlockedFileReader {
 public:
  explicit BlockedFileReader(std::size_t blockSize) : m_blockSize(blockSize) {}

  // Starts reading fd (-1: none) from offset 0 with an empty block.
  void attach(int fd);
  int descriptor() const { return m_fd; }
  std::int64_t tell() const { return m_position; }
  void seek(std::int64_t position) { m_position = position; }
  // Up to size bytes from the position, which moves past them: fewer only
  // at the end of the file. 0 at the end, -1 on failure.
  std::int64_t read(void* buffer, std::size_t size);

 private:
  std::size_t m_blockSize;
  int m_fd = -1;
  std::int64_t m_position = 0;
  std::int64_t m_blockStart = 0;
  std::vector<char> m_block;
  // The block ended before it was full: the file ends there.
  bool m_blockAtEnd = false;
};

// readLine above, from reader's position.
int readLine(BlockedFileReader& reader, char* buffer, unsigned size, int* gotLineEnd,
             bool skipComments, int* atEnd);

// How long a lock held elsewhere is waited for: the wait sleeps until the
// holder lets go, at most until the last of `tries` tries `interval` apart
// would have been made.
struct FileLockRetry {
  int tries = 10;
  std::chrono::milliseconds interval{1000};
};

// Locks length bytes from offset exclusively, for other processes and other
// descriptors alike (a descriptor open for reading only takes a shared lock,
// which excludes writers). 0 on success; -1 when the wait ran out, with message
// 267 (path and the system's text) unless quiet. The file position is kept.
int lockFileRegion(int fd, std::int64_t offset, int length, const char* path, bool quiet,
                   const FileLockRetry& retry = FileLockRetry());
int unlockFileRegion(int fd, std::int64_t offset, int length, const char* path, bool quiet);

// Whether path names an existing file or directory. Names on this system's
// volumes always match their case, so exactCase asks nothing more.
bool fileExists(const char* path, bool exactCase);
// Size in bytes; 0 when the file cannot be read.
std::int64_t getFileSize(const char* path);
// The last write time, or 0 with message 263. With waitSeconds above 0 a
// failure is retried every 2 seconds until that many seconds have passed.
std::int64_t getFileModificationTime(const char* path, int waitSeconds);
// Sets the last access and write times; message 295 on failure.
void setFileModificationTime(const char* path, std::int64_t seconds);
// Gives the groups of the Options keys NTIUserGroup (or, when it does not
// exist, NTMonitorGroup) access to path; only a key korvex.dat gives is
// used (their defaults name Windows groups), and with neither given nothing
// changes (0). directoryFlag and fileFlag are kept for callers (1, 1 for
// directories; 1, 0 for files) and change nothing. 0 on success, else -1
// with message 359 (owner's access) or 143 (the group change), except for
// the error log's own path, which is never reported.
int setFilePermissions(const char* path, int directoryFlag, int fileFlag, bool fileSystemObject,
                       bool skipIfUnchanged);
// Creates the directory and its missing parents; false with message 348 (job
// -11) on failure.
bool makeDirectory(const char* path);
// What the lab reads beside the web server (a day's directory, a finished
// results file and its marker) gets the Options' UnixDirPerm as its mode
// (a file without the execute bits; when the key is not given the mode
// stays) and UnixWebUserGroup as its group (when 0 or above). Nothing is
// made writable by others. Message 359 on failure.
void shareWithInstallationGroup(const char* path, bool directory);

// Names of a directory's entries matching the wildcard pattern of the last
// part of pattern ("../data/*.dat"): 0 and the name, or 1 when there is none
// (more).
int findFirstFile(const std::string& pattern, kx_findfiles& search, std::string& name);
int findNextFile(kx_findfiles& search, std::string& name);
void findClose(kx_findfiles& search);

// path with its first "%NAME%" replaced by the value of the environment
// variable NAME when it is set; otherwise path unchanged.
std::string expandEnvironmentVariable(const std::string& path);

// Standard input is read as bytes already on this system: nothing to switch.
void setStdinBinary();
// The C library's allocator here has no low-fragmentation mode to switch
// on; returns 0 (success) whatever force says.
int enableLowFragmentationHeap(bool force);

}  // namespace tessolin
