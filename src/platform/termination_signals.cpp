#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace korvex::platform {
namespace {

constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_readEnd{-1};
// The callback, kept for a watcher started again after a fork.
std::function<void(int)>* g_onSignal = nullptr;
std::atomic<bool> g_requested{false};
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

void watch(int readEnd, std::function<void(int)> onSignal) {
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

}  // namespace

bool terminationRequested() { return g_requested.load(); }

void tolerateClosedOutput(bool tolerate) { g_closedOutputTolerated.store(tolerate); }

void resumeWatchingAfterFork() {
  if (g_onSignal == nullptr || g_readEnd.load() < 0) return;
  std::thread(watch, g_readEnd.load(), *g_onSignal).detach();
}

bool watchTerminationSignals(std::function<void(int signalNumber)> onSignal) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  g_writeEnd.store(ends[1]);
  g_readEnd.store(ends[0]);
  g_onSignal = new std::function<void(int)>(onSignal);
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  bool installed = true;
  for (const int signalNumber : kWatchedSignals) {
    installed = ::sigaction(signalNumber, &action, nullptr) == 0 && installed;
  }
  std::thread(watch, ends[0], std::move(onSignal)).detach();
  return installed;
}

}  // namespace korvex::platform
