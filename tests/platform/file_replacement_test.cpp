#include "platform/file_replacement.h"
#include "platform/unfinished_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::platform {
namespace {

std::size_t entriesIn(const std::filesystem::path& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

// A new file and a replaced one hold exactly the bytes, private to the owner,
// with no file left beside them.
TEST(FileReplacement, WritesWholeFilesAndLeavesNothingBeside) {
  test::TempDir dir;
  const auto path = dir / "kept.bin";
  const std::string bytes("first\0second", 12);
  ASSERT_TRUE(replaceFileWith(path.string(), bytes));
  EXPECT_EQ(test::readFile(path), bytes);
  ASSERT_TRUE(replaceFileWith(path.string(), "x"));
  EXPECT_EQ(test::readFile(path), "x");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A reader that opened the old file keeps reading the old bytes.
TEST(FileReplacement, OpenReaderKeepsTheOldContents) {
  test::TempDir dir;
  const auto path = dir / "kept.bin";
  ASSERT_TRUE(replaceFileWith(path.string(), "old"));
  std::ifstream reader(path);
  ASSERT_TRUE(replaceFileWith(path.string(), "new"));
  std::string seen;
  reader >> seen;
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(test::readFile(path), "new");
}

// No directory to write in, or a directory in the way: false, nothing made.
TEST(FileReplacement, FailureLeavesNothing) {
  test::TempDir dir;
  EXPECT_FALSE(replaceFileWith((dir / "missing" / "kept.bin").string(), "x"));
  std::filesystem::create_directory(dir / "taken");
  std::ofstream(dir / "taken" / "inside") << "x";
  EXPECT_FALSE(replaceFileWith((dir / "taken").string(), "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// What a termination removes: the files noted as unfinished and not yet
// forgotten (renamed into place or removed by their writer).
TEST(UnfinishedFiles, OnlyThoseStillUnfinishedAreRemoved) {
  test::TempDir dir;
  const std::string writing = (dir / "index.cdb.new").string();
  const std::string moved = (dir / "table.new1").string();
  test::writeFile(writing, "half");
  test::writeFile(moved, "whole");
  noteUnfinishedFile(writing);
  noteUnfinishedFile(moved);
  forgetUnfinishedFile(moved);
  removeUnfinishedFiles();
  EXPECT_FALSE(std::filesystem::exists(writing));
  EXPECT_TRUE(std::filesystem::exists(moved));
  test::writeFile(writing, "a file of the same name made later");
  removeUnfinishedFiles();
  EXPECT_TRUE(std::filesystem::exists(writing)) << "removed once";
}

}  // namespace
}  // namespace korvex::platform
