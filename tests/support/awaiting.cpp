/*
 * Bounded waits: waitUntilEnded sleeps in poll on each process's pidfd in turn under one shared
 * deadline, and lookUntil calls a condition again and again.
 */
#include "support/awaiting.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace korvex::test {

namespace {

constexpr auto kLookPause = std::chrono::milliseconds(20);

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, because poll takes a negative timeout as no limit at all.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool waitUntilEnded(const std::vector<pid_t>& processes, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const pid_t process : processes) {
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (ended < 0) continue;  // gone already
    pollfd ready{ended, POLLIN, 0};
    int count = 0;
    do {
      // A signal may interrupt poll; the time left is worked out anew, so retries do not extend
      // the bound.
      count = poll(&ready, 1, millisecondsUntil(deadline));
    } while (count < 0 && errno == EINTR);
    close(ended);
    if (count <= 0) return false;
  }
  return true;
}

bool lookUntil(const std::function<bool()>& holds, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Looked at before the clock, so even a bound of zero gets one look.
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookPause);
  }
}

}  // namespace korvex::test
