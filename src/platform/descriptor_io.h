// Descriptor-level file calls for code that manages its own descriptors (the
// constant-database files): open, create exclusively, read, write, seek, size,
// close, rename and remove. Each is one system call with no hidden retries, so the
// caller keeps control of partial transfers and interrupted calls; a failure
// returns -1 (or false) and leaves the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::platform {

// Opens an existing file read-only. Returns the descriptor or -1.
int openForReading(const char* path);

// Opens for reading and writing without emptying, creating the file when it
// is missing (read and write for the owner and group, read for others, less
// the umask). For files rewritten in place under a file lock.
int openForUpdating(const char* path);

// Cuts or extends the file behind the descriptor to length bytes. Returns 0
// or -1.
int truncateDescriptor(int fd, std::uint64_t length);

// Creates a new file for reading and writing, readable and writable by its
// owner only; fails (EEXIST) when the path already exists.
int createExclusive(const char* path);

// As createExclusive, but the permissions are those the process's umask
// leaves of read and write for the owner and the owning group: files that
// processes of other accounts in that group must read and rebuild too
// (indexes and caches shared by the web server's account and the command
// line). Others get no access, whatever the umask.
int createExclusiveShared(const char* path);

int closeDescriptor(int fd);

// Transfers up to size bytes at the file position and advances it. Returns the
// number of bytes transferred (0 at the end of the file for a read) or -1;
// EINTR is reported, not retried.
std::int64_t readSome(int fd, void* buffer, std::size_t size);
std::int64_t writeSome(int fd, const void* data, std::size_t size);

// Moves the file position to an absolute offset; returns it or -1.
std::int64_t seekTo(int fd, std::uint64_t offset);
std::int64_t currentOffset(int fd);

// The size in bytes of the file behind the descriptor.
bool descriptorSize(int fd, std::uint64_t& size);

// True when the descriptor is open and was opened with read access.
bool isOpenForReading(int fd);

// Removes a directory entry. Returns 0 or -1.
int removeFile(const char* path);

// Gives the file from the name to, in one step: a file already named to is
// replaced, and a reader of to meanwhile opens the old file or the new one.
// Both names in one file system. Returns 0 or -1.
int renameFile(const char* from, const char* to);

// True when nobody can read what is written to the descriptor any more: the
// reading end of a pipe, or the peer of a stream socket, has closed. A
// regular file, a terminal or a live reader answers false, at once (it
// never waits), so a long task with nothing to write yet can ask every so
// often whether its output is still wanted.
bool outputReaderHasGone(int fd);

// One descriptor set aside while the program runs, so that its ending has
// one when every other is taken (a descriptor limit reached): to list a
// folder whose files it removes. keepSpareDescriptor takes it, once;
// releaseSpareDescriptor gives it back for the next open to take. Both are
// safe to call from any thread.
void keepSpareDescriptor();
void releaseSpareDescriptor();

}  // namespace korvex::platform
