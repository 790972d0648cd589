// Score histograms read zeros until something is counted, and counts and
// added rows land in their own iteration's bins. Over several chunks of
// queries, bin 0 counts the entries that matched no query of any chunk.

#include "nph_korvex/results/score_histograms.h"

#include <gtest/gtest.h>

#include "nph_korvex/results/entries_matched_across_chunks.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace korvex {
namespace {

bool allZero(std::span<const std::int32_t> row) {
  return row.size() == ScoreHistograms::kBins &&
         std::ranges::all_of(row, [](std::int32_t c) { return c == 0; });
}

TEST(ScoreHistograms, CountsAndAddedRowsLandInTheirIterationAndClearToZero) {
  ScoreHistograms histograms;
  EXPECT_TRUE(allZero(histograms.row(9)));
  histograms.add(1, std::vector<std::int32_t>(ScoreHistograms::kBins, 0));
  EXPECT_TRUE(allZero(histograms.row(1)));

  histograms.count(2, 5);
  histograms.count(2, ScoreHistograms::kBins - 1);
  histograms.add(2, std::vector<std::int32_t>{1, 0, 0, 0, 0, 4});
  const auto two = histograms.row(2);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[5], 5);
  EXPECT_EQ(two[ScoreHistograms::kBins - 1], 1);
  EXPECT_TRUE(allZero(histograms.row(1)));
  EXPECT_TRUE(allZero(histograms.row(3)));

  histograms.clear();
  EXPECT_TRUE(allZero(histograms.row(2)));
  histograms.add(0, std::vector<std::int32_t>{0, 7});
  EXPECT_EQ(histograms.row(0)[1], 7);
}

// Six entries of two databases searched in chunks, each chunk counting in
// bin 0 the entries that matched none of its queries: after each chunk,
// bin 0 less the entries that matched only in earlier chunks is the count of
// entries no chunk so far matched, as one chunk of all those queries counts.
TEST(ScoreHistograms, BinZeroOverChunksCountsTheEntriesNoChunkMatched) {
  // The last is described outside a database, without a number.
  const std::vector<std::uint64_t> entries{entryKey(0, 0, 1), entryKey(0, 0, 2),
                                           entryKey(0, 1, 2), entryKey(1, 0, 1),
                                           entryKey(1, 0, 7000), entryKey(0, 0, -1)};
  // Per chunk, the entries (by position above) that matched; a repeat is
  // an entry matched through two rule sets.
  const std::vector<std::vector<int>> chunks{{0, 1}, {1, 1, 2}, {}, {3, 5}, {0}, {4, 5}};
  EntriesMatchedAcrossChunks history;
  std::vector<bool> everMatched(entries.size(), false);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    SCOPED_TRACE(c);
    ScoreHistograms histograms;
    std::vector<bool> matched(entries.size(), false);
    for (const int e : chunks[c]) {
      histograms.noteMatchedEntry(entries[static_cast<std::size_t>(e)]);
      matched[static_cast<std::size_t>(e)] = everMatched[static_cast<std::size_t>(e)] = true;
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (!matched[e]) histograms.count(0, 0);
    }
    histograms.removeFromBinZero(history.addChunk(histograms.matchedEntries()));
    EXPECT_EQ(histograms.row(0)[0], std::ranges::count(everMatched, false));
  }
  // A new pass starts from nothing.
  history.forget();
  EXPECT_EQ(history.addChunk({}), 0);
}

// A chunk's list is the threads' lists one after another, each ascending,
// with entries repeated between threads: however many such runs (none,
// one, a few, more than are merged, falling back to a sort), each entry
// counts once, as the same entries given sorted count.
TEST(ScoreHistograms, EntriesOfThreadsInAnyOrderCountOnce) {
  const auto threadsOf = [](int threads, int perThread, bool reversed) {
    std::vector<std::uint64_t> keys;
    for (int t = 0; t < threads; ++t) {
      for (int i = 0; i < perThread; ++i) {
        const int entry = reversed ? 1000 - (t * 7 + i * 3) % 500 : (t * 7 + i * 3) % 500;
        keys.push_back(entryKey(t % 2, 0, entry));
      }
      if (!reversed) std::sort(keys.end() - perThread, keys.end());
    }
    return keys;
  };
  for (const auto& [threads, perThread, reversed] :
       {std::tuple{0, 0, false}, {1, 40, false}, {8, 60, false}, {200, 3, false},
        {3, 50, true}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads of " << perThread);
    const std::vector<std::uint64_t> first = threadsOf(threads, perThread, reversed);
    const std::vector<std::uint64_t> second = threadsOf(threads + 1, perThread + 5, reversed);
    EntriesMatchedAcrossChunks given;
    EntriesMatchedAcrossChunks sorted;
    for (const auto* chunk : {&first, &second, &first}) {
      std::vector<std::uint64_t> ordered = *chunk;
      std::ranges::sort(ordered);
      EXPECT_EQ(given.addChunk(*chunk), sorted.addChunk(ordered));
    }
  }
}

}  // namespace
}  // namespace korvex
