/*
 * Checks how a group, or several named trustees, are given access to files and directories. The
 * plain tests use the process's own group and look at mode bits; the fixture takes a second group,
 * which has to be granted through an entry in the access list, and skips where that cannot be
 * tried. Tests typically prepare a path, make the grant, then read the outcome back with modeOf,
 * entryPermissions or accessListText. AttributeWatch covers what those cannot show, namely whether
 * anything was written at all.
 */
#include "platform/group_access.h"

#include <acl/libacl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/access_list_text.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

std::string ownGroupName() {
  const group* own = getgrgid(getgid());
  // getgrgid points into storage that later calls may reuse, so the name is copied out. A group
  // without a database entry yields an empty name.
  return own ? own->gr_name : "";
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so S_ISGID shows up in
  // comparisons.
  return info.st_mode & 07777;
}

// Read, never write: only the owner writes what the programs make.
TEST(GroupAccess, GivesTheGroupReadAndTakesWriteAwayFromOthers) {
  const std::string groupName = ownGroupName();
  if (groupName.empty()) GTEST_SKIP() << "the process's group has no name";
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  ASSERT_EQ(chmod((dir / "file").c_str(), 0400), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);

  EXPECT_EQ(grantGroupAccess((dir / "file").string(), groupName, false).result, 0);
  // From 0400, the owner regains write, the group gains read and others stay at nothing.
  EXPECT_EQ(modeOf(dir / "file"), 0640u);
  const GroupGrant onDirectory = grantGroupAccess(dir.path().string(), groupName, false);
  EXPECT_EQ(onDirectory.result, 0);
  // An access list hands the grant on through its default entries, so the
  // set-group-id bit is only needed where the group had to become the owner.
  EXPECT_EQ(modeOf(dir.path()),
            static_cast<mode_t>(onDirectory.throughAccessList ? 0750 : S_ISGID | 0750));

  const GroupGrant again = grantGroupAccess((dir / "file").string(), groupName, true);
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.lastError, 0);

  test::writeFile(dir / "open", "x");
  ASSERT_EQ(chmod((dir / "open").c_str(), 0646), 0);
  EXPECT_EQ(grantGroupAccess((dir / "open").string(), groupName, false).result, 0);
  // 0646 lets others write. Only that bit goes: their read stays, giving 0644.
  EXPECT_EQ(modeOf(dir / "open"), 0644u);
}

TEST(GroupAccess, AnUnknownGroupOrAMissingPathIsReported) {
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  // Result 3 stands for a group that cannot be found, 2 for a path that cannot be used, with the
  // reason in lastError.
  EXPECT_EQ(grantGroupAccess((dir / "file").string(), "no-such-group-kx", false).result, 3);
  const GroupGrant missing = grantGroupAccess((dir / "none").string(), ownGroupName(), false);
  EXPECT_EQ(missing.result, 2);
  EXPECT_EQ(missing.lastError, ENOENT);
}

// A group that exists on the machine and does not own the files this process
// creates, so that it can only be granted through an entry of its own.
bool otherGroup(std::string& name, gid_t& gid) {
  for (const char* candidate : {"daemon", "nogroup"}) {
    const group* found = getgrnam(candidate);
    // New files normally take the effective group, so a candidate equal to it would be granted as
    // the owning group and need no entry.
    if (found != nullptr && found->gr_gid != getegid()) {
      name = found->gr_name;
      gid = found->gr_gid;
      return true;
    }
  }
  return false;
}

// Permissions of the entry for the named group (ACL_READ | ACL_WRITE |
// ACL_EXECUTE), or -1 when the list has none; tag ACL_OTHER or ACL_MASK reads
// that entry instead.
int entryPermissions(const std::filesystem::path& path, acl_type_t type, acl_tag_t tag,
                     gid_t gid = 0) {
  acl_t list = acl_get_file(path.c_str(), type);
  if (list == nullptr) return -1;
  // The value -1 also keeps the loop going, so the search ends at the first matching entry.
  int permissions = -1;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; permissions < 0 && acl_get_entry(list, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t entryTag = ACL_UNDEFINED_TAG;
    acl_get_tag_type(entry, &entryTag);
    if (entryTag != tag) continue;
    // An ACL_GROUP entry carries the group's id as its qualifier, and a list can hold several of
    // them. Mask and other entries occur at most once, so their tag is enough.
    if (tag == ACL_GROUP) {
      void* qualifier = acl_get_qualifier(entry);
      const bool same = qualifier != nullptr && *static_cast<gid_t*>(qualifier) == gid;
      acl_free(qualifier);
      if (!same) continue;
    }
    acl_permset_t set = nullptr;
    acl_get_permset(entry, &set);
    // From here an entry without bits gives 0, distinct from -1 for no entry.
    permissions = 0;
    for (acl_perm_t bit : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
      if (acl_get_perm(set, bit) == 1) permissions |= static_cast<int>(bit);
    }
  }
  acl_free(list);
  return permissions;
}

// Counts the changes to a path's permissions, owner and access lists made
// since the last look (the change time cannot show a rewrite of an identical
// list).
class AttributeWatch {
 public:
  // Non-blocking, so that changes() comes back when no events are queued instead of waiting for
  // one.
  explicit AttributeWatch(const std::filesystem::path& path)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_ATTRIB), 0);
  }
  ~AttributeWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  AttributeWatch(const AttributeWatch&) = delete;
  AttributeWatch& operator=(const AttributeWatch&) = delete;

  int changes() {
    alignas(inotify_event) char buffer[4096];
    int events = 0;
    ssize_t got = 0;
    // Reads until the queue is empty, which also resets the count for the next call. The kernel
    // merges identical consecutive events that are still unread, so the sum can be lower than the
    // number of changes; the tests compare it with zero.
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++events;
        // Records vary in length: a fixed header followed by len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
};

constexpr int kReadWrite = ACL_READ | ACL_WRITE;
constexpr int kReadWriteSearch = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// Cases that need a second group and a temporary folder whose file system
// keeps access lists.
class GroupAccessList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!otherGroup(groupName_, gid_)) GTEST_SKIP() << "neither daemon nor nogroup exists";
    test::writeFile(dir_ / "probe", "x");
    // The probe has a named group entry, which requires a mask entry beside it for the list to be
    // valid.
    acl_t probe = acl_from_text(("u::rw-,g::r--,g:" + groupName_ + ":rw-,m::rw-,o::---").c_str());
    ASSERT_NE(probe, nullptr);
    const int set = acl_set_file((dir_ / "probe").c_str(), ACL_TYPE_ACCESS, probe);
    // Saved at once because acl_free may change errno before it is examined.
    const int error = errno;
    acl_free(probe);
    if (set != 0 && (error == ENOTSUP || error == EOPNOTSUPP)) {
      GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    }
    ASSERT_EQ(set, 0) << error;
  }

  test::TempDir dir_;
  std::string groupName_;
  gid_t gid_ = 0;
};

TEST_F(GroupAccessList, ANamedGroupGetsAnEntryOfItsOwn) {
  const auto file = dir_ / "file";
  test::writeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  const GroupGrant grant = grantGroupAccess(file.string(), groupName_, false);
  EXPECT_EQ(grant.result, 0);
  EXPECT_EQ(grant.lastError, 0);
  EXPECT_TRUE(grant.throughAccessList);
  EXPECT_EQ(entryPermissions(file, ACL_TYPE_ACCESS, ACL_GROUP, gid_), ACL_READ);
  // The mask caps named entries, so without read in it the grant would have no effect.
  EXPECT_EQ(entryPermissions(file, ACL_TYPE_ACCESS, ACL_MASK) & kReadWrite, ACL_READ);

  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The group bits of the mode now show the mask, which lets the grant through.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(GroupAccessList, ADirectoryPassesTheGrantOnToWhatIsCreatedInside) {
  const auto folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

  EXPECT_EQ(grantGroupAccess(folder.string(), groupName_, false).result, 0);
  // A directory receives execute along with read, since execute is what allows entering it.
  EXPECT_EQ(entryPermissions(folder, ACL_TYPE_ACCESS, ACL_GROUP, gid_), ACL_READ | ACL_EXECUTE);
  EXPECT_EQ(entryPermissions(folder, ACL_TYPE_DEFAULT, ACL_GROUP, gid_), ACL_READ | ACL_EXECUTE);
  EXPECT_EQ(entryPermissions(folder, ACL_TYPE_DEFAULT, ACL_OTHER), ACL_READ | ACL_EXECUTE);

  test::writeFile(folder / "inside", "x");
  // The new file inherits the folder's default entry, execute included; kReadWrite leaves that bit
  // out of the comparison.
  EXPECT_EQ(entryPermissions(folder / "inside", ACL_TYPE_ACCESS, ACL_GROUP, gid_) & kReadWrite,
            ACL_READ);
}

TEST_F(GroupAccessList, OthersNeverGainWrite) {
  const auto file = dir_ / "open";
  test::writeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const auto folder = dir_ / "open-folder";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);

  EXPECT_EQ(grantGroupAccess(file.string(), groupName_, false).result, 0);
  EXPECT_EQ(grantGroupAccess(folder.string(), groupName_, false).result, 0);
  EXPECT_EQ(modeOf(file) & S_IWOTH, 0u);
  EXPECT_EQ(modeOf(folder) & S_IWOTH, 0u);
  // A missing entry would read as -1, which has every bit set, so this check also demands that the
  // entry exists.
  EXPECT_EQ(entryPermissions(file, ACL_TYPE_ACCESS, ACL_OTHER) & ACL_WRITE, 0);
  EXPECT_EQ(entryPermissions(folder, ACL_TYPE_DEFAULT, ACL_OTHER) & ACL_WRITE, 0);
}

TEST_F(GroupAccessList, AnUnchangedGrantWritesNothingWhenAskedTo) {
  const auto file = dir_ / "file";
  test::writeFile(file, "x");
  const auto folder = dir_ / "folder";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(grantGroupAccess(file.string(), groupName_, false).result, 0);
  ASSERT_EQ(grantGroupAccess(folder.string(), groupName_, false).result, 0);

  // The watches start after the first grants, so those writes are not counted.
  AttributeWatch fileWatch(file);
  AttributeWatch folderWatch(folder);
  const GroupGrant again = grantGroupAccess(file.string(), groupName_, true);
  EXPECT_EQ(again.result, 0);
  EXPECT_TRUE(again.throughAccessList);
  EXPECT_EQ(grantGroupAccess(folder.string(), groupName_, true).result, 0);
  EXPECT_EQ(fileWatch.changes(), 0);
  EXPECT_EQ(folderWatch.changes(), 0);

  // With false the same list is written again, which proves that the watch can see such a write.
  EXPECT_EQ(grantGroupAccess(file.string(), groupName_, false).result, 0);
  EXPECT_GT(fileWatch.changes(), 0);
}

TEST_F(GroupAccessList, AnUnknownGroupChangesNothing) {
  const auto file = dir_ / "file";
  test::writeFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  AttributeWatch watch(file);

  const GroupGrant grant = grantGroupAccess(file.string(), "no-such-group-kx", false);
  EXPECT_EQ(grant.result, 3);
  EXPECT_FALSE(grant.throughAccessList);
  EXPECT_EQ(watch.changes(), 0);
  EXPECT_EQ(modeOf(file), 0640u);
  // A file with plain mode bits has no mask entry; one appears when a named entry is added.
  EXPECT_EQ(entryPermissions(file, ACL_TYPE_ACCESS, ACL_MASK), -1);
}

TEST_F(GroupAccessList, GrantsMergeIntoTheTrusteesEntryAndReachWhatLiesBelow) {
  const auto top = dir_ / "top";
  std::filesystem::create_directories(top / "below");
  test::writeFile(top / "below" / "data", "x");
  test::writeFile(top / "tool", "x");
  ASSERT_EQ(chmod((top / "tool").c_str(), 0750), 0);
  const auto outside = dir_ / "outside";
  test::writeFile(outside, "x");
  // The link gives the walk a way out of the tree; its target must stay as it was.
  std::filesystem::create_symlink(outside, top / "link");
  const std::string before = test::accessListText(outside);

  // The bits follow the mode digits: 5 is read 4 plus execute 1. The true lets the grant reach
  // what lies below.
  const AccessChange readExecute =
      grantAccessEntries(top.string(), {{groupName_, 5, true}}, false);
  EXPECT_EQ(readExecute.failed, AccessChange::Done) << readExecute.error;
  const int rx = ACL_READ | ACL_EXECUTE;
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_GROUP, gid_), rx);
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_DEFAULT, ACL_GROUP, gid_), rx);
  EXPECT_EQ(entryPermissions(top / "below", ACL_TYPE_DEFAULT, ACL_GROUP, gid_), rx);
  // A data file does not become runnable; a program stays runnable.
  EXPECT_EQ(entryPermissions(top / "below" / "data", ACL_TYPE_ACCESS, ACL_GROUP, gid_), ACL_READ);
  EXPECT_EQ(entryPermissions(top / "tool", ACL_TYPE_ACCESS, ACL_GROUP, gid_), rx);
  EXPECT_EQ(test::accessListText(outside), before);

  // The entry keeps its bits and gains the new ones; others gain nothing.
  EXPECT_EQ(grantAccessEntries(top.string(), {{groupName_, 2, true}}, false).failed,
            AccessChange::Done);
  // Granting 2 to an entry holding 5 gives 7, not 2, and the mask grows with it.
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_GROUP, gid_), kReadWriteSearch);
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_MASK), kReadWriteSearch);
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_OTHER) & ACL_WRITE, 0);
  EXPECT_EQ(entryPermissions(top / "below" / "data", ACL_TYPE_ACCESS, ACL_OTHER) & ACL_WRITE, 0);
}

TEST_F(GroupAccessList, TheSameGrantAgainIsLeftAloneWhenAskedTo) {
  const auto top = dir_ / "top";
  std::filesystem::create_directory(top);
  ASSERT_EQ(grantAccessEntries(top.string(), {{groupName_, 7, true}}, true).failed,
            AccessChange::Done);
  AttributeWatch watch(top);
  const AccessChange again = grantAccessEntries(top.string(), {{groupName_, 7, true}}, true);
  EXPECT_EQ(again.failed, AccessChange::Done);
  EXPECT_TRUE(again.unchanged);
  EXPECT_EQ(watch.changes(), 0);
}

TEST_F(GroupAccessList, SeveralTrusteesApplyAndAUserIsFoundByName) {
  const auto top = dir_ / "top";
  std::filesystem::create_directory(top);
  const AccessChange change =
      grantAccessEntries(top.string(), {{groupName_, 5, false}, {"root", 7, false}}, false);
  EXPECT_EQ(change.failed, AccessChange::Done);
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_GROUP, gid_), ACL_READ | ACL_EXECUTE);
  // root is a group as well on Debian: groups are looked up first.
  EXPECT_EQ(entryPermissions(top, ACL_TYPE_ACCESS, ACL_GROUP, 0), kReadWriteSearch);
  EXPECT_EQ(test::accessListText(top, true), "");
}

TEST_F(GroupAccessList, FailuresNameTheirStep) {
  // Both the path and the name are bad; the step reported is Reading, so a bad path is reported
  // ahead of a bad name.
  const AccessChange missing =
      grantAccessEntries((dir_ / "none").string(), {{"no-such-group-kx", 7, true}}, false);
  EXPECT_EQ(missing.failed, AccessChange::Reading);
  EXPECT_EQ(missing.error, ENOENT);

  const auto top = dir_ / "top";
  std::filesystem::create_directory(top);
  const std::string before = test::accessListText(top);
  // The first trustee is valid, yet nothing is applied: one unknown name stops the whole change
  // before the list is written.
  const AccessChange unknown =
      grantAccessEntries(top.string(), {{groupName_, 7, true}, {"no-such-group-kx", 7, true}}, false);
  EXPECT_EQ(unknown.failed, AccessChange::Merging);
  EXPECT_EQ(test::accessListText(top), before);
}

}  // namespace
}  // namespace korvex::platform
