/*
 * Collects the numeric names in /proc, sorts them, then reads each process's own files to drop the
 * ended ones and describe the rest. Processes can end while this runs: one whose stat can't be
 * read is skipped, and one that goes after that check is still listed, with pathError set. Only a
 * failure to open /proc is returned as an error.
 */
#include "platform/process_table.h"
#include "platform/regular_file.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace korvex::platform {
namespace {

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A running program whose file was replaced shows as "PATH (deleted)".
std::string withoutDeletedMark(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The strict comparison keeps a path that consists of the mark alone from becoming empty.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string firstArgument(const std::string& procDirectory) {
  RegularFileInput in(procDirectory + "/cmdline", std::ios::binary);
  std::string argument;
  // Arguments in cmdline are separated by NUL. An empty or unreadable file gives an empty name.
  std::getline(in, argument, '\0');
  return argument;
}

ProcessEntry describe(int pid) {
  ProcessEntry entry;
  entry.pid = pid;
  const std::string directory = "/proc/" + std::to_string(pid);
  std::string link(4096, '\0');
  // readlink adds no terminator, so the returned length decides the size of the text.
  const ssize_t length = ::readlink((directory + "/exe").c_str(), link.data(), link.size());
  if (length > 0) {
    link.resize(static_cast<std::size_t>(length));
    entry.executablePath = withoutDeletedMark(link);
    entry.name = std::string(fileNameOf(entry.executablePath));
  } else {
    // A length of 0 sets no errno, hence the fixed ENOENT.
    entry.pathError = length < 0 ? errno : ENOENT;
    entry.name = std::string(fileNameOf(firstArgument(directory)));
  }
  return entry;
}

// A process that has ended but is not yet reaped no longer runs.
bool hasEnded(const std::string& procDirectory) {
  RegularFileInput in(procDirectory + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  // The state follows the last ')' and a blank: in "12 (sh) S 1" the bracket is at 6 and the state
  // at 8. Text too short for that, as from a vanished process, counts as ended.
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

bool isProcessId(const char* name, int& pid) {
  char* end = nullptr;
  const long value = std::strtol(name, &end, 10);
  // The whole name must be a positive number: "42" passes, "self" and "12a" don't.
  if (end == name || *end != '\0' || value <= 0) return false;
  pid = static_cast<int>(value);
  return true;
}

}  // namespace

int listProcesses(std::vector<ProcessEntry>& processes) {
  processes.clear();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return errno;
  std::vector<int> pids;
  while (const dirent* item = ::readdir(proc)) {
    int pid = 0;
    if (isProcessId(item->d_name, pid)) pids.push_back(pid);
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  for (int pid : pids)
    if (!hasEnded("/proc/" + std::to_string(pid))) processes.push_back(describe(pid));
  return 0;
}

}  // namespace korvex::platform
