// Gives a named group read and write access to a file or directory by making
// the group its owning group and adding group permissions (and, on a
// directory, search permission and the set-group-id bit, so that what is
// created inside inherits the group). The owner keeps read and write access;
// nothing is ever made writable by others.
#pragma once

#include <string>

namespace korvex::platform {

struct GroupGrant {
  // 0 done (or nothing to change); 1 the owner could not be given read and
  // write access (the grant still went on); 2 the current permissions could
  // not be read; 3 no group of that name exists, nothing changed; 4 the new
  // group or permissions could not be set.
  int result = 0;
  // errno of the last system call made (0 when it succeeded).
  int lastError = 0;
};

// With skipIfUnchanged, a path that already has the group and permissions is
// left untouched.
GroupGrant grantGroupAccess(const std::string& path, const std::string& groupName,
                            bool skipIfUnchanged);

}  // namespace korvex::platform
