// Lock retry settings shared by the job tests.
#pragma once

#include <chrono>

#include "tessolin/io/file_helpers.h"

namespace tessolin::test {

// Gives up almost at once, for a lock that another holder keeps.
inline const FileLockRetry kQuickRetry{2, std::chrono::milliseconds(1)};
// Processes racing for the lock retry often and briefly.
inline const FileLockRetry kPatientRetry{100000, std::chrono::milliseconds(1)};

}  // namespace tessolin::test
