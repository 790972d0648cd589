// A file's name removed at once, the freeing of what the file held left to
// a short-lived thread of its own.
//
// Removing the last name of a file that nothing holds open makes the
// remover wait while the system frees the file's cached pages and its
// blocks: several milliseconds for the few megabytes of a search's working
// copies, each time on the path of the search's end. Held open across the
// removal, the file loses its name at once and its freeing waits for its
// last handle; that handle is closed on a thread of its own, beside the
// caller's next work. Everyone else sees what a plain removal shows: the
// name is gone when the call returns. Without a thread, or when the file
// cannot be held, the handle is closed (or the file removed) in turn.
//
// For the working files of a running search, not for the clean-up on a
// termination's way out, where no thread should start.
//
// A file whose name must stay a while longer can give back what it holds
// first: emptied, its pages are freed by whoever empties it, and its
// removal later frees nothing.
#pragma once

#include <string>

namespace korvex::platform {

// As std::remove: 0 once the name is removed, else -1 with errno set.
int removeFreeingBehind(const std::string& path);

// The name its short-lived closing threads carry while they last.
inline constexpr const char* kCloserThreadName = "korvex-closer";

// Empties an existing regular file, its name staying: 0 once it is empty,
// else -1 with errno set as the file door sets it (nothing is made where
// nothing lies, and a symbolic link is refused, never followed).
int emptyFile(const std::string& path);

}  // namespace korvex::platform
