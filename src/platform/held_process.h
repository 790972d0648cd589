// A running process held by a pidfd, so that what we signal is the process
// we found even when it ends and its id is given to another one meanwhile.
// The installer closes a program before it replaces its files: it asks the
// program to end (SIGTERM), gives it a while, and only then ends it
// (SIGKILL).
//
// Calls return 0 or the errno value of the failure; they never throw.
#pragma once

namespace korvex::platform {

class HeldProcess {
 public:
  HeldProcess() = default;
  ~HeldProcess();
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  // Takes hold of the process with the id: ESRCH when there is none.
  int hold(int pid);

  // Whether we may signal it at all (kill with signal 0): 0, EPERM or ESRCH.
  int checkMaySignal() const;
  // The close request: SIGTERM.
  int requestClose() const;
  // True when it ends within the time; false when it still runs after it.
  bool waitForExit(unsigned milliseconds) const;
  // SIGKILL.
  int terminate() const;

 private:
  int send(int signal) const;
  int m_pid = 0;
  int m_fd = -1;
};

}  // namespace korvex::platform
