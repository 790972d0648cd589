// The process actions' work: finding a program in the process table by its
// exact name, closing it (a close request, then termination), and waiting
// in a scheduled action until a process has gone from the performance data
// or the time allowed has passed. The waiting reads its clock, sleeps and
// asks about the process through seams, so that it can be run on a clock of
// a test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace shared_msi_ca {

// The first running process, in process-id order, whose executable name is
// exactly name (letter case counts), and whether the table could be read
// and had any entry at all.
struct ProcessSearch {
  bool tableRead = false;
  bool tableEmpty = false;
  std::optional<int> pid;
};
ProcessSearch FindProcessByName(std::u16string_view name);

// Asks the process to close (SIGTERM) and gives it 5 seconds; then ends it
// (SIGKILL). False when we may not signal it or it has gone before we held
// it.
bool KillProcess(int pid);

struct WaitSeams {
  std::function<std::int64_t()> nowSeconds;
  std::function<void()> sleepHalfSecond;
  std::function<bool(std::u16string_view)> isRunning;
};
// The system's clock, a real sleep and the performance data.
WaitSeams SystemWaitSeams();

// The body of WaitForProcessExit (fatal) and WaitForProcessExitNonFatal,
// reading its three items of CustomActionData.
void WaitForProcessExitImpl(bool fatal, const WaitSeams& seams);

}  // namespace shared_msi_ca
