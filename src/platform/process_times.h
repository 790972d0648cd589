// The CPU time this process has used so far and how long it has existed, in
// milliseconds. User and kernel times cover every thread of the process,
// ended ones included.
//
// Thread-safety: may be called from any thread at once.
#pragma once

#include <cstdint>

namespace korvex::platform {

struct ProcessTimes {
  std::int64_t userMilliseconds = 0;
  std::int64_t kernelMilliseconds = 0;
  // Since the process was created; since this library was loaded when the
  // system does not tell the creation time.
  std::int64_t elapsedMilliseconds = 0;
};

ProcessTimes readProcessTimes();

}  // namespace korvex::platform
