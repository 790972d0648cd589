// Runs a piece of test code in a forked child process, so that code which
// ends the process, or changes the process-wide error reporter, leaves the
// test program alone. The child works in a directory given to it, with its
// standard output going to an unnamed file; the parent gets the exit code
// and that output.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace korvex::test {

// The exit code of a child in which an expectation failed.
inline constexpr int kChildFailedExitCode = 99;

struct ChildOutcome {
  int exitCode = -1;  // -1 when the child ended by a signal
  std::string output;
};

// The child changes into workDirectory, runs body and, when body returns,
// exits with 0, or with kChildFailedExitCode when an expectation failed in
// it (the failure text is in the output).
ChildOutcome runInChild(const std::filesystem::path& workDirectory,
                        const std::function<void()>& body);

// In a child: ends it with kChildFailedExitCode when an expectation failed,
// for code about to end the child in another way.
void exitIfChildFailed();

// Forks count children at once, child i running body(i) and exiting with 0
// when it returns true, 1 otherwise, so that they contend with each other.
// Waits for them all; true when every child exited with 0. An expectation
// failing in a child is lost: a child reports through its return value or
// the files it writes.
bool runChildrenAtOnce(int count, const std::function<bool(int index)>& body);

}  // namespace korvex::test
