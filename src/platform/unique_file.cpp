/*
 * Pads a name template to the six trailing X that mkostemp needs, creates the file and hands it to
 * its folder's ownership.
 */
#include "platform/unique_file.h"

#include <fcntl.h>
#include <stdlib.h>

#include "platform/tree_entry_owner.h"

namespace korvex::platform {

int createUniqueFile(std::string& path) {
  constexpr std::size_t kRandomLetters = 6;
  std::size_t trailing = 0;
  while (trailing < path.size() && path[path.size() - 1 - trailing] == 'X') ++trailing;
  if (trailing < kRandomLetters) path.append(kRandomLetters - trailing, 'X');
  // mkostemp creates with mode 0600 whatever the umask allows.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  // Does nothing when fd is -1, so mkostemp's errno still reaches the caller.
  adoptFolderOwnership(fd, path);
  return fd;
}

}  // namespace korvex::platform
