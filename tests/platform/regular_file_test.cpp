#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/descriptor_io.h"
#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

// Every way in opens the plain file and refuses, at once, each other kind
// of path; a FIFO without a writer would block an open that waited for one.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(m_file) << "text";
    ASSERT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
  }

  struct Case {
    std::string path;
    int error;  // 0: opens
    const char* reason;
  };
  std::vector<Case> cases() const {
    return {
        {m_file.string(), 0, ""},
        {m_fifo.string(), ENODEV, "it is not a regular file"},
        {"/dev/zero", ENODEV, "it is not a regular file"},
        {m_dir.path().string(), EISDIR, "it is a directory"},
        {(m_dir / "absent").string(), ENOENT, "No such file or directory"},
    };
  }

  test::TempDir m_dir;
  std::filesystem::path m_file = m_dir / "plain.txt";
  std::filesystem::path m_fifo = m_dir / "fifo";
};

TEST_F(RegularFileTest, DescriptorsOpenOnlyForRegularFiles) {
  for (const Case& c : cases()) {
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
      EXPECT_EQ(openFailureReason(errno), c.reason);
    }
  }
}

TEST_F(RegularFileTest, StreamsOpenOnlyForRegularFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.path);
    errno = 0;
    std::FILE* file = openRegularFileStream(c.path.c_str());
    if (file != nullptr) {
      char bytes[8] = {};
      EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 4u);
      EXPECT_EQ(std::fclose(file), 0);
    } else {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(file != nullptr, c.error == 0);

    RegularFileInput input(c.path);
    EXPECT_EQ(input.is_open(), c.error == 0);
    EXPECT_EQ(input.error(), c.error);
    std::string text;
    EXPECT_EQ(static_cast<bool>(std::getline(input, text)), c.error == 0);
    EXPECT_EQ(text, c.error == 0 ? "text" : "");
  }
}

TEST_F(RegularFileTest, InputSeeksAsAFileStream) {
  RegularFileInput input(m_file.string());
  input.seekg(0, std::ios::end);
  EXPECT_EQ(input.tellg(), 4);
  input.seekg(2);
  std::string rest;
  input >> rest;
  EXPECT_EQ(rest, "xt");
}

// An output path is taken only where nothing lies or a regular file the
// process may write does; every other kind is refused, saying what it is,
// and left as it was. A link is refused whatever it leads to.
TEST_F(RegularFileTest, OutputPathsAreTakenOnlyForRegularFilesOrNothing) {
  const std::filesystem::path socketPath = m_dir / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::filesystem::path readOnly = m_dir / "read-only.txt";
  std::ofstream(readOnly) << "text";
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  const bool root = ::geteuid() == 0;
  const struct {
    std::filesystem::path path;
    const char* linkTo;  // made a symbolic link to this first, when not null
    std::string reason;
  } cases[] = {
      {m_file, nullptr, ""},
      {m_dir / "absent", nullptr, ""},
      {m_fifo, nullptr, "it is a FIFO"},
      {"/dev/null", nullptr, "it is a device"},
      {m_dir.path(), nullptr, "it is a directory"},
      {socketPath, nullptr, "it is a socket"},
      {readOnly, nullptr, root ? "" : "Permission denied"},
      {m_dir / "link-to-file", "plain.txt", "it is a symbolic link"},
      {m_dir / "link-to-fifo", "fifo", "it is a symbolic link"},
      {m_dir / "link-to-zero", "/dev/zero", "it is a symbolic link"},
      {m_dir / "dangling-link", "absent", "it is a symbolic link"},
      {m_file / "below-a-file", nullptr, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.linkTo != nullptr) std::filesystem::create_symlink(c.linkTo, c.path);
    EXPECT_EQ(outputPathRefusal(c.path.string()), c.reason);
  }
  EXPECT_EQ(::close(listener), 0);
  std::ifstream file(m_file);
  std::string text;
  EXPECT_TRUE(std::getline(file, text));
  EXPECT_EQ(text, "text");
}

}  // namespace
}  // namespace korvex::platform
