// The processes running on this computer, read from /proc in process-id
// order. Each is named by the file name of its executable (the target of
// /proc/<pid>/exe); where that link can't be read (another user's process,
// a kernel thread) the name comes from its first argument and the path is
// missing, with the errno value of the refused read.
#pragma once

#include <string>
#include <vector>

namespace korvex::platform {

struct ProcessEntry {
  int pid = 0;
  std::string name;            // file name only, such as "apache2"
  std::string executablePath;  // full path; empty when unreadable
  int pathError = 0;           // errno value when executablePath is empty
};

// Returns 0 or the errno value of reading /proc itself.
int listProcesses(std::vector<ProcessEntry>& processes);

}  // namespace korvex::platform
