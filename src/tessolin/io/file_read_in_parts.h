// A large read of a regular file made in several parts at once, each on a
// thread of its own (runWorkers). Where page faults and the kernel's copy
// are dear (a kernel running as a guest of another), one 7 MB read and the
// first look at its pages took 22 ms on one thread and 10.5 ms in four
// parts; elsewhere the parts share the copy's memory traffic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessolin {

// Each part holds at least this many bytes: a smaller share is not worth
// a thread's start.
inline constexpr std::size_t kReadInPartsMinimum = 1u << 20;
// More parts than this only contend with one another.
inline constexpr std::size_t kMostReadParts = 4;

// How many parts a read of length bytes is made in: one per whole
// kReadInPartsMinimum of it, at least 1 and at most kMostReadParts.
std::size_t readPartsFor(std::size_t length);

// Reads up to length bytes of the file fd (whose reads are positioned:
// pread) from offset into destination in `parts` parts at once, each
// part's pages backed, filled and then read once on its own thread
// (platform::populatePagesForWriting, touchPagesForReading). Returns how
// many bytes from destination on were read without a gap: a part that
// comes short (the file ends, was cut meanwhile, or a read failed) ends the
// count there, whatever later parts got. The file's own position is not
// moved.
std::size_t readFileInParts(int fd, std::uint64_t offset, char* destination, std::size_t length,
                            std::size_t parts);

}  // namespace tessolin
