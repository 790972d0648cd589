// The job number of the running search, for code that reports numbered
// messages without a handle on the process (modification, scoring,
// quantitation and form-check code). The process publishes it once the
// results file has fixed it, before any search thread starts; until then it
// is -1, the reporter's "no job".
//
// Thread-safety: read from any thread; published on the main thread.
#pragma once

namespace korvex {

int currentJobNumber();
void publishJobNumber(int job);

}  // namespace korvex
