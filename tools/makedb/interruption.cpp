/*
 * Records termination signals in two atomics, which the rest of the program polls instead of being
 * ended by the signal.
 */
#include "makedb/interruption.h"

#include <csignal>

namespace korvex::makedb {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

extern "C" void onInterruption(int signal) {
  // The number is stored before the flag, so whoever sees the flag set also finds a signal number.
  g_signal.store(signal);
  g_interrupted.store(true);
}

}  // namespace

const std::atomic<bool>& interruptionFlag() {
  // The static's initialiser runs once, however often this is called.
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onInterruption);
    return true;
  }();
  static_cast<void>(installed);
  return g_interrupted;
}

int interruptingSignal() { return g_signal.load(); }

}  // namespace korvex::makedb
