// Waiting in tests for what another program does, however busy the machine:
// a test waits for the event itself (a process's end, a state it can look
// at), never for a clock to run out. The one bound below only keeps a
// broken run finite; it is no expectation of speed, and the same generous
// one for every wait.
//
// A moment that passes (a file that comes and goes, a step a program is
// killed at) is MomentWatch's (moment_watch.h): a look may miss it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace korvex::test {

inline constexpr std::chrono::seconds kBrokenRunBound{300};

// Waits until every one of processes has ended, children or not, each
// through its pidfd: true; false when the bound passed first. A process
// already gone counts as ended.
bool waitUntilEnded(const std::vector<pid_t>& processes,
                    std::chrono::seconds bound = kBrokenRunBound);

// Looks until holds() is true: true; false when the bound passed first.
// Only for a state that, once reached, lasts until the test acts on it (a
// server that answers, a program that runs until it is told to end), which
// no look can miss; the looks are spaced by a short pause.
bool lookUntil(const std::function<bool()>& holds, std::chrono::seconds bound = kBrokenRunBound);

}  // namespace korvex::test
