#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "platform/native_thread.h"

namespace korvex::platform {
namespace {

constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

// The watcher's stack when the system's default cannot be had (a tight
// address-space limit): room enough for a callback that reports and
// removes files.
constexpr long long kSmallWatcherStack = 512 * 1024;

std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_readEnd{-1};
// The callback, kept for a watcher started again after a fork.
std::function<void(int)>* g_onSignal = nullptr;
std::atomic<bool> g_requested{false};
std::atomic<int> g_watchFailure{0};
std::atomic<bool> g_closedOutputTolerated{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

extern "C" void forwardSignal(int signalNumber) {
  // The failed write returns EPIPE to its caller.
  if (signalNumber == SIGPIPE && g_closedOutputTolerated.load()) return;
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  // A full pipe drops the byte: one request to end is enough.
  [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &number, 1);
  errno = saved;
  // The thread whose write found no reader must not go on as if its output
  // had arrived (and, say, end the program as a success before the watcher
  // has ended it).
  if (signalNumber == SIGPIPE) {
    while (true) ::pause();
  }
}

void watch(int readEnd, const std::function<void(int)>& onSignal) {
  while (true) {
    unsigned char number = 0;
    const ssize_t got = ::read(readEnd, &number, 1);
    if (got == 1) {
      g_requested.store(true);
      onSignal(number);
    } else if (got < 0 && errno != EINTR) {
      return;
    }
  }
}

struct WatchStart {
  int readEnd;
  std::function<void(int)> onSignal;
};

unsigned watchRoutine(void* raw) {
  const std::unique_ptr<WatchStart> start(static_cast<WatchStart*>(raw));
  watch(start->readEnd, start->onSignal);
  return 0;
}

// The watcher on a thread of its own; false, with errno set, when the system
// gives none (a thread or memory limit reached).
bool startWatcher(int readEnd, const std::function<void(int)>& onSignal) {
  int error = ENOMEM;
  for (const long long stack : {0LL, kSmallWatcherStack}) {
    auto* start = new (std::nothrow) WatchStart{readEnd, onSignal};
    if (start == nullptr) break;
    NativeThread thread;
    error = startThread(thread, stack, watchRoutine, start);
    if (error == 0) {
      releaseThread(thread);
      return true;
    }
    delete start;
  }
  errno = error;
  return false;
}

}  // namespace

bool terminationRequested() { return g_requested.load(); }

int terminationWatchFailure() { return g_watchFailure.load(); }

void tolerateClosedOutput(bool tolerate) { g_closedOutputTolerated.store(tolerate); }

void resumeWatchingAfterFork() {
  if (g_onSignal == nullptr || g_readEnd.load() < 0) return;
  // A copy without its watcher ends at a signal as it would have without
  // one: the handlers go back to the signals' default effect.
  if (!startWatcher(g_readEnd.load(), *g_onSignal)) {
    for (const int signalNumber : kWatchedSignals) ::signal(signalNumber, SIG_DFL);
  }
}

bool watchTerminationSignals(std::function<void(int signalNumber)> onSignal) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    g_watchFailure.store(errno);
    return false;
  }
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  // The watcher before the handlers: a handler with nobody to read its
  // byte would swallow the signal.
  if (!startWatcher(ends[0], onSignal)) {
    const int error = errno;
    g_watchFailure.store(error);
    ::close(ends[0]);
    ::close(ends[1]);
    errno = error;
    return false;
  }
  g_writeEnd.store(ends[1]);
  g_readEnd.store(ends[0]);
  g_onSignal = new std::function<void(int)>(std::move(onSignal));
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool installed = true;
  for (const int signalNumber : kWatchedSignals) {
    installed = ::sigaction(signalNumber, &action, nullptr) == 0 && installed;
  }
  return installed;
}

}  // namespace korvex::platform
