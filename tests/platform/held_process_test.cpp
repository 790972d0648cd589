#include "platform/held_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process_spawn.h"

namespace korvex::platform {
namespace {

// Starts perl with the script, which writes a line once its signal
// handling is set; gives the pid after that line.
int startReady(const std::string& script) {
  ChildSetup setup;
  setup.output = StreamSource::kPipe;
  int pid = -1;
  int fd = -1;
  EXPECT_EQ(spawnProcess({"perl", "-e", "$|=1; " + script}, processEnvironment(), setup, pid, fd), 0);
  char ready = 0;
  EXPECT_EQ(::read(fd, &ready, 1), 1);
  ::close(fd);
  return pid;
}

TEST(HeldProcess, AProgramThatHonoursTheCloseRequestEndsOnIt) {
  const int pid = startReady("print qq(r\\n); sleep 30");
  HeldProcess process;
  ASSERT_EQ(process.hold(pid), 0);
  EXPECT_EQ(process.checkMaySignal(), 0);
  ASSERT_EQ(process.requestClose(), 0);
  EXPECT_TRUE(process.waitForExit(30000));
  int exitCode = 0;
  ASSERT_EQ(waitForExit(pid, exitCode), 0);
  EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST(HeldProcess, OneThatIgnoresItIsTerminated) {
  const int pid = startReady("$SIG{TERM} = q(IGNORE); print qq(r\\n); sleep 30");
  HeldProcess process;
  ASSERT_EQ(process.hold(pid), 0);
  ASSERT_EQ(process.requestClose(), 0);
  EXPECT_FALSE(process.waitForExit(100));
  ASSERT_EQ(process.terminate(), 0);
  EXPECT_TRUE(process.waitForExit(30000));
  int exitCode = 0;
  ASSERT_EQ(waitForExit(pid, exitCode), 0);
  EXPECT_EQ(exitCode, 128 + SIGKILL);
  // The held process stays the one that ended, however its id is reused.
  EXPECT_EQ(process.requestClose(), ESRCH);
}

TEST(HeldProcess, NoneToHold) {
  HeldProcess process;
  EXPECT_EQ(process.hold(0), ESRCH);
  EXPECT_EQ(process.requestClose(), ESRCH);
  EXPECT_EQ(process.hold(0x7FFFFFFF), ESRCH);
}

}  // namespace
}  // namespace korvex::platform
