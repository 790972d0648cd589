#include "platform/group_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvex::platform {
namespace {

bool lookUpGroup(const std::string& name, gid_t& gid) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  group entry{};
  group* found = nullptr;
  while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  gid = found->gr_gid;
  return true;
}

}  // namespace

GroupGrant grantGroupAccess(const std::string& path, const std::string& groupName,
                            bool skipIfUnchanged) {
  GroupGrant grant;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 ||
      chmod(path.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
    grant.result = 1;
    grant.lastError = errno;
  }
  if (stat(path.c_str(), &info) != 0) {
    grant.result = 2;
    grant.lastError = errno;
    return grant;
  }
  gid_t gid = 0;
  if (groupName.empty() || !lookUpGroup(groupName, gid)) {
    grant.result = 3;
    grant.lastError = ENOENT;
    return grant;
  }
  mode_t wanted = (info.st_mode & 07777) | S_IRGRP | S_IWGRP;
  if (S_ISDIR(info.st_mode)) wanted |= S_IXGRP | S_ISGID;
  if (skipIfUnchanged && info.st_gid == gid && (info.st_mode & 07777) == wanted) return grant;
  if (chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || chmod(path.c_str(), wanted) != 0) {
    grant.result = 4;
    grant.lastError = errno;
    return grant;
  }
  grant.lastError = 0;
  return grant;
}

}  // namespace korvex::platform
