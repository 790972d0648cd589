/*
 * Looks a bare program name up in PATH, testing one folder after another until a candidate is a
 * regular file with execute permission.
 */
#include "platform/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace korvex::platform {

bool isExecutableFile(const std::string& path) {
  struct stat status {};
  // A folder can also pass the X_OK test, so the regular-file check has to stay.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string findProgramOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  const std::string_view folders(path);
  // Running until start passes the size lets a trailing empty entry count: "/bin:" tries /bin,
  // then ".".
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    std::string folder(folders.substr(start, end - start));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace korvex::platform
