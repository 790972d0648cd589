#include "platform/file_creation_mask.h"

#include <sys/stat.h>

namespace korvex::platform {

void withholdNewFilesFromOthers() {
  const mode_t current = ::umask(S_IRWXO);
  ::umask(current | S_IRWXO);
}

}  // namespace korvex::platform
