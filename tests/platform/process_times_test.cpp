#include "platform/process_times.h"

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {

TEST(ProcessTimes, GrowWithWork) {
  const ProcessTimes before = readProcessTimes();
  EXPECT_GE(before.userMilliseconds, 0);
  EXPECT_GE(before.kernelMilliseconds, 0);
  EXPECT_GE(before.elapsedMilliseconds, 0);
  // Spin until the CPU clock moves; it always does.
  volatile unsigned sink = 0;
  ProcessTimes after = readProcessTimes();
  while (after.userMilliseconds + after.kernelMilliseconds ==
         before.userMilliseconds + before.kernelMilliseconds) {
    for (unsigned i = 0; i < 1000000; ++i) sink = sink + i;
    after = readProcessTimes();
  }
  EXPECT_GT(after.userMilliseconds + after.kernelMilliseconds,
            before.userMilliseconds + before.kernelMilliseconds);
  EXPECT_GE(after.elapsedMilliseconds, before.elapsedMilliseconds);
  // CPU time of one thread can't pass the time the process has existed by
  // more than the clocks' granularity.
  EXPECT_LE(after.userMilliseconds, after.elapsedMilliseconds + 100);
}

}  // namespace
}  // namespace korvex::platform
