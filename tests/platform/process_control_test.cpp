#include "platform/process_control.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace korvex::platform {
namespace {

constexpr int kNoSuchProcess = 0x7FFFFFFF;  // above every pid_max

TEST(ProcessControl, Liveness) {
  EXPECT_TRUE(isProcessAlive(currentProcessId()));
  EXPECT_EQ(currentProcessId(), static_cast<int>(::getpid()));
  // init exists; without privilege signalling it is refused, which still
  // counts as running.
  EXPECT_TRUE(isProcessAlive(1));
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
  EXPECT_FALSE(isProcessAlive(kNoSuchProcess));
}

TEST(ProcessControl, EnvironmentValues) {
  ASSERT_EQ(::setenv("KORVEX_CONTROL_TEST", "", 1), 0);
  EXPECT_EQ(environmentValue("KORVEX_CONTROL_TEST"), std::optional<std::string>(""));
  ::unsetenv("KORVEX_CONTROL_TEST");
  EXPECT_FALSE(environmentValue("KORVEX_CONTROL_TEST").has_value());
  EXPECT_FALSE(environmentValue(nullptr).has_value());
}

// In a child, so that the test program keeps its priority: the niceness
// reaches a thread that was already running.
TEST(ProcessControl, NicenessReachesEveryThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    int seen = -100;
    std::thread worker([&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready; });
      seen = currentThreadNiceness();
    });
    const int error = setProcessNiceness(0, 7);
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    changed.notify_one();
    worker.join();
    ::_exit(error == 0 && seen == 7 && currentThreadNiceness() == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessControl, NicenessOfAMissingProcess) {
  EXPECT_EQ(setProcessNiceness(kNoSuchProcess, 0), ESRCH);
  EXPECT_EQ(setProcessNiceness(-5, 0), ESRCH);
}

}  // namespace
}  // namespace korvex::platform
