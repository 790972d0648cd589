// A chunk's records built in shares on the search's threads are the ones
// built one after another: every position once, in order, each with its own
// query's values and its own instrument's series, however the chunk's
// queries fall into shares.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/search_section_writers.h"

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

}  // namespace
}  // namespace korvex::test
