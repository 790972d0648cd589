// SIGINT, SIGTERM and SIGHUP turned into a flag that a compile polls, so
// that an interrupted korvex-makedb removes its partial files and exits with
// a failure instead of dying with them in place.
#pragma once

#include <atomic>

namespace korvex::makedb {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& interruptionFlag();

// The signal that set the flag; 0 when none has.
int interruptingSignal();

}  // namespace korvex::makedb
