// The engine's answer to a request from outside to end (a web server's
// SIGTERM when the browser has gone, SIGINT, SIGHUP, a write to a closed
// standard output): the search ends as an abort. Its job entries are marked
// aborted with their end time, the task (if any) failed, the search's
// temporary files and unfinished results file removed, and one line goes to
// the log ("Killed process ID"); the program then ends with 128 + the
// signal's number.
#pragma once

namespace korvex {

// Called once by main before any other thread starts.
void endSearchOnTerminationSignals();

}  // namespace korvex
