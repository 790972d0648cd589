// Bounds on how long a send or receive on a connected socket may wait for
// the peer, so that a peer that stops answering, or answers a byte at a
// time, cannot hold a process for ever.
//
// Two bounds work together. setSocketWaitLimit puts a per-call limit on the
// socket itself: it survives an exec that hands the descriptor on, and
// bounds any later blocking call on any descriptor of the socket. The
// ...Before calls bound a whole exchange: the caller fixes one deadline for
// a line, a byte run or a block and every call it makes on the way waits
// only for the time that remains, however slowly the bytes come.
//
// Nothing here reports or logs; every call may be made from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvex::platform {

using SocketDeadline = std::chrono::steady_clock::time_point;
// A deadline that never passes.
inline constexpr SocketDeadline kNoSocketDeadline = SocketDeadline::max();

// Sets the longest wait of each send and each receive on fd to seconds
// (at least 1). 0 or the errno value.
int setSocketWaitLimit(int fd, int seconds);

// Whether error, from a send or receive on a socket with a wait limit or
// a deadline, means that the time passed with nothing moving.
bool isWaitLimitError(int error);

// Sends what fits of size bytes once the socket has room, waiting at most
// until deadline. The count sent (at least 1 for a size above 0), or -1 with
// the errno value in error: a wait-limit error when the deadline passed.
std::int64_t sendSomeBefore(int fd, const void* data, std::size_t size, SocketDeadline deadline,
                            int& error);
// Receives (peek: copies, leaving them to be received) up to size bytes
// once some have arrived, waiting at most until deadline. The count, 0 at
// the end of the stream, or -1 as for sendSomeBefore.
std::int64_t receiveSomeBefore(int fd, void* buffer, std::size_t size, bool peek,
                               SocketDeadline deadline, int& error);

}  // namespace korvex::platform
