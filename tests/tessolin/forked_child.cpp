#include "tessolin/forked_child.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/removal_behind.h"
#include "support/test_data.h"

namespace korvex::test {

namespace {

// Failures recorded before the fork belong to the parent.
int g_failuresAtFork = 0;

int failuresSoFar() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  const ::testing::TestResult* result = test->result();
  int failures = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failures;
  }
  return failures;
}

bool aCloserLasts() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end;
       !error && it != end; it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == platform::kCloserThreadName) return true;
  }
  return false;
}

// A closer that an earlier test's removal started may still be ending at
// the fork: under the address sanitizer its last steps take the
// allocator's lock, and a child forked then waits on it for ever at its
// first allocation. The closers last milliseconds; the wait is bounded all
// the same.
void letClosersEnd() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (aCloserLasts() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void exitIfChildFailed() {
  if (failuresSoFar() == g_failuresAtFork) return;
  std::fflush(nullptr);
  std::_Exit(kChildFailedExitCode);
}

ChildOutcome runInChild(const std::filesystem::path& workDirectory,
                        const std::function<void()>& body) {
  // An unnamed file: children run side by side in one directory (a search
  // and the monitor that steers it) must not write over each other's
  // output, and a child that gives up its user's rights still writes it.
  const int output = ::memfd_create("child-stdout", MFD_CLOEXEC);
  if (output < 0) return {};
  std::fflush(nullptr);
  g_failuresAtFork = failuresSoFar();
  letClosersEnd();
  const pid_t child = ::fork();
  if (child == 0) {
    std::filesystem::current_path(workDirectory);
    if (::dup2(output, STDOUT_FILENO) < 0) std::_Exit(120);
    body();
    exitIfChildFailed();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  ChildOutcome outcome;
  int status = 0;
  if (child >= 0 && ::waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    // Opened anew through its descriptor's name: read from its start.
    outcome.output = readFile("/proc/self/fd/" + std::to_string(output));
  }
  ::close(output);
  return outcome;
}

bool runChildrenAtOnce(int count, const std::function<bool(int index)>& body) {
  std::vector<pid_t> children;
  bool allExitedCleanly = true;
  letClosersEnd();
  for (int index = 0; index < count; ++index) {
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(body(index) ? 0 : 1);
    if (child < 0) {
      allExitedCleanly = false;
      continue;
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    const bool exitedCleanly =
        ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    allExitedCleanly = allExitedCleanly && exitedCleanly;
  }
  return allExitedCleanly;
}

}  // namespace korvex::test
