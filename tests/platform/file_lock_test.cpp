/*
 * Checks byte-range locks on a ten-byte file, between processes, between descriptors of one
 * process and between threads. A lock call takes a descriptor, an offset and a length, and answers
 * kLocked, kBusy when a conflicting lock is held elsewhere, or kFailed with errno set. Tests
 * usually take a lock on one descriptor, try a conflicting one on another, then release and try
 * again. The timed variant answers kBusy once its limit has passed.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { test::writeFile(m_path, "0123456789"); }

  int openFile() {
    const int fd = ::open(m_path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // Runs a no-wait attempt on the first byte in a child process and reports
  // what it saw.
  FileLockResult attemptInChild() {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child opens the file anew because a descriptor inherited through fork shares the
      // parent's open file description.
      const int fd = ::open(m_path.c_str(), O_RDWR);
      // The result travels to the parent as the exit status. _exit skips exit handlers and the
      // flushing of stdio buffers copied from the parent, and the child's lock goes when it ends.
      const FileLockResult result =
          lockFileRegion(fd, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait);
      ::_exit(static_cast<int>(result));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<FileLockResult>(WEXITSTATUS(status));
  }

  test::TempDir m_dir;
  // Declared after m_dir because its initializer uses it; members are built in declaration order.
  std::filesystem::path m_path = m_dir / "locked.bin";
};

TEST_F(FileLockTest, ExcludesAnotherProcessUntilReleased) {
  const int fd = openFile();
  ASSERT_EQ(lockFileRegion(fd, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  EXPECT_EQ(attemptInChild(), FileLockResult::kBusy);
  ASSERT_EQ(unlockFileRegion(fd, 0, 1), 0);
  EXPECT_EQ(attemptInChild(), FileLockResult::kLocked);
  ::close(fd);
}

TEST_F(FileLockTest, ExcludesASecondDescriptorOfTheSameProcess) {
  const int first = openFile();
  const int second = openFile();
  ASSERT_EQ(lockFileRegion(first, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  // Classic POSIX record locks belong to the process and would be granted here; kBusy requires
  // ownership by the open file.
  EXPECT_EQ(lockFileRegion(second, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kBusy);
  // A lock on bytes that do not overlap is independent.
  EXPECT_EQ(lockFileRegion(second, 1, 3, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  // Closing the holder's descriptor releases its lock.
  ::close(first);
  EXPECT_EQ(lockFileRegion(second, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  ::close(second);
}

TEST_F(FileLockTest, WaitingLockIsGrantedWhenTheHolderReleases) {
  const int holder = openFile();
  const int waiter = openFile();
  ASSERT_EQ(lockFileRegion(holder, 0, 4, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  // Starts as kFailed so that the final check passes only if the thread stored a result.
  FileLockResult seen = FileLockResult::kFailed;
  std::thread other(
      [&] { seen = lockFileRegion(waiter, 0, 4, FileLockMode::kExclusive, FileLockWait::kWait); });
  // The thread may or may not be waiting yet; either way the lock becomes free and its call ends
  // in kLocked.
  ASSERT_EQ(unlockFileRegion(holder, 0, 4), 0);
  // The join has to come before seen is read, since the thread writes it.
  other.join();
  EXPECT_EQ(seen, FileLockResult::kLocked);
  // Being refused now shows that the waiter really holds the lock.
  EXPECT_EQ(lockFileRegion(holder, 0, 4, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kBusy);
  ::close(holder);
  ::close(waiter);
}

TEST_F(FileLockTest, SharedLocksExcludeOnlyExclusiveOnes) {
  const int writer = openFile();
  const int readerA = ::open(m_path.c_str(), O_RDONLY);
  const int readerB = ::open(m_path.c_str(), O_RDONLY);
  const auto shared = [](int fd) {
    return lockFileRegion(fd, 0, 1, FileLockMode::kShared, FileLockWait::kNoWait);
  };
  ASSERT_EQ(shared(readerA), FileLockResult::kLocked);
  EXPECT_EQ(shared(readerB), FileLockResult::kLocked);
  EXPECT_EQ(lockFileRegion(writer, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kBusy);
  // Both shared locks must go before the writer can get its exclusive one.
  ASSERT_EQ(unlockFileRegion(readerA, 0, 1), 0);
  ASSERT_EQ(unlockFileRegion(readerB, 0, 1), 0);
  ASSERT_EQ(lockFileRegion(writer, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  EXPECT_EQ(shared(readerA), FileLockResult::kBusy);
  // A read-only descriptor cannot hold an exclusive lock.
  ASSERT_EQ(unlockFileRegion(writer, 0, 1), 0);
  errno = 0;
  EXPECT_EQ(lockFileRegion(readerA, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  ::close(writer);
  ::close(readerA);
  ::close(readerB);
}

TEST_F(FileLockTest, BadDescriptorFailsWithErrno) {
  errno = 0;
  EXPECT_EQ(lockFileRegion(-1, 0, 1, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  // Unlocking returns the error number itself, and 0 on success.
  EXPECT_EQ(unlockFileRegion(-1, 0, 1), EBADF);
}

TEST_F(FileLockTest, TimedWaitEndsWhenTheHolderReleases) {
  const int holder = openFile();
  const int waiter = openFile();
  ASSERT_EQ(lockFileRegion(holder, 0, 4, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  // The release runs on its own thread since the main one is blocked in the timed call.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unlockFileRegion(holder, 0, 4);
  });
  // A limit far beyond the release: only a wait that sleeps on the lock
  // itself, not one that looks again at long intervals, ends well before.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(lockFileRegionWithin(waiter, 0, 4, FileLockMode::kExclusive, std::chrono::seconds(60)),
            FileLockResult::kLocked);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  release.join();
  ::close(holder);
  ::close(waiter);
}

TEST_F(FileLockTest, TimedWaitGivesUpAfterItsLimitAndLeavesNoSignalBehind) {
  const int holder = openFile();
  const int waiter = openFile();
  ASSERT_EQ(lockFileRegion(holder, 0, 4, FileLockMode::kExclusive, FileLockWait::kNoWait),
            FileLockResult::kLocked);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(lockFileRegionWithin(waiter, 0, 4, FileLockMode::kExclusive,
                                 std::chrono::milliseconds(30)),
            FileLockResult::kBusy);
  // The wait must last the whole 30 ms, so giving up early fails too.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30));
  // With a limit of zero a held lock gives kBusy.
  EXPECT_EQ(lockFileRegionWithin(waiter, 0, 4, FileLockMode::kExclusive,
                                 std::chrono::milliseconds(0)),
            FileLockResult::kBusy);
  // The timer that ended the wait must not cut short a later blocking call
  // of the same thread.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(pipeEnds[1], "x", 1), 1);
  });
  char byte = 0;
  // The read blocks for about 50 ms. A signal arriving late could interrupt it and make it return
  // -1 with EINTR instead of 1.
  EXPECT_EQ(::read(pipeEnds[0], &byte, 1), 1);
  writer.join();
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(holder);
  ::close(waiter);
}

}  // namespace
}  // namespace korvex::platform
