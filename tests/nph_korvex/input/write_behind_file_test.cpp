#include "nph_korvex/input/write_behind_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

// Blocks of distinct bytes, so that a block written twice, late or out of
// order shows in the file.
std::vector<std::string> numberedBlocks(int count, std::size_t size) {
  std::vector<std::string> blocks;
  for (int i = 0; i < count; ++i) {
    std::string block(size, static_cast<char>('a' + i % 26));
    block.replace(0, std::min(size, std::to_string(i).size()), std::to_string(i));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string all;
  for (const std::string& block : blocks) all += block;
  return all;
}

TEST(WriteBehindFileTest, AReaderByNameSeesEveryBlockOnceAWaitReturns) {
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"an empty block among others", {"one", "", "two"}},
      {"many small blocks", numberedBlocks(500, 37)},
      // Several of the writer's pieces.
      {"blocks larger than a piece", numberedBlocks(3, (std::size_t{1} << 20) * 2 + 5)},
      // Written at once, then behind: the order holds across the two.
      {"small blocks around a large one", {"head", std::string(600000, 'm'), "small", "tail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = (dir.path() / "copy").string();
    WriteBehindFile file;
    file.attach(std::fopen(path.c_str(), "wb"));
    for (const std::string& block : c.blocks) file.append(block.data(), block.size());
    file.waitWritten();
    EXPECT_EQ(test::readFile(path), joined(c.blocks));
    // Still open: later blocks follow.
    const std::string tail = "and the tail";
    file.append(tail.data(), tail.size());
    EXPECT_TRUE(file.finish());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(test::readFile(path), joined(c.blocks) + tail);
  }
}

TEST(WriteBehindFileTest, AFullDiskIsToldByTheFinishOnly) {
  WriteBehindFile file;
  file.attach(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(file.isOpen());
  const std::string block(100000, 'x');
  file.append(block.data(), block.size());
  file.waitWritten();
  EXPECT_FALSE(file.finish());
  // Nothing open: nothing more fails.
  EXPECT_TRUE(file.finish());
}

// A kill's clean-up finishes the copy on its own thread while the main
// thread still hands over blocks and finishes too.
TEST(WriteBehindFileTest, FinishesFromSeveralThreadsLeaveTheFileWhole) {
  test::TempDir dir;
  const std::string path = (dir.path() / "copy").string();
  const std::vector<std::string> blocks = numberedBlocks(40, 300000);
  WriteBehindFile file;
  file.attach(std::fopen(path.c_str(), "wb"));
  for (const std::string& block : blocks) file.append(block.data(), block.size());
  std::vector<std::thread> finishers;
  for (int i = 0; i < 4; ++i) finishers.emplace_back([&file] { file.finish(); });
  for (std::thread& finisher : finishers) finisher.join();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(test::readFile(path), joined(blocks));
}

}  // namespace
}  // namespace korvex
