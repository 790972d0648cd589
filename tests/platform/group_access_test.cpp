#include "platform/group_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

std::string ownGroupName() {
  const group* own = getgrgid(getgid());
  return own ? own->gr_name : "";
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(GroupAccess, GivesTheGroupReadAndWriteButNeverOthers) {
  const std::string groupName = ownGroupName();
  if (groupName.empty()) GTEST_SKIP() << "the process's group has no name";
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  ASSERT_EQ(chmod((dir / "file").c_str(), 0400), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);

  EXPECT_EQ(grantGroupAccess((dir / "file").string(), groupName, false).result, 0);
  EXPECT_EQ(modeOf(dir / "file"), 0660u);
  EXPECT_EQ(grantGroupAccess(dir.path().string(), groupName, false).result, 0);
  EXPECT_EQ(modeOf(dir.path()), static_cast<mode_t>(S_ISGID | 0770));

  const GroupGrant again = grantGroupAccess((dir / "file").string(), groupName, true);
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.lastError, 0);
}

TEST(GroupAccess, AnUnknownGroupOrAMissingPathIsReported) {
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  EXPECT_EQ(grantGroupAccess((dir / "file").string(), "no-such-group-kx", false).result, 3);
  const GroupGrant missing = grantGroupAccess((dir / "none").string(), ownGroupName(), false);
  EXPECT_EQ(missing.result, 2);
  EXPECT_EQ(missing.lastError, ENOENT);
}

}  // namespace
}  // namespace korvex::platform
