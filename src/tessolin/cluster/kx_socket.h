// The process's use of the socket library. On this platform sockets need no
// library start-up or clean-up, so this only records whether the process has
// begun to use sockets; the fatal-exit path of the error reporter ends that
// use in every case, which here has nothing to release. The cluster code
// marks the start when it opens its first socket.
#pragma once

namespace tessolin {

class kx_socket {
 public:
  // Marks the process as a user of sockets.
  static void startSockets();
  static bool socketsStarted();
  // Ends the process's use of sockets when it had begun; job is the job the
  // end belongs to in any message. Safe to call at any time, from any thread.
  static void shutdownSockets(int job);
};

}  // namespace tessolin
