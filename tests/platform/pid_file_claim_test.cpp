#include "platform/pid_file_claim.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

class PidFileClaimTest : public ::testing::Test {
 protected:
  test::TempDir m_dir;
  std::string m_path = (m_dir / "monitor.pid").string();
  std::string m_ownId = std::to_string(getpid()) + "\n";
};

// A second claimant (even in the same process) neither takes the file over
// nor removes it, and learns whose it is; the holder's release removes it.
TEST_F(PidFileClaimTest, OneHolderAtATime) {
  PidFileClaim first;
  ASSERT_EQ(first.claim(m_path), PidFileClaimResult::kClaimed);
  EXPECT_EQ(test::readFile(m_path), m_ownId);
  {
    PidFileClaim second;
    EXPECT_EQ(second.claim(m_path), PidFileClaimResult::kHeld);
    EXPECT_EQ(second.holder(), std::to_string(getpid()));
    EXPECT_FALSE(second.held());
  }
  EXPECT_EQ(test::readFile(m_path), m_ownId);
  first.release();
  EXPECT_FALSE(std::filesystem::exists(m_path));
  PidFileClaim next;
  EXPECT_EQ(next.claim(m_path), PidFileClaimResult::kClaimed);
}

// The number in a file is no claim: a file a killed holder left, or one
// naming any process at all, is taken over; a missing folder is a failure.
TEST_F(PidFileClaimTest, ALeftFileIsTakenOverAndAMissingFolderFails) {
  const pid_t child = fork();
  if (child == 0) {
    PidFileClaim claim;
    if (claim.claim(m_path) != PidFileClaimResult::kClaimed) _exit(1);
    kill(getpid(), SIGKILL);
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(test::readFile(m_path), std::to_string(child) + "\n");
  PidFileClaim claim;
  EXPECT_EQ(claim.claim(m_path), PidFileClaimResult::kClaimed);
  EXPECT_EQ(test::readFile(m_path), m_ownId);

  PidFileClaim nowhere;
  EXPECT_EQ(nowhere.claim((m_dir / "absent" / "monitor.pid").string()),
            PidFileClaimResult::kFailed);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace korvex::platform
