#include "platform/process_start_time.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace korvex::platform {
namespace {

// This process started before now and not before the machine did; a child
// started later has a start time no earlier than its parent's.
TEST(ProcessStartTime, OrdersProcessesAndKnowsNoneForMissingOnes) {
  const std::optional<std::int64_t> own = processStartTime(getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_LE(*own, static_cast<std::int64_t>(std::time(nullptr)));
  EXPECT_GT(*own, 0);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[1]);
    char byte;
    [[maybe_unused]] const ssize_t got = read(ends[0], &byte, 1);
    _exit(0);
  }
  const std::optional<std::int64_t> childStart = processStartTime(child);
  ASSERT_TRUE(childStart.has_value());
  EXPECT_GE(*childStart, *own);
  close(ends[1]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(processStartTime(child).has_value());
  EXPECT_FALSE(processStartTime(0).has_value());
}

}  // namespace
}  // namespace korvex::platform
