#include "platform/process_detach.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/termination_signals.h"

namespace korvex::platform {

bool detachFromParent() {
  // Nothing buffered may be written twice, by the original and the copy.
  std::fflush(nullptr);
  const pid_t copy = ::fork();
  if (copy < 0) return false;
  if (copy > 0) ::_exit(0);
  ::setsid();
  const int nothing = openNullDevice(true);
  if (nothing >= 0) {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(nothing, stream);
    if (nothing > STDERR_FILENO) ::close(nothing);
  }
  resumeWatchingAfterFork();
  return true;
}

}  // namespace korvex::platform
