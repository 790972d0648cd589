// The descriptor-level file calls that the engine's file helpers need beyond
// plain reading and writing: opening a file for appending or for rewriting,
// seeking from any origin, the descriptor behind a C stream, and a file's
// modification time read and set in seconds since 1970-01-01 UTC. Each is one
// system call with no hidden retries; failures return -1 (or false) with the
// reason in errno, or return the errno value where the comment says so.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvex::platform {

// Opens for appending, creating the file (read and write for everybody the
// process umask allows) when it is missing. Every write lands at the end of
// the file, also when several processes append at once.
int openForAppending(const char* path);

// Opens for reading and writing, creating the file when it is missing and
// emptying it when it exists; a new file is readable and writable by its
// owner only.
int openForRewriting(const char* path);

// Opens path for writing as a file the caller owns alone: never through a
// symbolic link at path (ELOOP) and never anything but a regular file
// (EISDIR, ENODEV); an existing file only with replaceExisting (else EEXIST), then
// emptied and given mode; a new file is made with mode.
int openPrivateFileForWriting(const char* path, bool replaceExisting, unsigned mode);

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// Moves the file position; returns the new absolute position or -1.
std::int64_t seekFrom(int fd, std::int64_t offset, SeekOrigin origin);

// The descriptor of an open C stream, or -1 for a null stream.
int descriptorOfStream(std::FILE* stream);

// Waits until what was written through fd is on the storage device: a full
// disk or a quota that delayed allocation met shows here, not at the write.
// Returns 0 or -1; EINVAL (a pipe or a device that keeps nothing) counts as
// done.
int syncToStorage(int fd);

// Starts bringing what was written through fd so far to the storage device
// and returns at once: a syncToStorage after more writes then waits for
// the rest only. A descriptor that keeps nothing (a pipe) is left alone.
void startWritingToStorage(int fd);

// The time of the last write of path. False when it cannot be read.
bool modificationTime(const char* path, std::int64_t& seconds);

// What tells one version of a file from another without reading it: a
// replacement or a copy over the file that keeps its times still gets a new
// inode or status-change time. Times move in ticks of the file system's
// clock (milliseconds), so two writes within one tick that keep the size
// may leave the identity unchanged: whoever must see every change also
// compares contents.
struct FileIdentity {
  bool exists = false;
  bool directory = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;  // last write, since 1970-01-01 UTC
  std::int64_t changedNanoseconds = 0;   // last status change
  bool operator==(const FileIdentity&) const = default;
};

// The identity of path, following links; exists is false when it can't be
// read (a missing file has that identity).
FileIdentity fileIdentity(const char* path);

// Sets the last access and the last write time of path. Returns 0 or the
// errno value of the failure.
int setFileTimes(const char* path, std::int64_t seconds);

}  // namespace korvex::platform
