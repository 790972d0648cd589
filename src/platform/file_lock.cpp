#include "platform/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace korvex::platform {
namespace {

bool fitsOffT(std::uint64_t value) { return value <= static_cast<std::uint64_t>(LLONG_MAX); }

struct flock describeRange(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // must be 0 for open-file-description locks
  return range;
}

// The signal that ends a timed lock wait: a real-time signal that nothing
// else in the process uses, caught by a handler that does nothing and
// installed without SA_RESTART, so that it interrupts the waiting fcntl.
int lockWaitSignal() {
  static const int number = [] {
    const int signal = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
    return signal;
  }();
  return number;
}

timespec toTimespec(std::chrono::nanoseconds span) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(span.count() / 1000000000);
  value.tv_nsec = static_cast<long>(span.count() % 1000000000);
  return value;
}

// A timer that signals the calling thread once the limit has passed and
// again every few milliseconds after it, in case the first signal came
// just before the wait began. The signal is unblocked for the thread while
// the timer lives.
class ThreadWaitTimer {
 public:
  explicit ThreadWaitTimer(std::chrono::milliseconds limit) {
    const int signal = lockWaitSignal();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, &m_previousMask);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = static_cast<pid_t>(gettid());
    if (timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0) return;
    itimerspec schedule{};
    schedule.it_value = toTimespec(limit);
    schedule.it_interval = toTimespec(std::chrono::milliseconds(5));
    m_armed = timer_settime(m_timer, 0, &schedule, nullptr) == 0;
    if (!m_armed) timer_delete(m_timer);
  }
  ~ThreadWaitTimer() {
    // A signal the timer raised before its deletion is taken on the way
    // back from this call, so none is left for a later call to meet.
    if (m_armed) timer_delete(m_timer);
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
  }
  ThreadWaitTimer(const ThreadWaitTimer&) = delete;
  ThreadWaitTimer& operator=(const ThreadWaitTimer&) = delete;

  bool armed() const { return m_armed; }

 private:
  timer_t m_timer{};
  sigset_t m_previousMask{};
  bool m_armed = false;
};

}  // namespace

FileLockResult lockFileRegionWithin(int fd, std::uint64_t offset, std::uint64_t length,
                                    FileLockMode mode, std::chrono::milliseconds limit) {
  const FileLockResult first = lockFileRegion(fd, offset, length, mode, FileLockWait::kNoWait);
  if (first != FileLockResult::kBusy || limit.count() <= 0) return first;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct flock range =
      describeRange(mode == FileLockMode::kShared ? F_RDLCK : F_WRLCK, offset, length);
  FileLockResult result = FileLockResult::kFailed;
  int error = 0;
  {
    ThreadWaitTimer timer(limit);
    error = errno;
    while (timer.armed()) {
      if (fcntl(fd, F_OFD_SETLKW, &range) == 0) {
        result = FileLockResult::kLocked;
        break;
      }
      error = errno;
      if (error != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result = FileLockResult::kBusy;
        break;
      }
    }
  }
  errno = error;  // the timer's clean-up calls may have changed it
  return result;
}

FileLockResult lockFileRegion(int fd, std::uint64_t offset, std::uint64_t length, FileLockMode mode,
                              FileLockWait wait) {
  if (!fitsOffT(offset) || !fitsOffT(length)) {
    errno = EINVAL;
    return FileLockResult::kFailed;
  }
  struct flock range =
      describeRange(mode == FileLockMode::kShared ? F_RDLCK : F_WRLCK, offset, length);
  const int command = wait == FileLockWait::kWait ? F_OFD_SETLKW : F_OFD_SETLK;
  for (;;) {
    if (fcntl(fd, command, &range) == 0) return FileLockResult::kLocked;
    if (errno == EINTR) continue;
    if (wait == FileLockWait::kNoWait && (errno == EAGAIN || errno == EACCES))
      return FileLockResult::kBusy;
    return FileLockResult::kFailed;
  }
}

int unlockFileRegion(int fd, std::uint64_t offset, std::uint64_t length) {
  if (!fitsOffT(offset) || !fitsOffT(length)) return EINVAL;
  struct flock range = describeRange(F_UNLCK, offset, length);
  while (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace korvex::platform
