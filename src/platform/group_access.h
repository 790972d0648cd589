// The one writer of POSIX access lists. grantAccessEntries merges entries
// for named users or groups, each with its own read, write and execute bits,
// into a path's access list (and, when inherited, into a directory's default
// list and everything already below it), the way the installer grants
// Windows access rights. grantGroupAccess below gives a named group read
// access to a file or directory (and, on a directory, search access), never
// write, through a POSIX access-list entry for the group.
// On a directory the same entry goes into the default list, so that what is
// created inside inherits the grant. Where the file system keeps no access
// lists, the group becomes the owning group instead, with group permissions
// and, on a directory, the set-group-id bit. Either way the owner keeps read
// and write access, write a group already had stays, and nothing is ever
// left writable by others.
#pragma once

#include <string>
#include <vector>

namespace korvex::platform {

struct GroupGrant {
  // 0 done (or nothing to change); 1 the owner could not be given read and
  // write access (the grant still went on); 2 the current permissions or
  // access lists could not be read (a list that could not be read is rebuilt
  // from the mode and the grant goes on); 3 no group of that name exists, or
  // the new access list could not be built, nothing changed; 4 the new
  // access list, group or permissions could not be set.
  int result = 0;
  // errno of the last system call made (0 when it succeeded).
  int lastError = 0;
  // The call that failed ("stat", "getgrnam_r", "acl_set_file", ...), null
  // when none did.
  const char* failedCall = nullptr;

  // Records code as the result and call, with the current errno, as the
  // failure.
  void fail(int code, const char* call);
  // True when the grant is (or already was) an access-list entry; false when
  // the group was made the owning group or nothing was granted.
  bool throughAccessList = false;
};

// One grant: a trustee named as a group or, when no group has that name, as
// a user; permissions as rwx bits (4 read, 2 write, 1 execute).
struct AccessEntry {
  std::string trustee;
  unsigned permissions = 0;
  // On a directory: the default list gets the entry as well, and what lies
  // below already gets it too (no link below the top is followed). Files
  // below get execute only where someone may already execute them.
  bool inherit = false;
};

struct AccessChange {
  enum Step { Done, Reading, Merging, Writing };
  // Where it failed: reading the path's lists (the path is missing, or the
  // file system keeps none), merging (a trustee nobody is called), writing
  // (the lists could not be set on the path or on something below it).
  Step failed = Done;
  int error = 0;           // errno of the failure
  bool unchanged = false;  // skipIfUnchanged found nothing to write
};

// Each entry adds its bits to the trustee's entry (made when missing); the
// mask is recomputed; "other" is never touched. With skipIfUnchanged, lists
// whose texts come out the same are not written, and nothing below is.
AccessChange grantAccessEntries(const std::string& path, const std::vector<AccessEntry>& entries,
                                bool skipIfUnchanged);

// With skipIfUnchanged, a path whose access lists (or owning group and
// permissions) would come out the same is left untouched.
GroupGrant grantGroupAccess(const std::string& path, const std::string& groupName,
                            bool skipIfUnchanged);

// Sets path's permission bits to mode (never with write for others) and,
// with groupId 0 or above, its owning group. Returns 0 or the errno value of
// the first call that failed.
int setModeAndGroup(const std::string& path, unsigned mode, int groupId);

// Gives path the permission bits (never write for others) and owning group
// that model has. Returns 0 or the errno value of the first call that
// failed.
int copyModeAndGroup(const std::string& model, const std::string& path);

// Gives path mode and the owning group of the folder that holds it, as a
// set-group-id folder gives a file made in it. Returns 0 or the errno value
// of the first call that failed.
int giveFolderGroup(const std::string& path, unsigned mode);

}  // namespace korvex::platform
