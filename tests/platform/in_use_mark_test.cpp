/*
 * Checks a mark that processes put on a file while they use it, and the query that tells unused,
 * in use and missing files apart. Several holders may mark one file at once, and it counts as in
 * use until the last of them is gone. The fixture supplies an existing file for each test.
 */
#include "platform/in_use_mark.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

class InUseMarkTest : public ::testing::Test {
 protected:
  void SetUp() override { test::writeFile(m_path, "results"); }

  test::TempDir m_dir;
  std::string m_path = (m_dir / "F1.dat").string();
};

TEST_F(InUseMarkTest, HeldReleasedAndMissing) {
  EXPECT_EQ(fileUse(m_path), FileUse::kUnused);
  {
    InUseMark mark;
    ASSERT_TRUE(mark.hold(m_path));
    // A second holder (the child a search hands over to) is welcome.
    InUseMark second;
    EXPECT_TRUE(second.hold(m_path));
    EXPECT_EQ(fileUse(m_path), FileUse::kInUse);
    // The second mark still holds the file, so it stays in use until the block ends and destroys
    // that mark.
    mark.release();
    EXPECT_EQ(fileUse(m_path), FileUse::kInUse);
  }
  EXPECT_EQ(fileUse(m_path), FileUse::kUnused);
  EXPECT_EQ(fileUse((m_dir / "absent.dat").string()), FileUse::kMissing);
  InUseMark absent;
  EXPECT_FALSE(absent.hold((m_dir / "absent.dat").string()));
}

// The mark outlives nothing: a process killed outright leaves the file
// unmarked.
TEST_F(InUseMarkTest, GoesWithAKilledProcess) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    InUseMark mark;
    const char held = mark.hold(m_path) ? '1' : '0';
    // The byte tells the parent that hold has returned; without it the parent could query the file
    // too early.
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, the read below returns 0 instead of hanging if
  // the child dies before writing.
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, '1');
  EXPECT_EQ(fileUse(m_path), FileUse::kInUse);
  kill(child, SIGKILL);
  // Reaping the child makes sure it has fully ended, and its mark with it, before the file is
  // queried again.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(fileUse(m_path), FileUse::kUnused);
}

}  // namespace
}  // namespace korvex::platform
