#include "nph_korvex/util/seq_iterator_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_results.h"

namespace korvex {
namespace {

using test::roleOf;

class SeqIteratorArrayTest : public ::testing::Test {
 protected:
  SeqIteratorArrayTest() {
    test::useRoleResults(m_settings);
    m_settings.decoySearch = true;
    m_settings.librarySearch = true;
  }
  void expectAll(CSeqIteratorArray& array, ResultRole role) {
    for (int t = 0; t < 2; ++t) {
      for (int g = 0; g < 2; ++g)
        EXPECT_EQ(roleOf(array.context(t, g)->currentResults()), role) << t << g;
    }
  }
  // Files a candidate of peptide in accession's protein into slot (t, g).
  void file(CSeqIteratorArray& array, int t, int g, const std::string& peptide,
            const std::string& accession) {
    CrosslinkSlot* slot = array.slot(t, g);
    ASSERT_NE(slot, nullptr);
    CPepResProtein& occurrence = slot->occurrences.emplace_back();
    occurrence.accession = accession;
    CrosslinkEntryRecord& entry = slot->entries.emplace_back();
    entry.accession = accession;
    CrosslinkCandidateTuple& c = entry.candidates.emplace_back();
    c.peptide = peptide;
    c.occurrences.push_back(&occurrence);
  }
  SearchContextSettings m_settings;
};

TEST_F(SeqIteratorArrayTest, ContextsAreMadeOnceAndSwitchResultsOverThreadsAndGroups) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, false);
  seqIterateExtra* first = array.context(1, 1);
  EXPECT_EQ(first->threadNumber(), 1);
  EXPECT_EQ(first->modGroup(), 1);
  EXPECT_EQ(first->status(), -2);
  expectAll(array, ResultRole::kTarget);
  array.selectDecoyResults();
  expectAll(array, ResultRole::kDecoy);
  array.selectAlternateResults();
  expectAll(array, ResultRole::kLibrary);
  array.selectTargetResultsOfThread(0);
  EXPECT_EQ(roleOf(array.context(0, 1)->currentResults()), ResultRole::kTarget);
  EXPECT_EQ(roleOf(array.context(1, 0)->currentResults()), ResultRole::kLibrary);
  array.selectTargetResults();
  expectAll(array, ResultRole::kTarget);

  array.createArray(2, false, true, false);  // an error-tolerant pass reuses the contexts
  EXPECT_EQ(array.context(1, 1), first);
  expectAll(array, ResultRole::kErrorTolerant);
  array.selectDecoyResults();
  array.selectTargetResults();
  expectAll(array, ResultRole::kErrorTolerant);

  array.initThreads(1, true, 300, 1);
  EXPECT_EQ(array.threadCount(), 1);
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 101);
  EXPECT_EQ(array.context(1, 1)->frameBufferSize(), 0);
  array.clearThreads(true);
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 101);
  array.clearThreads(false);
  EXPECT_EQ(array.context(0, 1)->frameBufferSize(), 0);
}

TEST_F(SeqIteratorArrayTest, GatheringOverTheLimitRefusesAndKeepsTheSlots) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, true);
  file(array, 0, 0, "PEPK", "A");
  file(array, 1, 1, "KLMR", "B");
  file(array, 1, 0, "WWK", "C");
  std::int64_t total = 0;
  EXPECT_FALSE(array.countCrossLinkCandidates(2, total));
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(array.crosslinkCandidates().empty());
  EXPECT_EQ(array.slot(1, 1)->entries.size(), 1u);
  EXPECT_TRUE(array.countCrossLinkCandidates(3, total));
  ASSERT_EQ(array.crosslinkCandidates().size(), 3u);
  // Slot order: thread, then group.
  EXPECT_EQ(array.crosslinkCandidates()[0].peptide, "PEPK");
  EXPECT_EQ(array.crosslinkCandidates()[1].peptide, "WWK");
  EXPECT_EQ(array.crosslinkCandidates()[2].peptide, "KLMR");
  EXPECT_TRUE(array.slot(1, 1)->entries.empty());
}

TEST_F(SeqIteratorArrayTest, TwoProteinsSharingAPeptideGiveOneCandidateWithTwoOccurrences) {
  CSeqIteratorArray array(&m_settings, 2);
  array.createArray(2, false, false, true, CrosslinkIteratorFunctor(1, true, 0));
  file(array, 0, 0, "PEPK", "A");
  file(array, 0, 1, "KLMR", "A");
  file(array, 1, 0, "PEPK", "B");
  std::int64_t total = 0;
  ASSERT_TRUE(array.countCrossLinkCandidates(10, total));
  EXPECT_EQ(array.collectCrossLinkPeptides(), 2);
  const auto& candidates = array.crosslinkCandidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].peptide, "PEPK");
  ASSERT_EQ(candidates[0].occurrences.size(), 2u);
  EXPECT_EQ(candidates[0].occurrences[0]->accession, "A");
  EXPECT_EQ(candidates[0].occurrences[1]->accession, "B");
  EXPECT_EQ(candidates[1].peptide, "KLMR");

  array.setPairCount(4);
  CrosslinkPair pair;
  EXPECT_TRUE(array.crosslinkPair(1, pair));
  EXPECT_EQ(pair.first, 0);
  EXPECT_EQ(pair.second, 1);
  EXPECT_FALSE(array.crosslinkPair(4, pair));
}

TEST_F(SeqIteratorArrayTest, WithoutCollectionThereAreNoSlots) {
  CSeqIteratorArray array(&m_settings, 1);
  array.createArray(2, false, false, false);
  EXPECT_EQ(array.slot(0, 0), nullptr);
  EXPECT_EQ(array.context(0, 0)->crosslinkSlot(), nullptr);
  CrosslinkPair pair;
  EXPECT_FALSE(array.crosslinkPair(0, pair));
}

}  // namespace
}  // namespace korvex
