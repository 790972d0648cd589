/*
 * Checks how CThreadLocalTemps sizes, resets and frees the buffers of one scoring thread. The
 * fixture takes its sizing from a synthetic search and fixes the limits, so the expected buffer
 * sizes follow from those limits and from the arguments of init(). init() comes first in every
 * test, because the buffers and the fragment list are made there. The last test then fills the
 * fragment list past its capacity.
 */
#include "nph_korvex/scoring/thread_local_temps.h"

#include <gtest/gtest.h>

#include "scoring_fixtures.h"

namespace korvex {
namespace {

class ThreadTemps : public ::testing::Test {
 protected:
  ThreadTemps() : search(test::rulesOn({1, 2, 8, 13})) {}

  // Overrides the limits the tests assert on, so that 30 comes back as maxLength of a record and
  // 16 as the arrangement limit. Only the slot count varies between callers, and tag queries are
  // on unless a test turns them off.
  ThreadTempsSizing sizing(std::int32_t slots) const {
    ThreadTempsSizing s = search.sizing();
    s.slots = slots;
    s.maxPeptideLength = 30;
    s.maxPepModArrangements = 16;
    s.maxPepNumModifiedSites = 4;
    s.tagQueries = true;
    return s;
  }

  test::SyntheticSearch search;
  CThreadLocalTemps temps;
};

TEST_F(ThreadTemps, InitSizesEveryBufferForTheGroupAndTheChunk) {
  ASSERT_TRUE(temps.init(sizing(3), true, 2, 5, true, CModdedPeptideOptions{}, true));
  EXPECT_EQ(temps.modGroup, 2);
  EXPECT_EQ(temps.tagScratch.size(), 5u);
  EXPECT_EQ(temps.fragmentList.size(), 40u * 4);  // b, y, b++, y++
  EXPECT_EQ(temps.fragmentCount, 0);
  ASSERT_NE(temps.ionWorkArea, nullptr);
  ASSERT_EQ(temps.arrangementRecords.size(), 3u);
  ASSERT_EQ(temps.finishedRecords.size(), 3u);
  EXPECT_EQ(temps.arrangementRecords[2].maxLength, 30);
  ASSERT_NE(temps.arrangements, nullptr);
  EXPECT_EQ(temps.arrangements->limit, 16);
  EXPECT_EQ(temps.slotArrangements.size(), 3u);
  ASSERT_EQ(temps.positionalMods.size(), 3u);
  EXPECT_EQ(temps.positionalMods[1].position, -1);
  EXPECT_EQ(temps.tagScoreBuffer.size(), CThreadLocalTemps::kTagScoreBufferSize);
  ASSERT_NE(temps.tagScoreRecord, nullptr);
  EXPECT_EQ(temps.tagScoreRecord->flags[199], 0xFF);
  EXPECT_EQ(temps.tagScoreRecord->words[100], 0x00FFFFFF);
}

// The tag scoring's buffers are made for a chunk with tag queries only.
TEST_F(ThreadTemps, AChunkWithoutTagQueriesMakesNoTagBuffers) {
  // The fourth init() argument still asks for 5 scratch entries, yet none are made: the tagQueries
  // flag decides before the count does. The per-slot records do not depend on it.
  ThreadTempsSizing withoutTags = sizing(2);
  withoutTags.tagQueries = false;
  ASSERT_TRUE(temps.init(withoutTags, true, 0, 5, false, CModdedPeptideOptions{}, false));
  EXPECT_TRUE(temps.tagScratch.empty());
  EXPECT_TRUE(temps.tagScoreBuffer.empty());
  EXPECT_EQ(temps.tagScoreRecord, nullptr);
  EXPECT_EQ(temps.arrangementRecords.size(), 2u);
}

TEST_F(ThreadTemps, InitAgainReplacesWhatItSizesAndFreeEmptiesAll) {
  ASSERT_TRUE(temps.init(sizing(3), true, 0, 5, false, CModdedPeptideOptions{}, true));
  // Dirties one flag so that the second init() has to restore 0xFF; a record kept from the first
  // call would still hold 0.
  temps.tagScoreRecord->flags[0] = 0;
  ASSERT_TRUE(temps.init(sizing(1), false, 1, 2, false, CModdedPeptideOptions{}, false));
  EXPECT_EQ(temps.tagScratch.size(), 2u);
  EXPECT_TRUE(temps.fragmentList.empty());
  EXPECT_EQ(temps.positionalMods.size(), 1u);
  EXPECT_EQ(temps.tagScoreRecord->flags[0], 0xFF);
  temps.freeBuffers();
  EXPECT_EQ(temps.ionWorkArea, nullptr);
  EXPECT_TRUE(temps.tagScratch.empty());
  EXPECT_TRUE(temps.tagScoreBuffer.empty());
  EXPECT_EQ(temps.arrangements, nullptr);
}

TEST_F(ThreadTemps, FragmentListDoublesKeepsOrderAndCopiesTheBest) {
  ASSERT_TRUE(temps.init(sizing(1), true, 0, 1, false, CModdedPeptideOptions{}, true));
  const std::size_t capacity = temps.fragmentList.size();
  // Three entries past the capacity force exactly one doubling. The ion numbers checked below show
  // that the entries written before the growth survive it in order.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(capacity) + 3; ++i) {
    temps.addFragment(3, static_cast<std::uint32_t>(i), 0, i);
  }
  EXPECT_EQ(temps.fragmentList.size(), 2 * capacity);
  for (std::int32_t i = 0; i < temps.fragmentCount; ++i) {
    EXPECT_EQ(temps.fragmentList[static_cast<std::size_t>(i)].ionNumber, i);
  }
  temps.keepBestFragments();
  EXPECT_EQ(temps.bestFragmentCount(), static_cast<std::int32_t>(capacity) + 3);
  // With keepFragments off, addFragment() must drop its input. The list is cleared first, so a
  // count of 0 can only mean that nothing was added.
  temps.keepFragments = false;
  temps.clearFragments();
  temps.addFragment(3, 1, 0, 1);
  EXPECT_EQ(temps.fragmentCount, 0);
}

}  // namespace
}  // namespace korvex
