#include "kxparser/resfile/kx_fdr_query_processor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kxparser_internal {
namespace {

// Per-query target and decoy matches held in memory; -1 means no match.
class ListExtractor : public kx_fdr_query_data_extractor {
 public:
  struct Query {
    Query(double t = -1, double d = -1, std::string tk = "", std::string dk = "")
        : target(t), decoy(d), targetKey(std::move(tk)), decoyKey(std::move(dk)) {}
    double target;
    double decoy;
    std::string targetKey;
    std::string decoyKey;
  };
  explicit ListExtractor(std::vector<Query> queries) : m_queries(std::move(queries)) {}
  int getNumQueries() const override {
    ++calls;
    return static_cast<int>(m_queries.size());
  }
  bool hasMatch(int query, bool decoy) const override {
    ++calls;
    return value(query, decoy) != -1;
  }
  double getExpectValue(int query, bool option, bool decoy) const override {
    ++calls;
    lastOption = option;
    return value(query, decoy);
  }
  std::string getUniqueKey(int query, bool decoy) const override {
    ++calls;
    const Query& q = m_queries[static_cast<std::size_t>(query) - 1];
    return decoy ? q.decoyKey : q.targetKey;
  }
  mutable int calls = 0;
  mutable bool lastOption = false;

 private:
  double value(int query, bool decoy) const {
    const Query& q = m_queries[static_cast<std::size_t>(query) - 1];
    return decoy ? q.decoy : q.target;
  }
  std::vector<Query> m_queries;
};

struct Outcome {
  bool found;
  double closest;
  double threshold;
  int targets;
  int decoys;
};

Outcome run(ListExtractor& extractor, double targetFdr, int mode = 0, int decoyMode = 0,
            bool secondFlag = false) {
  kx_fdr_query_processor processor(true, secondFlag, &extractor);
  Outcome out{};
  out.found = processor.getThresholdForFDR(true, targetFdr, mode, decoyMode, out.closest,
                                           out.threshold, &out.targets, &out.decoys);
  return out;
}

TEST(FdrThreshold, NothingFoundWithoutMatchesOrWithALoneDecoy) {
  for (const auto& queries :
       std::vector<std::vector<ListExtractor::Query>>{{}, {{}, {}}, {{-1, 0.01}}}) {
    ListExtractor extractor(queries);
    const Outcome out = run(extractor, 0.01);
    EXPECT_FALSE(out.found);
    EXPECT_EQ(out.closest, -1);
    EXPECT_EQ(out.threshold, -1);
    EXPECT_EQ(out.targets, -1);
    EXPECT_EQ(out.decoys, -1);
  }
}

// A lone target is counted at its own value: the cut keeps what it counts.
TEST(FdrThreshold, OnlyTargetsGiveZeroAtTheLargestValue) {
  ListExtractor lone({ListExtractor::Query(0.01, -1)});
  const Outcome one = run(lone, 0.01);
  EXPECT_TRUE(one.found);
  EXPECT_EQ(one.threshold, 0.01);
  EXPECT_EQ(one.targets, 1);

  ListExtractor extractor({{0.02}, {0.5}, {0.001}});
  const Outcome out = run(extractor, 0.01);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.closest, 0);
  EXPECT_EQ(out.threshold, 0.5);
  EXPECT_EQ(out.targets, 3);
  EXPECT_EQ(out.decoys, 0);
  EXPECT_TRUE(extractor.lastOption);
}

TEST(FdrThreshold, RefusedCallsNeverTouchTheExtractor) {
  const struct {
    bool first;
    bool second;
    double targetFdr;
    int decoyMode;
  } kCases[] = {{true, false, 0, 0},    {true, false, -0.1, 0}, {false, false, 0.01, 0},
                {true, false, 0.01, 2}, {true, true, 0.01, 0},  {true, false, 0.01, 4},
                {true, false, 0.01, 7}};
  for (const auto& c : kCases) {
    ListExtractor extractor({ListExtractor::Query(0.01, 0.02)});
    kx_fdr_query_processor processor(c.first, c.second, &extractor);
    double closest = 5;
    double threshold = 5;
    int targets = 5;
    EXPECT_FALSE(processor.getThresholdForFDR(true, c.targetFdr, 0, c.decoyMode, closest, threshold,
                                              &targets, nullptr));
    EXPECT_EQ(extractor.calls, 0);
    EXPECT_EQ(closest, -1);
    EXPECT_EQ(threshold, -1);
    EXPECT_EQ(targets, -1);
  }
  // Modes 3 (always) and 4 (second flag set) run.
  ListExtractor extractor({{0.01}, {0.02}});
  EXPECT_TRUE(run(extractor, 0.01, 0, 3).found);
  EXPECT_TRUE(run(extractor, 0.01, 0, 4, true).found);
}

TEST(FdrThreshold, ValuesAreKeptInsideZeroToOne) {
  // Only targets: the largest value kept is the threshold, and every kept
  // match is counted. 1 is kept, 1.00001 is dropped, 1e-30 (nothing left
  // of it at four digits) is kept as the best.
  const struct {
    double candidate;
    double other;
    double expected;
    int targets;
  } kCases[] = {{1.0, 0.3, 1.0, 3},
                {1.00001, 0.3, 0.3, 2},
                {1e-30, 0.3, 0.3, 3},
                {0.012345, 0.001, 0.012345, 3},
                {0.5, 0.3, 0.5, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.candidate);
    ListExtractor extractor({{c.candidate}, {c.other}, {0.00001}});
    const Outcome out = run(extractor, 0.01);
    EXPECT_DOUBLE_EQ(out.threshold, c.expected);
    EXPECT_EQ(out.targets, c.targets);
  }
  ListExtractor negative({{-0.5}, {0}, {0.2}, {0.1}});
  EXPECT_DOUBLE_EQ(run(negative, 0.01).threshold, 0.2);
}

TEST(FdrThreshold, MergedModeCountsEachKeyOnceWithItsLowestValue) {
  ListExtractor extractor({{0.5, -1, "PEPA"}, {0.01, -1, "PEPA"}, {0.2, -1, "PEPB"}});
  const Outcome separate = run(extractor, 0.01, 0);
  EXPECT_EQ(separate.threshold, 0.5);
  EXPECT_EQ(separate.targets, 3);
  const Outcome merged = run(extractor, 0.01, kx_fdr_query_processor::kMergedMode);
  EXPECT_TRUE(merged.found);
  EXPECT_EQ(merged.threshold, 0.2);
  EXPECT_EQ(merged.targets, 2);
}

// Sorted: 0.9 D, 0.8 T, 0.5 T, 0.4 D, 0.3 T, 0.2 T, 0.1 T, 0.05 T (6 T, 2 D).
// At 0.9: T 6, D 2, u 0.333 (new best). At 0.8: T 6, D 1, 0.1667 (new best).
// At 0.5: T 5, D 1, 0.2. At 0.4: T 4, D 1, 0.25. At 0.3: T 4, D 0, u 0:
// recorded because the best is farther from 0.05 than 0 is, and the walk
// finishes.
TEST(FdrThreshold, MixedListGivesTheHandComputedThreshold) {
  ListExtractor extractor({{0.8, 0.9}, {0.5, 0.4}, {0.3}, {0.2}, {0.1}, {0.05}});
  const Outcome loose = run(extractor, 0.2);
  EXPECT_TRUE(loose.found);
  EXPECT_NEAR(loose.closest, 1.0 / 6, 1e-12);
  EXPECT_EQ(loose.threshold, 0.8);
  EXPECT_EQ(loose.targets, 6);
  EXPECT_EQ(loose.decoys, 1);

  const Outcome strict = run(extractor, 0.05);
  EXPECT_TRUE(strict.found);
  EXPECT_EQ(strict.closest, 0);
  EXPECT_EQ(strict.threshold, 0.3);
  EXPECT_EQ(strict.targets, 4);
  EXPECT_EQ(strict.decoys, 0);

  // The decoy count is written only beside the target count.
  kx_fdr_query_processor processor(true, false, &extractor);
  double closest = 0;
  double threshold = 0;
  int decoys = 77;
  processor.getThresholdForFDR(true, 0.2, 0, 0, closest, threshold, nullptr, &decoys);
  EXPECT_EQ(decoys, 77);
}

// Matches of one value, or of values alike in their first four digits, are
// cut together: each count is the number of matches at or under the
// threshold beside it, as anyone counting again from the values finds.
TEST(FdrThreshold, TiedValuesAreKeptOrDroppedTogether) {
  const struct {
    std::vector<ListExtractor::Query> queries;
    double targetFdr;
  } kCases[] = {
      // 40 targets and 2 decoys at one value below 50 targets: cutting the
      // tie one match at a time would stop inside it.
      {[] {
         std::vector<ListExtractor::Query> q;
         for (int i = 0; i < 50; ++i) q.emplace_back(0.001);
         for (int i = 0; i < 40; ++i) q.emplace_back(0.02, i < 2 ? 0.02 : -1);
         for (int i = 0; i < 10; ++i) q.emplace_back(0.5, 0.5);
         return q;
       }(),
       0.03},
      // Decoys a hair above the targets' value, the same at four digits.
      {[] {
         std::vector<ListExtractor::Query> q;
         for (int i = 0; i < 100; ++i) q.emplace_back(0.013840, i < 1 ? 0.0138449 : -1);
         for (int i = 0; i < 20; ++i) q.emplace_back(0.3, 0.3);
         return q;
       }(),
       0.01},
  };
  for (const auto& c : kCases) {
    ListExtractor extractor(c.queries);
    const Outcome out = run(extractor, c.targetFdr);
    ASSERT_TRUE(out.found);
    int targets = 0;
    int decoys = 0;
    for (const ListExtractor::Query& q : c.queries) {
      targets += kx_fdr_query_processor::isCounted(q.target, out.threshold) ? 1 : 0;
      decoys += kx_fdr_query_processor::isCounted(q.decoy, out.threshold) ? 1 : 0;
    }
    EXPECT_EQ(out.targets, targets) << out.threshold;
    EXPECT_EQ(out.decoys, decoys) << out.threshold;
    EXPECT_NEAR(out.closest, static_cast<double>(decoys) / targets, 1e-12);
  }
}

}  // namespace
}  // namespace kxparser_internal
