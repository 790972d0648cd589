#include "platform/unfinished_files.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/termination_signals.h"

namespace korvex::platform {
namespace {

constexpr int kSignalExitBase = 128;

// Never destroyed: a signal may end the process while statics go.
struct Noted {
  std::mutex mutex;
  std::vector<std::string> paths;
};

Noted& noted() {
  static auto* files = new Noted;
  return *files;
}

}  // namespace

void noteUnfinishedFile(const std::string& path) {
  Noted& files = noted();
  const std::lock_guard<std::mutex> lock(files.mutex);
  files.paths.push_back(path);
}

void forgetUnfinishedFile(const std::string& path) {
  Noted& files = noted();
  const std::lock_guard<std::mutex> lock(files.mutex);
  const auto found = std::find(files.paths.begin(), files.paths.end(), path);
  if (found != files.paths.end()) files.paths.erase(found);
}

void removeUnfinishedFiles() {
  Noted& files = noted();
  const std::lock_guard<std::mutex> lock(files.mutex);
  for (const std::string& path : files.paths) ::unlink(path.c_str());
  files.paths.clear();
}

bool removeUnfinishedFilesOnTermination() {
  return watchTerminationSignals([](int signalNumber) {
    removeUnfinishedFiles();
    // No flush: the main thread may be inside a stream nobody reads.
    ::_exit(kSignalExitBase + signalNumber);
  });
}

}  // namespace korvex::platform
