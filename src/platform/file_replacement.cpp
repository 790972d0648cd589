/*
 * Fills a sibling file and renames it over the target, keeping the sibling noted as unfinished
 * until it is renamed or unlinked.
 */
#include "platform/file_replacement.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unfinished_files.h"
#include "platform/unique_file.h"

namespace korvex::platform {

namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A short write is no failure: if 4 of 10 bytes go out, the next round offers the other 6.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool replaceFileWith(const std::string& path, std::string_view bytes) {
  std::string beside = path + ".XXXXXX";
  const int fd = createUniqueFile(beside);
  if (fd < 0) return false;
  noteUnfinishedFile(beside);
  const bool written = writeAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  // close can report a delayed write error, so its failure also bars the rename.
  const bool replaced = written && closed && std::rename(beside.c_str(), path.c_str()) == 0;
  if (!replaced) ::unlink(beside.c_str());
  forgetUnfinishedFile(beside);
  return replaced;
}

}  // namespace korvex::platform
