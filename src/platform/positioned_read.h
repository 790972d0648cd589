// Reading a file at an explicit offset without moving its file position, so
// that one descriptor may serve reads from anywhere in the file and several
// threads may share it. The compiled sequence databases are read this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::platform {

// Reads up to size bytes at offset. Returns the bytes read, which is fewer
// than size only at the end of the file, or -1 with errno set. Interrupted
// and short reads are resumed.
std::int64_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace korvex::platform
