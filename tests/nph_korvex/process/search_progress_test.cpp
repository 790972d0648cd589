/*
 * Checks how CPercentage turns counts of searched entries into a whole percentage. initProgress
 * sets the number of databases, chunks and passes and returns the pass count; beginChunk then
 * gives the entry count of each database, and setCurrentDatabaseProgress moves the current one
 * along. closeDatabase, endChunk and endPass carry finished work over into the total. Fractions
 * are cut off, not rounded.
 */
#include "nph_korvex/process/search_progress.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(CPercentageTest, HalfOfOneDatabaseIsFiftyAndStaysBelowHundredUntilClosed) {
  CPercentage progress;
  EXPECT_EQ(progress.initProgress(1, 0, 1, 1, false, 0, false), 1);
  progress.beginChunk({1000});
  progress.setCurrentDatabaseProgress(500);
  EXPECT_EQ(progress.getPercentComplete(false, false), 50);
  progress.setCurrentDatabaseProgress(1000);
  // All 1000 entries are counted, but 100 is held back until endPass and deactivate have been
  // called.
  EXPECT_EQ(progress.getPercentComplete(false, false), 99);
  progress.endPass();
  progress.deactivate();
  EXPECT_EQ(progress.getPercentComplete(false, false), 100);
}

TEST(CPercentageTest, FinishedDatabaseCountsItsEntries) {
  CPercentage progress;
  progress.initProgress(1, 0, 2, 1, false, 0, false);
  progress.beginChunk({1000, 3000});
  progress.closeDatabase();
  progress.openDatabase();
  progress.setCurrentDatabaseProgress(1500);
  // 1000 + 1500 of 4000 entries is 62.5, cut to 62.
  EXPECT_EQ(progress.getPercentComplete(false, false), 62);
}

// Four chunks of one pass over one database: the percentage is the work
// counted so far (whole chunks, then the current chunk's entries) over the
// pass's work, whatever the wall time; each chunk's counters start at 0.
TEST(CPercentageTest, EachChunkAddsItsShareOfTheWork) {
  CPercentage progress;
  progress.initProgress(1, 0, 1, 4, false, 0, false);
  const struct {
    double entriesOfChunk;
    int percent;
  } samples[] = {{0, 0}, {500, 12}, {1000, 25}, {500, 37}, {250, 56}, {1000, 75}, {900, 97}};
  // Chunk 1 is sampled only at 500 entries, yet endChunk counts it whole: at 250 entries of chunk
  // 2 the figure is 2250 of 4000, or 56.
  const int chunkOf[] = {0, 0, 0, 1, 2, 2, 3};
  int chunk = -1;
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    if (chunkOf[i] != chunk) {
      if (chunk >= 0) progress.endChunk();
      chunk = chunkOf[i];
      progress.beginChunk({1000});
      progress.openDatabase();
    }
    progress.setCurrentDatabaseProgress(samples[i].entriesOfChunk);
    EXPECT_EQ(progress.getPercentComplete(false, false), samples[i].percent) << i;
  }
}

TEST(CPercentageTest, NeverFallsWithinADatabase) {
  CPercentage progress;
  progress.initProgress(1, 0, 1, 1, false, 0, false);
  progress.beginChunk({100});
  progress.setCurrentDatabaseProgress(40);
  EXPECT_EQ(progress.getPercentComplete(false, false), 40);
  // A lower count must not pull the figure back: 10 of 100 leaves the 40 already reported.
  progress.setCurrentDatabaseProgress(10);
  EXPECT_EQ(progress.getPercentComplete(false, false), 40);
}

TEST(CPercentageTest, PassWeights) {
  EXPECT_DOUBLE_EQ(CPercentage::passWeight(false, 0), 1.0);
  EXPECT_DOUBLE_EQ(CPercentage::passWeight(true, 0), 2.0);
  // Six mask bits count as six frames, doubled for the decoy: 6 * 2 = 12.
  EXPECT_DOUBLE_EQ(CPercentage::passWeight(true, 0x3F), 12.0);
  EXPECT_DOUBLE_EQ(CPercentage::passWeight(false, 0x7), 3.0);
  // A mask with only bits above the frames still counts one frame.
  EXPECT_DOUBLE_EQ(CPercentage::passWeight(false, 0x100), 1.0);
}

TEST(CPercentageTest, DecoyWeightKeepsTheFigureRight) {
  CPercentage progress;
  progress.initProgress(1, 0, 1, 1, true, 0, false);
  progress.beginChunk({1000});
  // Each entry is counted twice, target then decoy.
  progress.setCurrentDatabaseProgress(1000);
  EXPECT_EQ(progress.getPercentComplete(false, false), 50);
}

TEST(CPercentageTest, AutomaticErrorTolerantSpreadsOverTwoPasses) {
  CPercentage progress;
  // A first argument of 3 gives two passes of equal weight: 100 of 200 entries is 50, and 50 more
  // in the second pass makes 75.
  EXPECT_EQ(progress.initProgress(3, 0, 1, 1, false, 0, false), 2);
  progress.beginChunk({100});
  progress.setCurrentDatabaseProgress(100);
  EXPECT_EQ(progress.getPercentComplete(false, false), 50);
  progress.endPass();
  progress.startPass();
  progress.beginChunk({100});
  progress.setCurrentDatabaseProgress(50);
  EXPECT_EQ(progress.getPercentComplete(false, false), 75);
}

TEST(CPercentageTest, InactiveReportsZeroOrHundred) {
  CPercentage progress;
  // Without initProgress the figure turns on whether anything has been counted: 0 before, 100
  // after.
  EXPECT_EQ(progress.getPercentComplete(false, false), 0);
  progress.setCurrentDatabaseProgress(1);
  EXPECT_EQ(progress.getPercentComplete(false, false), 100);
}

}  // namespace
}  // namespace korvex
