/*
 * Tightens the process umask in two calls, since umask reveals the old value only by replacing it.
 */
#include "platform/file_creation_mask.h"

#include <sys/stat.h>

namespace korvex::platform {

void withholdNewFilesFromOthers() {
  const mode_t current = ::umask(S_IRWXO | S_IWGRP);
  ::umask(current | S_IRWXO | S_IWGRP);
}

}  // namespace korvex::platform
