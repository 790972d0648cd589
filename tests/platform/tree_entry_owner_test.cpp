#include "platform/tree_entry_owner.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/descriptor_io.h"
#include "platform/directory_creation.h"
#include "platform/file_access.h"
#include "platform/regular_file.h"
#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

struct Owner {
  uid_t user;
  gid_t group;
  unsigned mode;
  bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owner& owner) {
  return out << owner.user << ":" << owner.group << " " << std::oct << owner.mode;
}

Owner ownerOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, static_cast<unsigned>(status.st_mode & 07777)};
}

// A root process making files in a folder of the web server's user (nobody,
// group nogroup): what it makes is that user's, as if the user had made it.
class TreeEntryOwnerTest : public testing::Test {
 protected:
  void SetUp() override {
    const passwd* user = ::getpwnam("nobody");
    const group* group = ::getgrnam("nogroup");
    if (::geteuid() != 0 || user == nullptr || group == nullptr) {
      GTEST_SKIP() << "needs root, nobody and nogroup";
    }
    m_user = user->pw_uid;
    m_group = group->gr_gid;
    m_oldMask = ::umask(027);
  }
  void TearDown() override {
    if (m_oldMask != static_cast<mode_t>(-1)) ::umask(m_oldMask);
  }

  // A folder of the web server's user with mode.
  std::filesystem::path folder(const char* name, unsigned mode) {
    const std::filesystem::path path = m_dir / name;
    std::filesystem::create_directory(path);
    EXPECT_EQ(::chown(path.c_str(), m_user, m_group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  korvex::test::TempDir m_dir;
  uid_t m_user = 0;
  gid_t m_group = 0;
  mode_t m_oldMask = static_cast<mode_t>(-1);
};

TEST_F(TreeEntryOwnerTest, WhatRootMakesTakesTheFoldersOwnerAndGroup) {
  const std::filesystem::path readOnly = folder("data", 02750);
  const std::filesystem::path shared = folder("shared", 02770);
  const struct {
    const char* name;
    int (*make)(const char* path);
    unsigned mode;  // in the folder whose group only reads
  } cases[] = {
      {"task_id", createExclusive, 0600},      {"index.cdb", createExclusiveShared, 0640},
      {"control", openForUpdating, 0640},      {"errorlog.txt", openForAppending, 0640},
      {"results.dat", openForRewriting, 0600},
  };
  for (const auto& c : cases) {
    for (const std::filesystem::path& in : {readOnly, shared}) {
      const std::filesystem::path path = in / c.name;
      const int fd = c.make(path.c_str());
      ASSERT_GE(fd, 0) << path;
      closeDescriptor(fd);
      // Where the group may write the folder, it may write the file.
      const unsigned mode = in == shared && (c.mode & 040) != 0 ? c.mode | 020 : c.mode;
      EXPECT_EQ(ownerOf(path), (Owner{m_user, m_group, mode})) << path;
    }
  }
  std::FILE* log = openFileStream((readOnly / "searches.log").c_str(), "a+");
  ASSERT_NE(log, nullptr);
  std::fclose(log);
  EXPECT_EQ(ownerOf(readOnly / "searches.log"), (Owner{m_user, m_group, 0640}));
  RegularFileOutput((readOnly / "join.pin").string(), std::ios::trunc).close();
  EXPECT_EQ(ownerOf(readOnly / "join.pin"), (Owner{m_user, m_group, 0640}));

  ASSERT_EQ(makeDirectories((readOnly / "20261216" / "part").string()), 0);
  EXPECT_EQ(ownerOf(readOnly / "20261216"), (Owner{m_user, m_group, 02750}));
  EXPECT_EQ(ownerOf(readOnly / "20261216" / "part"), (Owner{m_user, m_group, 02750}));
}

TEST_F(TreeEntryOwnerTest, WhatWasThereAlreadyIsNeverHandedOver) {
  const std::filesystem::path data = folder("data", 02770);
  // A link the folder's owner planted to a file of root's.
  const std::filesystem::path secret = m_dir / "secret";
  std::ofstream(secret) << "root's";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::link(secret.c_str(), (data / "errorlog.txt").c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (data / "searches.log").c_str()), 0);
  // A hard link is a regular file: appended to, never handed over; a
  // symbolic link is refused at once.
  const int fd = openForAppending((data / "errorlog.txt").c_str());
  ASSERT_GE(fd, 0);
  closeDescriptor(fd);
  std::FILE* stream = openFileStream((data / "errorlog.txt").c_str(), "a");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  EXPECT_LT(openForAppending((data / "searches.log").c_str()), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ownerOf(secret), (Owner{0, 0, 0600}));
  // Only one made here: a new file, never an existing one.
  EXPECT_EQ(openFileStream((data / "errorlog.txt").c_str(), "wx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
}  // namespace korvex::platform
