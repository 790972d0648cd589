#include "platform/socket_timeout.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace korvex::platform {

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

}  // namespace korvex::platform
