// The system's reason for a failed call, as a message names it beside what
// failed: a full disk ("No space left on device"), a file-size limit ("File
// too large"), a descriptor limit, a missing folder. A lab's administrator
// acts on the reason; the bare name of the file that failed tells nothing
// of it.
#pragma once

#include <string>
#include <string_view>

namespace tessolin {

// The words for an errno value (platform::openFailureReason's); "" for 0
// (no reason known).
std::string systemReason(int error);

// The errno value whose words (systemReason's) text ends with, alone, after
// ": " or in closing brackets (as withSystemReason puts them): how a
// message's arguments name the reason of a failure. 0 when none does.
int systemErrorNamedIn(std::string_view text);

// subject, followed by the reason in brackets when there is one:
// "/data/20261216/upload.tmp (No space left on device)".
std::string withSystemReason(const std::string& subject, int error);

}  // namespace tessolin
