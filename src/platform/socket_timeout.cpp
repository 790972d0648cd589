#include "platform/socket_timeout.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace korvex::platform {
namespace {

// Waits until fd is ready for events or the deadline passes: 1 ready (or
// in a state the next call reports, such as a closed peer), 0 the deadline
// passed, -1 a failure with errno set.
int awaitReady(int fd, short events, SocketDeadline deadline) {
  for (;;) {
    int milliseconds = -1;
    if (deadline != kNoSocketDeadline) {
      const auto remaining = deadline - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
      // Rounded up, so that a wait never ends just short of the deadline.
      const auto whole =
          std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
      milliseconds = static_cast<int>(
          std::min<std::int64_t>(whole, std::numeric_limits<int>::max()));
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

bool wouldBlock(int error) { return isWaitLimitError(error); }

}  // namespace

int setSocketWaitLimit(int fd, int seconds) {
  timeval limit{};
  limit.tv_sec = std::max(seconds, 1);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) return errno;
  }
  return 0;
}

bool isWaitLimitError(int error) {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

namespace {

// Waits for events before the deadline, then makes the call, which must
// never block; again while it finds nothing to do.
template <typename Call>
std::int64_t transferBefore(int fd, short events, SocketDeadline deadline, int& error,
                            Call call) {
  for (;;) {
    const int ready = awaitReady(fd, events, deadline);
    if (ready <= 0) {
      error = ready == 0 ? EAGAIN : errno;
      return -1;
    }
    const ssize_t moved = call();
    if (moved >= 0) {
      error = 0;
      return moved;
    }
    if (errno != EINTR && !wouldBlock(errno)) {
      error = errno;
      return -1;
    }
  }
}

}  // namespace

std::int64_t sendSomeBefore(int fd, const void* data, std::size_t size, SocketDeadline deadline,
                            int& error) {
  // A send larger than the room there is takes what fits, and the caller
  // comes back with the rest and the same deadline.
  return transferBefore(fd, POLLOUT, deadline, error, [&] {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

std::int64_t receiveSomeBefore(int fd, void* buffer, std::size_t size, bool peek,
                               SocketDeadline deadline, int& error) {
  const int flags = MSG_DONTWAIT | (peek ? MSG_PEEK : 0);
  return transferBefore(fd, POLLIN, deadline, error,
                        [&] { return ::recv(fd, buffer, size, flags); });
}

}  // namespace korvex::platform
