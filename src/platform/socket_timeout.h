// Bounds on how long one send or receive on a connected socket may wait
// for the peer, so that a peer that stops answering cannot hold a process
// for ever. The bound lives on the socket itself: it survives an exec that
// hands the descriptor on, and every later call on any descriptor of the
// socket honours it.
//
// Nothing here reports or logs; every call may be made from any thread.
#pragma once

namespace korvex::platform {

// Sets the longest wait of each send and each receive on fd to seconds
// (at least 1). 0 or the errno value.
int setSocketWaitLimit(int fd, int seconds);

// Whether error, from a send or receive on a socket with a wait limit,
// means that the limit passed with nothing moving.
bool isWaitLimitError(int error);

}  // namespace korvex::platform
