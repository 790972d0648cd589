#include "platform/group_access.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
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

bool lookUpUser(const std::string& name, uid_t& uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  uid = found->pw_uid;
  return true;
}

// Owns one libacl list; the calls that add entries may move it, hence address().
class AccessList {
 public:
  explicit AccessList(acl_t list = nullptr) : list_(list) {}
  ~AccessList() {
    if (list_ != nullptr) acl_free(list_);
  }
  AccessList(const AccessList&) = delete;
  AccessList& operator=(const AccessList&) = delete;

  acl_t get() const { return list_; }
  acl_t* address() { return &list_; }

 private:
  acl_t list_;
};

// The entry with the given tag (and, for a named user or group, that id), or
// nullptr when the list has none.
acl_entry_t findEntry(acl_t list, acl_tag_t tag, id_t id = 0) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t entryTag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &entryTag) != 0 || entryTag != tag) continue;
    if (tag != ACL_GROUP && tag != ACL_USER) return entry;
    void* qualifier = acl_get_qualifier(entry);
    if (qualifier == nullptr) continue;
    // uid_t and gid_t are the same width; the qualifier holds one of them.
    const bool same = *static_cast<id_t*>(qualifier) == id;
    acl_free(qualifier);
    if (same) return entry;
  }
  return nullptr;
}

// The named user's or group's entry, made (without permissions) when the
// list has none; nullptr when it cannot be made.
acl_entry_t namedEntry(acl_t* list, acl_tag_t tag, id_t id) {
  acl_entry_t entry = findEntry(*list, tag, id);
  if (entry != nullptr) return entry;
  if (acl_create_entry(list, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
      acl_set_qualifier(entry, &id) != 0) {
    return nullptr;
  }
  return entry;
}

bool changePermissions(acl_entry_t entry, bool add, acl_perm_t a, acl_perm_t b = 0,
                       acl_perm_t c = 0) {
  acl_permset_t permissions = nullptr;
  if (acl_get_permset(entry, &permissions) != 0) return false;
  for (acl_perm_t permission : {a, b, c}) {
    if (permission == 0) continue;
    if ((add ? acl_add_perm(permissions, permission) : acl_delete_perm(permissions, permission)) !=
        0) {
      return false;
    }
  }
  return acl_set_permset(entry, permissions) == 0;
}

// Adds read (and search on a directory) for the group to the list, as an
// entry of its own unless the group already owns the object, widens the
// mask to let the grant through, and takes write away from others. Write is
// never granted: what the engine and the monitor write is theirs alone, and
// a group of many accounts could otherwise change any user's results or the
// job control file.
bool grantInList(acl_t* list, gid_t gid, bool owningGroup, bool directory) {
  const acl_perm_t search = directory ? ACL_EXECUTE : 0;
  acl_entry_t entry =
      owningGroup ? findEntry(*list, ACL_GROUP_OBJ) : namedEntry(list, ACL_GROUP, gid);
  if (entry == nullptr) return false;
  if (!changePermissions(entry, true, ACL_READ, search)) return false;

  acl_entry_t others = findEntry(*list, ACL_OTHER);
  if (others == nullptr || !changePermissions(others, false, ACL_WRITE)) return false;

  // An existing mask is only widened, so that what it held back from other
  // named entries stays held back; a list that gains its first named entry
  // needs one.
  if (acl_entry_t mask = findEntry(*list, ACL_MASK)) {
    return changePermissions(mask, true, ACL_READ, search);
  }
  return owningGroup || acl_calc_mask(list) == 0;
}

bool notSupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// For file systems without access lists: the group becomes the owning group,
// and on a directory the set-group-id bit passes it on to what is created inside.
void grantByOwningGroup(const std::string& path, const struct stat& info, gid_t gid,
                        bool skipIfUnchanged, GroupGrant& grant) {
  grant.throughAccessList = false;
  mode_t wanted = ((info.st_mode & 07777) & ~static_cast<mode_t>(S_IWOTH)) | S_IRGRP;
  if (S_ISDIR(info.st_mode)) wanted |= S_IXGRP | S_ISGID;
  if (skipIfUnchanged && info.st_gid == gid && (info.st_mode & 07777) == wanted) return;
  if (chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    grant.fail(4, "chown");
    return;
  }
  if (chmod(path.c_str(), wanted) != 0) {
    grant.fail(4, "chmod");
    return;
  }
  grant.lastError = 0;
}

}  // namespace

void GroupGrant::fail(int code, const char* call) {
  result = code;
  lastError = errno;
  failedCall = call;
}

GroupGrant grantGroupAccess(const std::string& path, const std::string& groupName,
                            bool skipIfUnchanged) {
  GroupGrant grant;
  struct stat info {};
  // An owner who already has both keeps the path untouched, so that an
  // unchanged grant writes nothing at all.
  if (stat(path.c_str(), &info) != 0) {
    grant.fail(1, "stat");
  } else if ((info.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR) &&
             chmod(path.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
    grant.fail(1, "chmod");
  }
  if (stat(path.c_str(), &info) != 0) {
    grant.fail(2, "stat");
    return grant;
  }
  gid_t gid = 0;
  if (groupName.empty() || !lookUpGroup(groupName, gid)) {
    errno = ENOENT;
    grant.fail(3, "getgrnam_r");
    return grant;
  }
  const bool directory = S_ISDIR(info.st_mode);
  const bool owningGroup = info.st_gid == gid;
  // Others never keep write access to what the search users' group shares.
  const mode_t baseMode = info.st_mode & ~static_cast<mode_t>(S_IWOTH);

  AccessList oldAccess(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (oldAccess.get() == nullptr) {
    if (notSupported(errno)) {
      grantByOwningGroup(path, info, gid, skipIfUnchanged, grant);
      return grant;
    }
    grant.fail(2, "acl_get_file");
  }
  AccessList newAccess(oldAccess.get() != nullptr ? acl_dup(oldAccess.get())
                                                  : acl_from_mode(baseMode));
  if (newAccess.get() == nullptr ||
      !grantInList(newAccess.address(), gid, owningGroup, directory)) {
    if (errno == 0) errno = EINVAL;
    grant.fail(3, "acl_create_entry");
    return grant;
  }

  // A directory's default list hands the grant on to what is created inside;
  // one that has none yet starts from the directory's own permissions.
  AccessList oldDefault(directory ? acl_get_file(path.c_str(), ACL_TYPE_DEFAULT) : nullptr);
  AccessList newDefault;
  if (directory) {
    if (oldDefault.get() == nullptr) {
      if (notSupported(errno)) {
        grantByOwningGroup(path, info, gid, skipIfUnchanged, grant);
        return grant;
      }
      grant.fail(2, "acl_get_file");
    }
    const bool hasDefault = oldDefault.get() != nullptr && acl_entries(oldDefault.get()) > 0;
    *newDefault.address() = hasDefault ? acl_dup(oldDefault.get()) : acl_from_mode(baseMode);
    if (newDefault.get() == nullptr ||
        !grantInList(newDefault.address(), gid, owningGroup, directory)) {
      if (errno == 0) errno = EINVAL;
      grant.fail(3, "acl_create_entry");
      return grant;
    }
  }

  if (skipIfUnchanged && oldAccess.get() != nullptr &&
      acl_cmp(oldAccess.get(), newAccess.get()) == 0 &&
      (!directory ||
       (oldDefault.get() != nullptr && acl_cmp(oldDefault.get(), newDefault.get()) == 0))) {
    grant.throughAccessList = true;
    return grant;
  }

  if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, newAccess.get()) != 0) {
    if (notSupported(errno)) {
      grantByOwningGroup(path, info, gid, skipIfUnchanged, grant);
      return grant;
    }
    grant.fail(4, "acl_set_file");
    return grant;
  }
  grant.throughAccessList = true;
  if (directory && acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, newDefault.get()) != 0) {
    grant.fail(4, "acl_set_file");
    return grant;
  }
  grant.lastError = 0;
  return grant;
}

int setModeAndGroup(const std::string& path, unsigned mode, int groupId) {
  // The group first: changing it may clear the set-group-id bit.
  if (groupId >= 0 &&
      chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(groupId)) != 0) {
    return errno;
  }
  const mode_t bits = static_cast<mode_t>(mode) & 07777 & ~static_cast<mode_t>(S_IWOTH);
  return chmod(path.c_str(), bits) == 0 ? 0 : errno;
}

int copyModeAndGroup(const std::string& model, const std::string& path) {
  struct stat status {};
  if (stat(model.c_str(), &status) != 0) return errno;
  return setModeAndGroup(path, status.st_mode, static_cast<int>(status.st_gid));
}

int giveFolderGroup(const std::string& path, unsigned mode) {
  std::string folder = path;
  const std::size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : folder.substr(0, slash);
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return errno;
  return setModeAndGroup(path, mode, static_cast<int>(status.st_gid));
}

namespace {

// An entry with its trustee looked up.
struct ResolvedEntry {
  acl_tag_t tag;
  id_t id;
  unsigned permissions;
  bool inherit;
};

// Groups first: the installer's trustees are mostly groups.
bool resolveTrustee(const AccessEntry& entry, ResolvedEntry& resolved) {
  resolved.permissions = entry.permissions & 7u;
  resolved.inherit = entry.inherit;
  gid_t gid = 0;
  uid_t uid = 0;
  if (entry.trustee.empty()) return false;
  if (lookUpGroup(entry.trustee, gid)) {
    resolved.tag = ACL_GROUP;
    resolved.id = gid;
    return true;
  }
  if (lookUpUser(entry.trustee, uid)) {
    resolved.tag = ACL_USER;
    resolved.id = uid;
    return true;
  }
  return false;
}

std::string listText(acl_t list) {
  if (list == nullptr) return {};
  char* text = acl_to_text(list, nullptr);
  if (text == nullptr) return {};
  std::string copy(text);
  acl_free(text);
  return copy;
}

// Adds each entry's bits to its trustee's entry and recomputes the mask.
// A file gets execute only when someone may already execute it, so that a
// read-and-execute grant does not make data files runnable.
bool mergeEntries(acl_t* list, const std::vector<ResolvedEntry>& entries, bool onlyInherited,
                  bool executeAllowed) {
  for (const ResolvedEntry& wanted : entries) {
    if (onlyInherited && !wanted.inherit) continue;
    acl_entry_t entry = namedEntry(list, wanted.tag, wanted.id);
    if (entry == nullptr) return false;
    const bool execute = (wanted.permissions & 1u) != 0 && executeAllowed;
    if (!changePermissions(entry, true, (wanted.permissions & 4u) ? ACL_READ : 0,
                           (wanted.permissions & 2u) ? ACL_WRITE : 0, execute ? ACL_EXECUTE : 0)) {
      return false;
    }
  }
  return acl_calc_mask(list) == 0;
}

// The access list and, on a directory, the default list of one path, as
// read and as they would be after the merge.
struct PathLists {
  AccessList oldAccess, newAccess, oldDefault, newDefault;
  bool directory = false;
};

int readAndMerge(const std::string& path, const std::vector<ResolvedEntry>& entries,
                 bool onlyInherited, PathLists& lists, AccessChange::Step& failedStep) {
  failedStep = AccessChange::Reading;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  lists.directory = S_ISDIR(info.st_mode);
  *lists.oldAccess.address() = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (lists.oldAccess.get() == nullptr) return errno;
  if (lists.directory) {
    *lists.oldDefault.address() = acl_get_file(path.c_str(), ACL_TYPE_DEFAULT);
    if (lists.oldDefault.get() == nullptr) return errno;
  }
  failedStep = AccessChange::Merging;
  const bool executeAllowed = lists.directory || (info.st_mode & 0111) != 0;
  *lists.newAccess.address() = acl_dup(lists.oldAccess.get());
  if (lists.newAccess.get() == nullptr ||
      !mergeEntries(lists.newAccess.address(), entries, onlyInherited, executeAllowed)) {
    return errno != 0 ? errno : EINVAL;
  }
  bool anyInherited = false;
  for (const ResolvedEntry& entry : entries) anyInherited = anyInherited || entry.inherit;
  if (lists.directory && anyInherited) {
    // A directory without default entries starts from its own permissions.
    const bool hasDefault = acl_entries(lists.oldDefault.get()) > 0;
    *lists.newDefault.address() =
        hasDefault ? acl_dup(lists.oldDefault.get()) : acl_from_mode(info.st_mode & 0777);
    if (lists.newDefault.get() == nullptr ||
        !mergeEntries(lists.newDefault.address(), entries, true, true)) {
      return errno != 0 ? errno : EINVAL;
    }
  }
  failedStep = AccessChange::Done;
  return 0;
}

bool unchanged(const PathLists& lists) {
  return listText(lists.oldAccess.get()) == listText(lists.newAccess.get()) &&
         (lists.newDefault.get() == nullptr ||
          listText(lists.oldDefault.get()) == listText(lists.newDefault.get()));
}

int writeLists(const std::string& path, const PathLists& lists) {
  if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, lists.newAccess.get()) != 0) return errno;
  if (lists.newDefault.get() != nullptr &&
      acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, lists.newDefault.get()) != 0) {
    return errno;
  }
  return 0;
}

// What already lies below a directory gets the inherited entries, as the
// Windows call propagates them; links are neither followed nor changed
// (setting a list on a link would change its target). Gives the first
// failure's errno and goes on with the rest.
int propagate(const std::string& top, const std::vector<ResolvedEntry>& entries) {
  namespace fs = std::filesystem;
  int firstError = 0;
  std::error_code error;
  fs::recursive_directory_iterator below(top, fs::directory_options::none, error);
  if (error) return error.value();
  for (const fs::recursive_directory_iterator end; below != end; below.increment(error)) {
    if (error) {
      if (firstError == 0) firstError = error.value();
      break;
    }
    if (below->is_symlink(error)) continue;
    PathLists lists;
    AccessChange::Step step = AccessChange::Done;
    int failure = readAndMerge(below->path().string(), entries, true, lists, step);
    if (failure == 0 && !unchanged(lists)) failure = writeLists(below->path().string(), lists);
    if (failure != 0 && firstError == 0) firstError = failure;
  }
  return firstError;
}

}  // namespace

AccessChange grantAccessEntries(const std::string& path, const std::vector<AccessEntry>& entries,
                                bool skipIfUnchanged) {
  AccessChange change;
  std::vector<ResolvedEntry> resolved(entries.size());
  // A path that cannot be read fails before any trustee is looked up.
  PathLists asRead;
  errno = 0;
  change.error = readAndMerge(path, {}, false, asRead, change.failed);
  if (change.error != 0) return change;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!resolveTrustee(entries[i], resolved[i])) {
      change.failed = AccessChange::Merging;
      change.error = 0;  // nobody has that name
      return change;
    }
  }
  PathLists lists;
  change.error = readAndMerge(path, resolved, false, lists, change.failed);
  if (change.error != 0) return change;
  if (skipIfUnchanged && unchanged(lists)) {
    change.unchanged = true;
    return change;
  }
  change.failed = AccessChange::Writing;
  change.error = writeLists(path, lists);
  if (change.error == 0 && lists.directory && lists.newDefault.get() != nullptr)
    change.error = propagate(path, resolved);
  if (change.error == 0) change.failed = AccessChange::Done;
  return change;
}

}  // namespace korvex::platform
