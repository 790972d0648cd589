#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace
}  // namespace korvex::platform
