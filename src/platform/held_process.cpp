/*
 * Pins one process with a pidfd that hold opens and the destructor closes; until hold has
 * succeeded, the signalling calls give ESRCH and waitForExit reports the process as ended.
 */
#include "platform/held_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <chrono>

namespace korvex::platform {

HeldProcess::~HeldProcess() {
  if (m_fd >= 0) ::close(m_fd);
}

int HeldProcess::hold(int pid) {
  if (pid <= 0) return ESRCH;
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return errno;
  // The old descriptor goes only once the new one is open, so a failed hold keeps the process held
  // before.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = static_cast<int>(fd);
  m_pid = pid;
  return 0;
}

int HeldProcess::checkMaySignal() const {
  if (m_fd < 0) return ESRCH;
  return ::kill(m_pid, 0) == 0 ? 0 : errno;
}

int HeldProcess::send(int signal) const {
  if (m_fd < 0) return ESRCH;
  return ::syscall(SYS_pidfd_send_signal, m_fd, signal, nullptr, 0) == 0 ? 0 : errno;
}

int HeldProcess::requestClose() const { return send(SIGTERM); }

int HeldProcess::terminate() const { return send(SIGKILL); }

bool HeldProcess::waitForExit(unsigned milliseconds) const {
  if (m_fd < 0) return true;
  // The pidfd becomes readable when the process ends, reaped or not.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Worked out anew on each pass, so a wait broken by a signal (EINTR) does not start over. The
    // floor of 0 matters because poll waits without limit on a negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd item{m_fd, POLLIN, 0};
    const int ready = ::poll(&item, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace korvex::platform
