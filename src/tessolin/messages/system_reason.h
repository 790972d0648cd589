// The system's reason for a failed call, as a message names it beside what
// failed: a full disk ("No space left on device"), a file-size limit ("File
// too large"), a descriptor limit, a missing folder. A lab's administrator
// acts on the reason; the bare name of the file that failed tells nothing
// of it.
#pragma once

#include <string>

namespace tessolin {

// The words for an errno value (platform::openFailureReason's); "" for 0
// (no reason known).
std::string systemReason(int error);

// subject, followed by the reason in brackets when there is one:
// "/data/20261216/upload.tmp (No space left on device)".
std::string withSystemReason(const std::string& subject, int error);

}  // namespace tessolin
