// When a process started, to tell a process from a later one that was given
// the same id: the kernel's start time of /proc/<pid>/stat against the boot
// time of /proc/stat.
#pragma once

#include <cstdint>
#include <optional>

namespace korvex::platform {

// Seconds since 1970 at which the process with the id started; none when
// there is no such process (or /proc can't be read).
std::optional<std::int64_t> processStartTime(int pid);

}  // namespace korvex::platform
