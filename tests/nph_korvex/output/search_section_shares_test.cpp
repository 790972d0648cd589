// A chunk's records built in shares on the search's threads are the ones
// built one after another: every position once, in order, each with its own
// query's values and its own instrument's series, however the chunk's
// queries fall into shares; and the threads kept between chunks run every
// share of every run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/search_section_writers.h"
#include "nph_korvex/output/share_threads.h"

namespace korvex::test {
namespace {

// count queries with values of their own, spread over three instruments.
CQueryArray chunkOf(int count) {
  CQueryArray array(nullptr);
  for (int p = 0; p < count; ++p) {
    auto query = std::make_shared<QUERY>(nullptr, false);
    query->mr = 1000.0 + p;
    query->precursorMz = 501.0 + p;
    query->charge = 1 + p % 3;
    query->instrumentIndex = (p * 7) % 3;
    array.queries.push_back(query);
  }
  return array;
}

struct Built {
  std::vector<SummaryQuery> summary;
  std::vector<int> asked;  // the instruments whose series were asked for
};

Built build(const CQueryArray& array, int threads) {
  Built built;
  SearchSectionSettings settings;
  settings.searchThreads = threads;
  settings.seriesCodes = [&built](int instrument) {
    built.asked.push_back(instrument);
    return std::vector<int>(19, instrument + 1);
  };
  SearchSectionWriters writers(settings);
  writers.beginChunk({nullptr, nullptr, &array}, true);
  built.summary = writers.summaryResults(nullptr).queries;
  return built;
}

// Chunks smaller than one share, fewer queries than threads, an odd count
// that splits unevenly, and shares of several sizes.
TEST(SearchSectionShares, RecordsAreThoseBuiltInTurn) {
  for (const int count : {0, 1, 5, 33, 101, 257}) {
    const CQueryArray array = chunkOf(count);
    const Built inTurn = build(array, 1);
    for (const int threads : {2, 3, 8, 64}) {
      const Built shared = build(array, threads);
      ASSERT_EQ(shared.summary.size(), static_cast<std::size_t>(count));
      for (int p = 0; p < count; ++p) {
        const SummaryQuery& q = shared.summary[static_cast<std::size_t>(p)];
        const SummaryQuery& expected = inTurn.summary[static_cast<std::size_t>(p)];
        EXPECT_EQ(q.index, p) << count << " queries, " << threads << " threads";
        EXPECT_EQ(q.experimentalMr, 1000.0 + p);
        EXPECT_EQ(q.charge, expected.charge);
        EXPECT_EQ(q.seriesCodes, std::vector<int>(19, (p * 7) % 3 + 1)) << p;
      }
      EXPECT_EQ(shared.asked, inTurn.asked) << count << " queries, " << threads << " threads";
    }
  }
}

// The kept threads take every share of every run exactly once, whether a
// run asks for more shares than the last (threads started then), fewer
// (threads left idle) or more than there are threads; a share's failure
// reaches the caller after the other shares ran, and the next run works.
TEST(SearchSectionShares, KeptThreadsRunEveryShareOfEveryRun) {
  ShareThreads threads(4);
  for (const std::size_t workers : {1, 3, 2, 4, 9, 1, 4, 4}) {
    std::vector<std::atomic<int>> ran(workers);
    threads.run(workers, [&](std::size_t w) { ran[w].fetch_add(1); });
    for (std::size_t w = 0; w < workers; ++w) {
      EXPECT_EQ(ran[w].load(), 1) << workers << " shares, share " << w;
    }
    EXPECT_LE(threads.threadsStarted(), 3U);
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(threads.run(4,
                           [&](std::size_t w) {
                             ran.fetch_add(1);
                             if (w == 2) throw std::runtime_error("share");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 4);
  ran = 0;
  threads.run(4, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace korvex::test
