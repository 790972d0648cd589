#include "platform/memory_fault_catch.h"

#include <setjmp.h>
#include <signal.h>

#include <cstddef>
#include <iterator>
#include <mutex>

namespace korvex::platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS};

// Set only while this thread runs guarded work: where a fault goes back to.
thread_local sigjmp_buf* t_escape = nullptr;

std::mutex g_guardMutex;
struct sigaction g_previous[std::size(kFaultSignals)];

const struct sigaction& previousFor(int signal) {
  return g_previous[signal == kFaultSignals[0] ? 0 : 1];
}

void onMemoryFault(int signal, siginfo_t* info, void* context) {
  if (t_escape != nullptr) siglongjmp(*t_escape, 1);
  const struct sigaction& previous = previousFor(signal);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // The earlier action back in place, the faulting instruction runs again
    // and ends the process as it would have without the guard.
    sigaction(signal, &previous, nullptr);
  }
}

void restorePreviousActions() {
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    sigaction(kFaultSignals[i], &g_previous[i], nullptr);
  }
}

}  // namespace

bool runCatchingMemoryFaults(void (*work)(void* context), void* context) {
  std::lock_guard lock(g_guardMutex);
  struct sigaction catching = {};
  catching.sa_sigaction = onMemoryFault;
  // On the thread's alternate stack where it has one (a sanitizer's).
  catching.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&catching.sa_mask);
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    sigaction(kFaultSignals[i], &catching, &g_previous[i]);
  }
  sigjmp_buf escape;
  // The signal mask is saved with the place, so that the fault's signal is
  // no longer blocked once the jump has left its handler.
  if (sigsetjmp(escape, 1) != 0) {
    t_escape = nullptr;
    restorePreviousActions();
    return false;
  }
  t_escape = &escape;
  work(context);
  t_escape = nullptr;
  restorePreviousActions();
  return true;
}

}  // namespace korvex::platform
