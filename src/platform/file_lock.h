// Locks on a byte range of an open file, seen by other processes and by other
// descriptors of the same process. A lock belongs to the open file
// description behind the descriptor (not to the process), so two objects in
// one process that each opened the file exclude each other just as two
// processes do; the lock goes when that description is closed.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvex::platform {

enum class FileLockWait { kNoWait, kWait };

// An exclusive lock needs a descriptor open for writing and excludes every
// other lock; shared locks (any descriptor open for reading) exclude only
// exclusive ones. A reader takes a shared lock for a moment to learn whether
// a writer holds the exclusive one.
enum class FileLockMode { kExclusive, kShared };

enum class FileLockResult {
  kLocked,  // the range is now held through this descriptor
  kBusy,    // another descriptor holds an overlapping lock (only without waiting)
  kFailed,  // the system refused the call; errno tells why
};

// Locks [offset, offset + length) of the file behind fd; a lock the
// descriptor already holds on the range changes to the new mode.
// With kWait the call blocks until the lock is free; a signal does not end
// the wait. The file position is not used or changed.
FileLockResult lockFileRegion(int fd, std::uint64_t offset, std::uint64_t length, FileLockMode mode,
                              FileLockWait wait);

// As lockFileRegion with kWait, but the wait ends after limit with kBusy:
// the caller sleeps until the holder lets go (or the limit passes) instead
// of trying again at intervals. A limit of zero or less only tries once.
// The calling thread's wait is cut short by a timer signal of its own,
// which nothing else sees.
FileLockResult lockFileRegionWithin(int fd, std::uint64_t offset, std::uint64_t length,
                                    FileLockMode mode, std::chrono::milliseconds limit);

// Releases the range. Returns 0, or the errno value of the failure.
int unlockFileRegion(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace korvex::platform
