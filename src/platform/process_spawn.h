// Starting outside programs without a shell. A child is started from an
// argument vector (argv[0] is looked up in PATH when it holds no slash) with
// exactly the environment given, so no text of a command line can become more
// than the program and arguments it names. Each standard stream is inherited,
// sent to the null device or, for standard input, read from a file. The child
// gets no other descriptor of ours but the one it is passed, starts with default signal handling and
// an empty signal mask and, when asked, in a session or a process group of
// its own, and in a working directory. The caller waits for the exit status,
// without limit or for a time, and can end a child together with every
// process it started in its group.
//
// Thread-safety: every call may be made from any thread at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvex::platform {

enum class StreamSource {
  kInherit,     // the parent's own stream
  kNullDevice,  // /dev/null
  kFile,        // standard input only: the file ChildSetup::inputFile names
  kPipe,        // standard output only: a pipe whose reading end the caller gets
  kDescriptor,  // standard input: ChildSetup::inputDescriptor; output or
                // error: ChildSetup::outputDescriptor
};

struct ChildSetup {
  StreamSource input = StreamSource::kInherit;
  StreamSource output = StreamSource::kInherit;
  StreamSource error = StreamSource::kInherit;
  // Read by the child as its standard input when input is kFile.
  std::string inputFile;
  // Read by the child as its standard input when input is kDescriptor; the
  // caller keeps and closes it.
  int inputDescriptor = -1;
  // Written by the child as its standard output and error where these are
  // kDescriptor (both may share it); the caller keeps and closes it.
  int outputDescriptor = -1;
  // A new session: the child leaves our terminal and process group.
  bool detach = false;
  // A process group of its own, led by the child, so that the child and
  // everything it starts can be ended together (stopProcessGroup).
  bool newProcessGroup = false;
  // When not empty, the child's working directory; a missing one fails the
  // start (ENOENT).
  std::string workingDirectory;
  // When not empty, the file started in place of argv[0], which the child
  // still receives as its name.
  std::string program;
  // When 0 or more, a descriptor of ours that the child gets as descriptor
  // 3, the first after the standard streams (as socket activation hands a
  // connection over); it is the only one it gets besides those.
  int passedDescriptor = -1;
};

// Starts the program. Returns 0 and the child's id, or the errno value of the
// failure: a missing or non-executable program, an unreadable input file and
// an empty argument vector (EINVAL) are reported here, never by the child.
// When the null device can't be opened the streams meant for it are
// inherited instead.
int spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildSetup& setup, int& pid);
// The same, for a setup whose output is kPipe: outputFd receives the reading
// end (close-on-exec), which the caller reads until its end and closes.
int spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildSetup& setup, int& pid, int& outputFd);

// Waits without time limit until the child ends and reaps it. The exit code is
// the child's exit status, or 128 plus the signal number when a signal ended
// it. Returns 0, or the errno value when pid is not a child of ours.
int waitForExit(int pid, int& exitCode);

// Waits up to timeoutMilliseconds (none: without limit) for the child to end
// and reaps it, as waitForExit. Returns 0, ETIMEDOUT when the time passed
// with the child still running (it is left running), or the errno value.
int waitForExitWithin(int pid, std::optional<unsigned> timeoutMilliseconds, int& exitCode);

// Ends a child started with newProcessGroup and everything left in its group:
// SIGTERM to the group, up to graceMilliseconds for the child to end, then
// SIGKILL to the group, and the child reaped. Returns 0 or the errno value of
// reaping the child.
int stopProcessGroup(int pid, unsigned graceMilliseconds);

// The process's environment as name=value entries, in its order.
std::vector<std::string> processEnvironment();

// The system's text for an errno value; none when the system knows no such
// error.
std::optional<std::string> systemMessageText(int error);

}  // namespace korvex::platform
