/*
 * Drives runChunkLoop with steps that only record, and checks the order of reads and deletes, the
 * flag given to doChunk and the chunk index left behind. ChunkState carries the index from pass to
 * pass, so the caller resets it in between. Further tests check the binomial tables and the
 * crosslink protein count without any loop.
 */
#include "nph_korvex/process/chunk_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Records the loop's steps as text.
class RecordingSteps : public ChunkLoopSteps {
 public:
  void beginFirstChunk() override { log.push_back("first"); }
  void clearForNextChunk() override {}
  void beginChunk() override {}
  bool readChunk(int chunkIndex, bool errorTolerant) override {
    log.push_back("read " + std::to_string(chunkIndex) + (errorTolerant ? " et" : ""));
    return chunkIndex != failAt;
  }
  void prepareMassComponents() override {}
  void prepareChunk() override {}
  bool doChunk(bool more) override {
    moreFlags.push_back(more);
    return true;
  }
  void freeChunk(bool) override {}
  void deleteChunkFile(int chunkIndex) override {
    log.push_back("delete " + std::to_string(chunkIndex));
  }
  void endChunk() override {}

  std::vector<std::string> log;
  std::vector<bool> moreFlags;
  // Neither a chunk nor the -1 from which a pass starts, so by default no read fails.
  int failAt = -2;
};

using Lines = std::vector<std::string>;

TEST(ChunkLoopTest, ThreeChunksTwoPasses) {
  RecordingSteps steps;
  ChunkState chunks{0, 3, false};
  // The first pass begins chunk 0 without reading it, reads 1 and 2, and deletes nothing, as the
  // second pass reads all three files again.
  ASSERT_TRUE(runChunkLoop(steps, chunks, 0, 2, true));
  chunks.chunkIndex = -1;  // the pass loop's reset for the next pass
  ASSERT_TRUE(runChunkLoop(steps, chunks, 1, 2, false));
  EXPECT_EQ(steps.log, Lines({"first", "read 1", "read 2", "read 0", "delete 0", "read 1",
                              "delete 1", "read 2", "delete 2"}));
  // Six chunks are done over two passes, and only the last chunk of the last pass has nothing
  // after it.
  EXPECT_EQ(steps.moreFlags, std::vector<bool>({true, true, true, true, true, false}));
}

TEST(ChunkLoopTest, SingleChunkRunsOnceAndKeepsItsIndex) {
  RecordingSteps steps;
  // The true marks a single chunk: index 4 alone is done, although the count is 9.
  ChunkState chunks{4, 9, true};
  ASSERT_TRUE(runChunkLoop(steps, chunks, 1, 2, false));
  EXPECT_EQ(steps.log, Lines({"read 4", "delete 4"}));
  EXPECT_EQ(steps.moreFlags, std::vector<bool>({false}));
  EXPECT_EQ(chunks.chunkIndex, 4);
}

TEST(ChunkLoopTest, ErrorTolerantPassReadsErrorTolerantAndStopsOnAFailedRead) {
  RecordingSteps steps;
  steps.failAt = 1;
  ChunkState chunks{-1, 3, false};
  // Pass index 2 reads error tolerant, unlike 0 and 1 above. The failed read ends the loop before
  // chunk 1 is deleted.
  EXPECT_FALSE(runChunkLoop(steps, chunks, 2, 3, false));
  EXPECT_EQ(steps.log, Lines({"read 0 et", "delete 0", "read 1 et"}));
}

TEST(ChunkLoopTest, MoreChunksFollow) {
  EXPECT_FALSE(moreChunksFollow({2, 3, false}, 1, 2));
  EXPECT_TRUE(moreChunksFollow({2, 3, false}, 0, 2));
  EXPECT_TRUE(moreChunksFollow({1, 3, false}, 1, 2));
  // For a single chunk the count of 3 does not matter.
  EXPECT_FALSE(moreChunksFollow({0, 3, true}, 0, 1));
}

TEST(BinomialTablesTest, StaysFinite) {
  const BinomialTables tables = makeBinomialTables();
  EXPECT_DOUBLE_EQ(tables.coefficients[10][3], 120.0);
  // log10(120) is about 2.079, so the score is about -20.79.
  EXPECT_NEAR(tables.scores[10][3], -10 * std::log10(120.0), 1e-12);
  // This is about 9.4e88 and fits a double, but 300! does not, so plain factorials would overflow.
  EXPECT_TRUE(std::isfinite(tables.coefficients[300][150]));
  EXPECT_TRUE(std::isfinite(tables.scores[300][150]));
  for (int k = 0; k <= 300; ++k) ASSERT_TRUE(std::isfinite(tables.scores[300][k])) << k;
  EXPECT_DOUBLE_EQ(tables.coefficients[0][0], 1.0);
}

TEST(BinomialTablesTest, SharedTablesAreMadeOnceAndEqualFreshOnes) {
  const BinomialTables& shared = binomialTables();
  EXPECT_EQ(&shared, &binomialTables());
  const BinomialTables fresh = makeBinomialTables();
  EXPECT_EQ(shared.coefficients, fresh.coefficients);
  EXPECT_EQ(shared.scores, fresh.scores);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(CrosslinkProteinCountTest, EmptyAccessionCountsTheWholeDatabase) {
  const std::vector<std::string> names = {"SwissProt", "Contaminants"};
  const std::vector<std::uint64_t> entries = {500000, 250};
  // P1 and P2 count one each; Other is not among the names and adds nothing.
  EXPECT_EQ(crosslinkProteinCount(names, entries,
                                  {{"SwissProt", "P1"}, {"SwissProt", "P2"}, {"Other", "Q"}}),
            2u);
  // SwissProt counts with all its 500000 entries, P1 is not added on top, and the one Contaminants
  // entry makes 500001.
  EXPECT_EQ(crosslinkProteinCount(names, entries,
                                  {{"SwissProt", "P1"}, {"SwissProt", ""}, {"Contaminants", "C"}}),
            500001u);
  EXPECT_EQ(crosslinkProteinCount(names, entries, {}), 0u);
}

}  // namespace
}  // namespace korvex
