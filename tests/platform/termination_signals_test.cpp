#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace korvex::platform {
namespace {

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
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 100 + signalNumber);
  }
}

}  // namespace
}  // namespace korvex::platform
