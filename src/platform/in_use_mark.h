// A mark on a file that says a living process is using it: a shared lock on
// one byte far beyond any data the file will hold. The system drops the mark
// when the process ends however it ends (SIGKILL and crashes included), so
// a file that carries no mark has no living user. Several processes may hold
// the mark on one file at once (a search and the child it hands over to).
#pragma once

#include <string>

namespace korvex::platform {

class InUseMark {
 public:
  InUseMark() = default;
  ~InUseMark();
  InUseMark(const InUseMark&) = delete;
  InUseMark& operator=(const InUseMark&) = delete;

  // Marks the existing file path, dropping any mark held before. Waits only
  // while someone probes the file. False (errno set) when it cannot.
  bool hold(const std::string& path);
  void release();

 private:
  int m_fd = -1;
};

enum class FileUse {
  kInUse,    // a process holds the mark, or the file could not be probed
  kUnused,   // the file exists and nobody holds its mark
  kMissing,  // no such file
};

// Whether anyone marks path now. A file that cannot be opened for writing is
// taken to be in use: only a sure kUnused may lead to removing anything.
FileUse fileUse(const std::string& path);

}  // namespace korvex::platform
