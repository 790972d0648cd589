#include "platform/unique_file.h"

#include <fcntl.h>
#include <stdlib.h>

namespace korvex::platform {

int createUniqueFile(std::string& path) {
  constexpr std::size_t kRandomLetters = 6;
  std::size_t trailing = 0;
  while (trailing < path.size() && path[path.size() - 1 - trailing] == 'X') ++trailing;
  if (trailing < kRandomLetters) path.append(kRandomLetters - trailing, 'X');
  // mkostemp creates with mode 0600 whatever the umask allows.
  return ::mkostemp(path.data(), O_CLOEXEC);
}

}  // namespace korvex::platform
