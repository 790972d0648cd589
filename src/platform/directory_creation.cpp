/*
 * Makes folders with mkdir and hands each newly made one to adoptFolderOwnershipOfDirectory.
 * makeDirectories tries the full path first and climbs to the parents only on ENOENT, so an
 * existing parent costs no extra calls.
 */
#include "platform/directory_creation.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/tree_entry_owner.h"

namespace korvex::platform {

int makeDirectory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
  adoptFolderOwnershipOfDirectory(path);
  return 0;
}

int makeDirectories(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return ENOENT;
  const int error = makeDirectory(trimmed, 0777);
  if (error != ENOENT) return error;
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos || slash == 0) return error;
  const int parent = makeDirectories(trimmed.substr(0, slash));
  // EEXIST is fine for a parent: another process may have made it since the first try.
  if (parent != 0 && parent != EEXIST) return parent;
  return makeDirectory(trimmed, 0777);
}

}  // namespace korvex::platform
