/*
 * Both spawnProcess overloads go through spawnWith, which gathers descriptor steps and attributes
 * in a SpawnPlan and hands them to posix_spawnp; the pipe overload only creates and closes the
 * pipe around that call. Errors travel as errno values. Waiting ends in waitForExit, the one place
 * that reaps a child; the timed wait first polls a process descriptor, so it can give up without
 * touching the child. stopProcessGroup combines these waits with signals to the child's group.
 */
#include "platform/process_spawn.h"
#include "platform/regular_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

extern char** environ;

namespace korvex::platform {
namespace {

// Owns a posix_spawn file-actions object and attribute object for one start.
class SpawnPlan {
 public:
  SpawnPlan() {
    // Each result is kept so that the destructor destroys only what was set up.
    m_actionsReady = ::posix_spawn_file_actions_init(&m_actions) == 0;
    m_attributesReady = ::posix_spawnattr_init(&m_attributes) == 0;
  }
  ~SpawnPlan() {
    if (m_actionsReady) ::posix_spawn_file_actions_destroy(&m_actions);
    if (m_attributesReady) ::posix_spawnattr_destroy(&m_attributes);
    // The recorded dup2 steps name these descriptors by number, so they must stay open until
    // posix_spawnp has returned; the plan therefore has to outlive that call.
    if (m_nullDevice >= 0) ::close(m_nullDevice);
    if (m_inputFile >= 0) ::close(m_inputFile);
  }
  // A copy would destroy the same objects and close the same descriptors twice.
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  bool ready() const { return m_actionsReady && m_attributesReady; }
  posix_spawn_file_actions_t* actions() { return &m_actions; }
  posix_spawnattr_t* attributes() { return &m_attributes; }

  // The null device opened once in the parent, so that a failure to open it
  // leaves the stream inherited instead of failing the start.
  int nullDevice() {
    // The flag also remembers a failed open, so several streams meant for the null device cause
    // one attempt.
    if (!m_nullTried) {
      m_nullTried = true;
      m_nullDevice = openNullDevice(true);
    }
    return m_nullDevice;
  }

  // The child's input file, opened in the parent through the door: a path
  // that is no regular file fails the start instead of blocking the child.
  int inputFile(const std::string& path) {
    // Once a file is open, later calls return it without looking at path. That fits a plan that
    // serves one start with one input file, and lets redirect call this twice.
    if (m_inputFile < 0) m_inputFile = openFile(path.c_str(), FileOpenMode::kRead);
    return m_inputFile;
  }

 private:
  posix_spawn_file_actions_t m_actions{};
  posix_spawnattr_t m_attributes{};
  bool m_actionsReady = false;
  bool m_attributesReady = false;
  bool m_nullTried = false;
  int m_nullDevice = -1;
  int m_inputFile = -1;
};

// Only records what the child will do to fill target; no descriptor of the parent is changed. The
// adddup2 calls return their error number directly instead of through errno.
int redirect(SpawnPlan& plan, StreamSource source, int target, const ChildSetup& setup) {
  const std::string& inputFile = setup.inputFile;
  switch (source) {
    case StreamSource::kInherit:
      return 0;
    case StreamSource::kNullDevice: {
      const int fd = plan.nullDevice();
      if (fd < 0) return 0;
      return ::posix_spawn_file_actions_adddup2(plan.actions(), fd, target);
    }
    case StreamSource::kPipe:
      return EINVAL;  // only through the overload that returns the pipe
    case StreamSource::kDescriptor: {
      // Targets other than standard input take outputDescriptor, which is how output and error
      // come to share one.
      const int fd = target == STDIN_FILENO ? setup.inputDescriptor : setup.outputDescriptor;
      if (fd < 0) return EINVAL;
      return ::posix_spawn_file_actions_adddup2(plan.actions(), fd, target);
    }
    case StreamSource::kFile:
      if (target != STDIN_FILENO || inputFile.empty()) return EINVAL;
      if (plan.inputFile(inputFile) < 0) return errno;
      return ::posix_spawn_file_actions_adddup2(plan.actions(), plan.inputFile(inputFile), target);
  }
  return EINVAL;
}

int configureAttributes(posix_spawnattr_t* attributes, const ChildSetup& setup) {
  sigset_t emptyMask;
  sigset_t defaults;
  ::sigemptyset(&emptyMask);
  ::sigemptyset(&defaults);
  // Ignored signals survive exec; a child must not inherit our ignoring of
  // SIGPIPE or SIGCHLD, nor a mask a worker thread set.
  for (int signal = 1; signal < NSIG; ++signal) {
    // The actions of SIGKILL and SIGSTOP can't be changed, so they stay out of the set.
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaddset(&defaults, signal);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.detach) flags |= POSIX_SPAWN_SETSID;
  // A new session already makes the child the leader of a new group, and a session leader may not
  // change its group, so the two flags are not combined.
  if (setup.newProcessGroup && !setup.detach) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 stands for the child's own id, which is why stopProcessGroup can address the group
    // as -pid.
    if (int error = ::posix_spawnattr_setpgroup(attributes, 0); error != 0) return error;
  }
  if (int error = ::posix_spawnattr_setsigmask(attributes, &emptyMask); error != 0) return error;
  if (int error = ::posix_spawnattr_setsigdefault(attributes, &defaults); error != 0) return error;
  // The calls above only store values; these flags make the start apply them.
  return ::posix_spawnattr_setflags(attributes, flags);
}

// The pointers borrow from texts, which must outlive them unchanged. The extra null entry marks
// the end of the list.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

namespace {

// pipeWrite: the writing end of the output pipe, or -1.
int spawnWith(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const ChildSetup& setup, int& pid, int pipeWrite) {
  // Cleared first, so the caller finds -1 after any failure.
  pid = -1;
  if (argv.empty() || argv.front().empty()) return EINVAL;
  SpawnPlan plan;
  if (!plan.ready()) return ENOMEM;
  // The child runs the file actions in the order they are added here: standard streams, passed
  // descriptor, closing of the rest, working directory. Closing earlier would remove the sources
  // of the dup2 steps.
  if (int error = redirect(plan, setup.input, STDIN_FILENO, setup); error != 0) {
    return error;
  }
  if (setup.output == StreamSource::kFile || setup.error == StreamSource::kFile) return EINVAL;
  // A pipe bypasses redirect, which answers kPipe with EINVAL; that is also how the overload
  // without outputFd refuses it.
  if (pipeWrite >= 0) {
    if (int error = ::posix_spawn_file_actions_adddup2(plan.actions(), pipeWrite, STDOUT_FILENO);
        error != 0) {
      return error;
    }
  } else if (int error = redirect(plan, setup.output, STDOUT_FILENO, setup); error != 0) {
    return error;
  }
  if (int error = redirect(plan, setup.error, STDERR_FILENO, setup); error != 0) return error;
  // A descriptor passed on as 3; a dup2 onto itself clears its
  // close-on-exec flag.
  constexpr int kPassedNumber = STDERR_FILENO + 1;
  if (setup.passedDescriptor >= 0) {
    if (int error = ::posix_spawn_file_actions_adddup2(plan.actions(), setup.passedDescriptor,
                                                       kPassedNumber);
        error != 0) {
      return error;
    }
  }
  // Descriptors opened by other threads without close-on-exec (sockets,
  // locked files) must not leak into the program.
  const int firstClosed = setup.passedDescriptor >= 0 ? kPassedNumber + 1 : kPassedNumber;
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(plan.actions(), firstClosed);
      error != 0) {
    return error;
  }
  // The input file was opened in the parent before this, so a relative inputFile refers to our
  // directory and not to workingDirectory.
  if (!setup.workingDirectory.empty()) {
    if (int error = ::posix_spawn_file_actions_addchdir_np(plan.actions(),
                                                           setup.workingDirectory.c_str());
        error != 0) {
      return error;
    }
  }
  if (int error = configureAttributes(plan.attributes(), setup); error != 0) return error;

  std::vector<char*> arguments = pointersTo(argv);
  std::vector<char*> variables = pointersTo(environment);
  pid_t child = -1;
  const char* file = setup.program.empty() ? arguments[0] : setup.program.c_str();
  const int error = ::posix_spawnp(&child, file, plan.actions(), plan.attributes(),
                                   arguments.data(), variables.data());
  if (error != 0) return error;
  pid = static_cast<int>(child);
  return 0;
}

}  // namespace

int spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildSetup& setup, int& pid) {
  return spawnWith(argv, environment, setup, pid, -1);
}

int spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const ChildSetup& setup, int& pid, int& outputFd) {
  outputFd = -1;
  pid = -1;
  if (setup.output != StreamSource::kPipe) return EINVAL;
  int ends[2] = {-1, -1};
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The child's
  // copy on standard output comes from dup2 and lacks the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  // Our writing end is closed whether or not the start worked: while it stayed open, a reader
  // would never reach the end of the output.
  const int error = spawnWith(argv, environment, setup, pid, ends[1]);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    return error;
  }
  outputFd = ends[0];
  return 0;
}

namespace {

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9) gives 137; a child that itself exits with 137 looks the same.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child's descriptor to become readable (the child ended).
// Returns 0, ETIMEDOUT or the errno value.
int pollForExit(int pidFd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew each round, so interruptions don't lengthen the wait. Rounding up turns a
    // remaining 0.3 ms into 1; rounding down would give 0 and report the timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd entry{pidFd, POLLIN, 0};
    // poll takes an int: 3000000000 ms is first waited for as 2147483647, then the loop goes on
    // with the rest.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int waitForExitWithin(int pid, std::optional<unsigned> timeoutMilliseconds, int& exitCode) {
  if (!timeoutMilliseconds) return waitForExit(pid, exitCode);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeoutMilliseconds);
  // The descriptor becomes readable when the process ends but doesn't reap it, so the exit status
  // is still there for waitForExit.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) return errno;
  const int error = pollForExit(pidFd, deadline);
  ::close(pidFd);
  if (error != 0) return error;
  return waitForExit(pid, exitCode);
}

// The pid must lead its own group, since a negative id signals the whole group of that number.
int stopProcessGroup(int pid, unsigned graceMilliseconds) {
  ::kill(-pid, SIGTERM);
  int exitCode = 0;
  const int error = waitForExitWithin(pid, graceMilliseconds, exitCode);
  // Whatever the child left in its group (a tool's own children, one that
  // ignores SIGTERM) ends here too.
  ::kill(-pid, SIGKILL);
  // Zero means the timed wait has already reaped the child, and a second wait would fail. After a
  // timeout or another error the child is reaped here, once SIGKILL is sent.
  if (error == 0) return 0;
  return waitForExit(pid, exitCode);
}

int waitForExit(int pid, int& exitCode) {
  int status = 0;
  // A wait interrupted by a signal is repeated; other errors return with exitCode unchanged.
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  exitCode = exitCodeOf(status);
  return 0;
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::optional<std::string> systemMessageText(int error) {
  // strerrorname_np returns null for unknown numbers, while strerror_r would produce a text for
  // them as well.
  if (error <= 0 || ::strerrorname_np(error) == nullptr) return std::nullopt;
  std::array<char, 1024> buffer{};
  // This strerror_r returns the text's address, which need not be buffer, so the result is read
  // from the return value.
  std::string text = ::strerror_r(error, buffer.data(), buffer.size());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace korvex::platform
