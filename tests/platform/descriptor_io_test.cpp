#include "platform/descriptor_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

TEST(DescriptorIo, OnlyARegularFileOpensForOutsidePaths) {
  test::TempDir dir;
  const auto file = dir / "plain.txt";
  std::ofstream(file) << "text";
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    int error;  // 0: opens
  } cases[] = {
      {file.string(), 0},
      {fifo.string(), ENODEV},
      {"/dev/zero", ENODEV},
      {dir.path().string(), EISDIR},
      {(dir / "absent").string(), ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const int fd = openRegularFileForReading(c.path.c_str());
    if (c.error == 0) {
      ASSERT_GE(fd, 0);
      char bytes[8] = {};
      EXPECT_EQ(readSome(fd, bytes, sizeof bytes), 4);
      EXPECT_EQ(closeDescriptor(fd), 0);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(DescriptorIo, UpdatingKeepsTheFileUntilTruncated) {
  test::TempDir dir;
  const auto path = dir / "list.txt";
  std::ofstream(path) << "old contents";
  const int fd = openForUpdating(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 12u);
  EXPECT_EQ(truncateDescriptor(fd, 0), 0);
  EXPECT_EQ(writeSome(fd, "new", 3), 3);
  EXPECT_EQ(closeDescriptor(fd), 0);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "new");
}

TEST(DescriptorIo, SharedFilesAreNeverOpenToOthers) {
  test::TempDir dir;
  const mode_t previous = ::umask(0);
  const int fd = createExclusiveShared((dir / "index").c_str());
  ::umask(previous);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(closeDescriptor(fd), 0);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir / "index").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
}

}  // namespace
}  // namespace korvex::platform
