/*
 * Splits a library's entries into numbered blocks, writes one block to a file and reads it back,
 * then checks that a file with other content and a missing file are both refused.
 */
#include "kxparser/configfiles/speclib/kx_library_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace test = korvex::test;

TEST(LibraryBlockFiles, SplitWriteAndReadBack) {
  // Entry numbers start at 1 and both ends are inclusive. Seven entries in three blocks give 1-3,
  // 4-5 and 6-7, the extra entry going to the first.
  const std::vector<kx_library_block> blocks =
      splitLibraryIntoBlocks("lib.msp", "rule", 7, 3);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].firstEntry, 1);
  EXPECT_EQ(blocks[0].lastEntry, 3);
  EXPECT_EQ(blocks[1].firstEntry, 4);
  EXPECT_EQ(blocks[2].lastEntry, 7);

  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(writeLibraryBlockFile((dir / "lib.2").string(), blocks[1], error));
  kx_library_block back;
  ASSERT_TRUE(readLibraryBlockFile((dir / "lib.2").string(), back, error)) << error;
  EXPECT_EQ(back.libraryPath, (dir / "lib.msp").string());
  EXPECT_EQ(back.accessionRule, "rule");
  EXPECT_EQ(back.firstEntry, 4);
  EXPECT_EQ(back.lastEntry, 5);

  test::writeFile(dir / "not-a-block", "Name: PEPTIDE/2\n");
  EXPECT_FALSE(readLibraryBlockFile((dir / "not-a-block").string(), back, error));
  EXPECT_FALSE(readLibraryBlockFile((dir / "missing").string(), back, error));
}

}  // namespace
}  // namespace tessolin
