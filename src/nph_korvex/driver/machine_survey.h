// The machine's processors detected (a few hundred small system files read)
// and the cluster record made (its node table reset) on a thread of their
// own from the program's start: neither needs the command line, the
// configuration or the request, which are read meanwhile. A search of a
// few spectra otherwise waited for them.
//
// Thread-safety: start and finish may be called from any thread.
#pragma once

namespace korvex {

// Starts the survey (once per process; a later call does nothing). Without
// a thread to be had, nothing is done ahead: whoever asks first detects.
void startMachineSurvey();

// Waits for the survey started; false when it ran out of memory.
bool finishMachineSurvey();

}  // namespace korvex
