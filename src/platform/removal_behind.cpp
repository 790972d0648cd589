#include "platform/removal_behind.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/regular_file.h"

namespace korvex::platform {

int removeFreeingBehind(const std::string& path) {
  // Only a regular file is held: its freeing is the one worth moving.
  const int held = openRegularFileForReading(path.c_str());
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    if (held >= 0) ::close(held);
    errno = error;
    return -1;
  }
  if (held < 0) return 0;
  try {
    // Detached: it shares nothing with the caller but the descriptor, which
    // is its own from here, and ends with the close. Named before it runs,
    // so that whoever must wait for it to be gone can tell it.
    std::thread closer([held] { ::close(held); });
    ::pthread_setname_np(closer.native_handle(), kCloserThreadName);
    closer.detach();
  } catch (const std::system_error&) {
    ::close(held);
  }
  return 0;
}

int emptyFile(const std::string& path) {
  const int held = openFile(path.c_str(), FileOpenMode::kEmpty);
  if (held < 0) return -1;
  return ::close(held);
}

}  // namespace korvex::platform
