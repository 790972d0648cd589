#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvex::platform {
namespace {

// The exit code of a child that exited; -1 for one a signal ended.
int exitCodeOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The callback runs on the watcher thread with the signal's number, for
// each watched signal, and a write to a pipe nobody reads reaches it too.
TEST(TerminationSignals, EachSignalReachesTheCallback) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signalNumber);
    const pid_t child = fork();
    if (child == 0) {
      watchTerminationSignals([](int number) { _exit(100 + number); });
      if (signalNumber == SIGPIPE) {
        int ends[2];
        if (pipe(ends) != 0) _exit(1);
        close(ends[0]);
        const char byte = 'x';
        [[maybe_unused]] const ssize_t written = write(ends[1], &byte, 1);
      } else {
        raise(signalNumber);
      }
      // The watcher ends the process; a bounded wait in case it does not.
      sleep(10);
      _exit(2);
    }
    EXPECT_EQ(exitCodeOf(child), 100 + signalNumber);
  }
}

// While a closed output is tolerated, a write nobody reads fails with EPIPE
// and the program goes on; once tolerance ends, such a write ends it again.
TEST(TerminationSignals, ToleratedClosedOutputFailsTheWriteOnly) {
  const pid_t child = fork();
  if (child == 0) {
    watchTerminationSignals([](int number) { _exit(100 + number); });
    int ends[2];
    if (pipe(ends) != 0) _exit(1);
    close(ends[0]);
    const char byte = 'x';
    tolerateClosedOutput(true);
    if (write(ends[1], &byte, 1) != -1 || errno != EPIPE) _exit(3);
    tolerateClosedOutput(false);
    [[maybe_unused]] const ssize_t written = write(ends[1], &byte, 1);
    sleep(10);
    _exit(2);
  }
  EXPECT_EQ(exitCodeOf(child), 100 + SIGPIPE);
}

}  // namespace
}  // namespace korvex::platform
