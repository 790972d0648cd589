// Questions about processes and their scheduling priority: this process's id,
// a value of its environment, whether a process exists, and the niceness of a
// whole process. Linux keeps niceness per thread, so a process's niceness is
// set on every thread it has at that moment; threads started later inherit
// the niceness of the thread that starts them.
//
// Thread-safety: every call may be made from any thread at once.
#pragma once

#include <optional>
#include <string>

namespace korvex::platform {

int currentProcessId();

// The value of an environment variable; none when it is not set.
std::optional<std::string> environmentValue(const char* name);

// True when a process with the id exists, also when we may not signal it;
// false for ids below 1.
bool isProcessAlive(int pid);

// Sets the niceness (-20 highest .. 19 lowest) of every thread of the process;
// pid 0 means this process. Returns 0 or the errno value of the first
// failure: ESRCH when there is no such process, EACCES or EPERM when the
// system refuses (raising the priority needs privilege).
int setProcessNiceness(int pid, int niceness);

// The niceness of the calling thread.
int currentThreadNiceness();

}  // namespace korvex::platform
