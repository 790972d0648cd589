/*
 * Maps a file of just over three 4096-byte blocks and checks that writes through a view reach
 * another process and the file, that a view stays usable after its mapping is gone, and that
 * failures come back as errno values. A mapping is opened first, and map then fills a view.
 */
#include "platform/shared_file_mapping.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

class SharedFileMappingTest : public ::testing::Test {
 protected:
  void SetUp() override { test::writeFile(m_path, std::string(3 * 4096 + 10, 'a')); }

  test::TempDir m_dir;
  std::filesystem::path m_path = m_dir / "shared.bin";
};

TEST_F(SharedFileMappingTest, WritesReachOtherProcessesAndTheFile) {
  SharedFileMapping mapping;
  ASSERT_EQ(mapping.open(m_path.c_str(), true), 0);
  EXPECT_EQ(mapping.size(), 3 * 4096u + 10);
  SharedFileView view;
  ASSERT_EQ(mapping.map(0, mapping.size(), view), 0);

  const pid_t child = ::fork();
  // The child reports only through its exit status, and _exit keeps it from returning into the
  // test runner or flushing buffers copied from the parent.
  if (child == 0) {
    SharedFileMapping other;
    SharedFileView otherView;
    if (other.open(m_path.c_str(), true) != 0 || other.map(0, other.size(), otherView) != 0)
      ::_exit(1);
    std::memcpy(otherView.data() + 4096, "from child", 10);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view.data()) + 4096, 10), "from child");

  // Offset 12288 is in the last 10 bytes of the file, which hold these 6.
  std::memcpy(view.data() + 4096 * 3, "parent", 6);
  EXPECT_EQ(view.unmap(), 0);
  EXPECT_EQ(test::readFile(m_path).substr(4096 * 3, 6), "parent");
}

TEST_F(SharedFileMappingTest, AViewOutlivesTheMappingAndWindowsAreAligned) {
  SharedFileView window;
  {
    SharedFileMapping mapping;
    ASSERT_EQ(mapping.open(m_path.c_str(), false), 0);
    EXPECT_FALSE(mapping.isWritable());
    // 100 is no multiple of the granularity; the next call has a valid offset but is refused for
    // its zero length.
    EXPECT_EQ(mapping.map(100, 10, window), EINVAL);
    EXPECT_FALSE(window.isMapped());
    EXPECT_EQ(mapping.map(SharedFileMapping::granularity(), 0, window), EINVAL);
    ASSERT_EQ(mapping.map(SharedFileMapping::granularity(), 20, window), 0);
  }
  EXPECT_EQ(window.offset(), SharedFileMapping::granularity());
  EXPECT_EQ(window.length(), 20u);
  EXPECT_EQ(window.data()[5], 'a');
}

TEST_F(SharedFileMappingTest, OpenFailuresGiveTheSystemsReason) {
  SharedFileMapping mapping;
  EXPECT_EQ(mapping.open((m_dir / "missing").c_str(), false), ENOENT);
  EXPECT_FALSE(mapping.isOpen());
  EXPECT_EQ(mapping.open(m_dir.path().c_str(), false), EISDIR);
  SharedFileView view;
  // Neither failed open left a file behind to map.
  EXPECT_EQ(mapping.map(0, 1, view), EBADF);
}

}  // namespace
}  // namespace korvex::platform
