// Leaving the process that started this one waiting for nothing: a CGI
// program whose answer is complete (a batch search's redirect) but whose
// work goes on. A web server ends such a program with its request (at its
// timeout, or when it cleans up the request), so the work must go on in a
// process the server does not know.
#pragma once

namespace korvex::platform {

// Forks: the original process ends at once with exit code 0, after writing
// out every C stream; the copy returns true and goes on in a session of its
// own with standard input, output and error on /dev/null, so that the
// server sees the answer end. Only the calling thread goes on in the copy:
// call it while no other thread works (the termination watcher is started
// again, see termination_signals.h). False, in the original, which then
// goes on as before, when no copy could be made.
bool detachFromParent();

}  // namespace korvex::platform
