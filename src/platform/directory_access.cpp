/*
 * Builds one sentence for a permission message from the directory's stat data and the process's
 * effective user. Numeric ids are turned into names through the user and group databases, with the
 * bare number as fallback. When stat fails, the first half is dropped and the part about the
 * process still comes.
 */
#include "platform/directory_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace korvex::platform {

namespace {

std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An id without an entry is no error: the call returns 0 and leaves found null, so both are
  // tested.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string groupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return "gid " + std::to_string(gid);
}

}  // namespace

std::string describeDirectoryAccess(const std::string& directory) {
  std::string text;
  struct stat status {};
  if (stat(directory.c_str(), &status) == 0) {
    char mode[8];
    // The mask drops the file type bits and keeps set-id and sticky bits: 040755 prints as "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    text = directory + " is owned by " + userName(status.st_uid) + ":" + groupName(status.st_gid) +
           " with mode " + mode + "; ";
  }
  const uid_t self = geteuid();
  return text + "this process runs as " + userName(self) + " (uid " + std::to_string(self) +
         "), which needs write and search (wx) permission there";
}

}  // namespace korvex::platform
