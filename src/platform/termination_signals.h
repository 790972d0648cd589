// Requests from outside to end the program: SIGTERM (what a web server sends
// a CGI program whose client has gone), SIGINT, SIGHUP, and SIGPIPE (a write
// to a standard output nobody reads any more). The handler only writes the
// signal's number into a pipe; a thread of its own reads it there and runs
// the program's callback, where anything may be done, such as releasing the
// job and removing files. The callback must end the process. A thread whose
// write raised SIGPIPE stays in the handler until then, so the callback
// must not wait without bound for a lock that thread may hold (a stream's,
// a logger's).
//
// Programs this process starts get the default dispositions back when they
// run (exec resets caught signals).
#pragma once

#include <functional>

namespace korvex::platform {

// Starts the watcher thread and installs the handlers. Once per process:
// later calls are ignored. False when the pipe, the thread (errno tells
// why: EAGAIN for a thread or memory limit) or a handler could not be set
// up; the signals then keep their default effect.
bool watchTerminationSignals(std::function<void(int signalNumber)> onSignal);

// The errno value of the pipe or thread that watchTerminationSignals could
// not have; 0 when it watches, or was never asked to.
int terminationWatchFailure();

// Whether a request to end has come, from before the callback runs: code
// that would wait for more of a client's input (draining the rest of an
// upload) must not, as nobody is left to send it and the main thread may
// hold the input stream's lock in a read that waits for the same bytes.
bool terminationRequested();

// While set, a write that nobody reads any more (SIGPIPE) fails with EPIPE
// and the program goes on: for a run whose answer has been handed over (a
// batch search's redirect) and whose work does not depend on anyone reading
// the rest of its output. The other requests to end keep their effect.
void tolerateClosedOutput(bool tolerate);

// In the copy a fork made (see process_detach.h), where the watcher thread
// does not exist: starts it again on the same pipe and callback. Nothing
// when no watch was started.
void resumeWatchingAfterFork();

}  // namespace korvex::platform
