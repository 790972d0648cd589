/*
 * Runs the file helpers against real files in a temporary directory that each test makes for
 * itself, and checks the results largely through plain system calls. Descriptors returned by the
 * open helpers belong to the caller, who closes them. Failure is reported differently by the
 * helpers: -1, false, an error number or an identity with exists unset.
 */
#include "platform/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

TEST(FileAccess, AppendingDescriptorsAllWriteAtTheEnd) {
  test::TempDir dir;
  const auto path = dir / "log.txt";
  // The two descriptors keep separate offsets. Without append mode the second would write at
  // offset 0 and overwrite "one".
  const int first = openForAppending(path.c_str());
  const int second = openForAppending(path.c_str());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(first, "one\n", 4), 4);
  ASSERT_EQ(::write(second, "two\n", 4), 4);
  ASSERT_EQ(::write(first, "three\n", 6), 6);
  ::close(first);
  ::close(second);
  EXPECT_EQ(test::readFile(path), "one\ntwo\nthree\n");
  EXPECT_EQ(openForAppending((dir / "no" / "such").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileAccess, RewritingEmptiesAndKeepsNewFilesPrivate) {
  test::TempDir dir;
  const auto path = dir / "data.bin";
  std::ofstream(path) << "old contents";
  const int fd = openForRewriting(path.c_str());
  ASSERT_GE(fd, 0);
  // The end at 0 proves the twelve old bytes are gone.
  EXPECT_EQ(seekFrom(fd, 0, SeekOrigin::kEnd), 0);
  ASSERT_EQ(::write(fd, "abcdef", 6), 6);
  // Six bytes are in the file: 6 - 2 gives 4, then 4 - 1 gives 3. A target before the start is
  // refused with -1.
  EXPECT_EQ(seekFrom(fd, -2, SeekOrigin::kEnd), 4);
  EXPECT_EQ(seekFrom(fd, -1, SeekOrigin::kCurrent), 3);
  EXPECT_EQ(seekFrom(fd, 1, SeekOrigin::kBegin), 1);
  EXPECT_EQ(seekFrom(fd, -5, SeekOrigin::kBegin), -1);
  ::close(fd);

  const auto fresh = dir / "fresh.bin";
  const int created = openForRewriting(fresh.c_str());
  ASSERT_GE(created, 0);
  ::close(created);
  struct stat status {};
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  // The mask drops the file type bits, leaving owner read and write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(FileAccess, StreamDescriptor) {
  test::TempDir dir;
  std::FILE* stream = std::fopen((dir / "s.txt").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_GE(descriptorOfStream(stream), 0);
  std::fclose(stream);
  EXPECT_EQ(descriptorOfStream(nullptr), -1);
}

TEST(FileAccess, ModificationTimes) {
  test::TempDir dir;
  const auto path = dir / "t.txt";
  std::ofstream(path) << "x";
  EXPECT_EQ(setFileTimes(path.c_str(), 1234567890), 0);
  std::int64_t seconds = 0;
  ASSERT_TRUE(modificationTime(path.c_str(), seconds));
  EXPECT_EQ(seconds, 1234567890);
  EXPECT_FALSE(modificationTime((dir / "missing").c_str(), seconds));
  // The error number is the return value itself, unlike openForAppending, which returns -1 and
  // sets errno.
  EXPECT_EQ(setFileTimes((dir / "missing").c_str(), 1), ENOENT);
}

// A rewrite and a replacement change a file's identity; reading does not.
// (A rewrite that keeps the size and write time within one tick of the
// file system's clock can keep it: callers that must see every change
// also compare contents.)
TEST(FileAccess, FileIdentityTellsVersionsApart) {
  test::TempDir dir;
  const auto path = dir / "f.txt";
  std::ofstream(path) << "one";
  ASSERT_EQ(setFileTimes(path.c_str(), 1234567890), 0);
  const FileIdentity first = fileIdentity(path.c_str());
  EXPECT_TRUE(first.exists);
  EXPECT_FALSE(first.directory);
  EXPECT_TRUE(fileIdentity(dir.path().c_str()).directory);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(first.modifiedNanoseconds, 1234567890LL * 1'000'000'000);
  EXPECT_EQ(fileIdentity(path.c_str()), first);

  std::ofstream(path) << "three";
  // Setting the same time again leaves the size, 3 against 5 bytes, as a dependable difference.
  ASSERT_EQ(setFileTimes(path.c_str(), 1234567890), 0);
  EXPECT_NE(fileIdentity(path.c_str()), first);

  const auto other = dir / "g.txt";
  std::ofstream(other) << "two";
  ASSERT_EQ(setFileTimes(other.c_str(), 1234567890), 0);
  const FileIdentity before = fileIdentity(path.c_str());
  // Both files exist until the rename, so their inode numbers must differ; the rename then puts
  // the other inode under path.
  std::filesystem::rename(other, path);
  EXPECT_NE(fileIdentity(path.c_str()).inode, before.inode);

  EXPECT_FALSE(fileIdentity((dir / "missing").c_str()).exists);
  EXPECT_EQ(fileIdentity((dir / "missing").c_str()), FileIdentity{});
}

}  // namespace
}  // namespace korvex::platform
