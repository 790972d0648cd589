/*
 * Answers process questions through getpid, kill, /proc and setpriority. setProcessNiceness lists
 * the threads with threadIds and sets each one through setThreadNiceness, falling back to the
 * process id alone when the list is empty. The list is a snapshot, so threads may end while it is
 * being worked through.
 */
#include "platform/process_control.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvex::platform {
namespace {

// The thread ids of the process, from /proc/<pid>/task; empty when that
// can't be read.
std::vector<int> threadIds(int pid) {
  std::vector<int> ids;
  const std::string directory = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(directory.c_str());
  if (tasks == nullptr) return ids;
  while (const dirent* entry = ::readdir(tasks)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // Takes only names that are wholly a positive number, which drops the "." and ".." entries.
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
  }
  ::closedir(tasks);
  return ids;
}

int setThreadNiceness(int threadId, int niceness) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), niceness) != 0) return errno;
  return 0;
}

}  // namespace

int currentProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> environmentValue(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool isProcessAlive(int pid) {
  if (pid < 1) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means the process exists but may not be signalled; signal 0 itself delivers nothing.
  return errno == EPERM;
}

int setProcessNiceness(int pid, int niceness) {
  const int target = pid == 0 ? currentProcessId() : pid;
  if (target < 1) return ESRCH;
  const std::vector<int> ids = threadIds(target);
  // Without /proc only the process's main thread can be reached.
  if (ids.empty()) return setThreadNiceness(target, niceness);
  int firstError = 0;
  bool anySet = false;
  for (const int id : ids) {
    const int error = setThreadNiceness(id, niceness);
    if (error == 0) anySet = true;
    // A thread that ended meanwhile is no failure.
    if (error != 0 && error != ESRCH && firstError == 0) firstError = error;
  }
  // Every listed thread had ended before it was reached, so the process counts as gone.
  if (firstError == 0 && !anySet) return ESRCH;
  return firstError;
}

int currentThreadNiceness() {
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, 0);
  return niceness;
}

}  // namespace korvex::platform
