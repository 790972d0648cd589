/*
 * Chooses a directory for temporary files and creates empty files in it, leaving them closed and
 * known to the caller by path alone.
 */
#include "platform/temporary_files.h"

#include <unistd.h>

#include <cerrno>

#include "platform/process_control.h"
#include "platform/unique_file.h"

namespace korvex::platform {

std::string temporaryDirectory(bool systemDirectory) {
  if (systemDirectory) return "/var/tmp";
  const auto configured = environmentValue("TMPDIR");
  if (!configured || configured->empty()) return "/tmp";
  std::string directory = *configured;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

int createTemporaryFile(const std::string& directory, const std::string& prefix, std::string& path) {
  // createUniqueFile gets the path as a template, with the six X as the place for the unique
  // characters.
  path = directory + "/" + prefix + "XXXXXX";
  const int fd = createUniqueFile(path);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace korvex::platform
