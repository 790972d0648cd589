/*
 * Checks the score tables that a chunk of queries is searched with. setupIonScoreTables fills a
 * SearchData from a tolerance, a unit and a QueryArrayHolder, and the tests read the result
 * directly or through the view from ionScoreTablesOf. The fixture keeps one SearchData for the
 * whole of a test, so a second set-up in the same test starts from the tables of the one before.
 * Expected values are worked out by hand: the probability from the tolerance, the row count from
 * mass, peaks, tags and residue bound, the entries from binomial formulas.
 */
#include "nph_korvex/scoring/ion_score_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query_array.h"

namespace korvex {
namespace {

class IonScoreTablesTest : public ::testing::Test {
 protected:
  IonScoreTablesTest() : data(nullptr), holder(nullptr) { holder.residueBound = 0; }

  // The two 2s are the counts that the tag rule adds up: 70 tags give 70 x (2 + 2) + 10 = 290.
  bool setup(double tolerance, int unit, bool doubleIons = false) {
    return setupIonScoreTables(data, tolerance, unit, holder, 2, 2, doubleIons);
  }

  SearchData data;
  QueryArrayHolder holder;
};

TEST_F(IonScoreTablesTest, MatchProbabilityByUnit) {
  struct Case {
    double tolerance;
    int unit;
    double p;
  };
  // The full window width, twice the tolerance in Da, is divided by 111 and joined in quadrature
  // with 0.05 (0.0025 is its square). So 0.5 Da and 500 mmu share 1/111, and 0.001 kDa gives
  // 2/111. The 4 Da row carries an extra factor of 2: 2 x sqrt(0.0052 + 0.0025) = 0.1754.
  const Case cases[] = {
      {0.5, kUnitDa, std::sqrt(std::pow(1.0 / 111, 2) + 0.0025)},
      {4.0, kUnitDa, 2 * std::sqrt(std::pow(8.0 / 111, 2) + 0.0025)},
      {20.0, kUnitPpm, std::sqrt(0.0002 * 0.0002 + 0.0025)},
      {500.0, kUnitMmu, std::sqrt(std::pow(1.0 / 111, 2) + 0.0025)},
      {0.001, kUnitKDa, 1 * std::sqrt(std::pow(2.0 / 111, 2) + 0.0025)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(setup(c.tolerance, c.unit));
    EXPECT_NEAR(data.matchProbability, c.p, 1e-12) << c.tolerance << " " << c.unit;
  }
  // These lines check the hand-made expectations themselves, so that a slip in a formula above
  // does not go unnoticed.
  EXPECT_NEAR(cases[0].p, 0.0508, 1e-4);
  EXPECT_NEAR(cases[1].p, 0.1754, 1e-4);
  EXPECT_NEAR(cases[2].p, 0.05, 1e-4);
}

// The tables a chunk keeps from the last one are the ones it would have
// built; any change of rows, tolerance or unit builds them again.
TEST_F(IonScoreTablesTest, TablesKeptOnlyWhenTheyWouldComeOutTheSame) {
  struct Case {
    const char* what;
    double tolerance;
    int unit;
    int selectedPeaks;
    bool doubleIons;
  };
  // The order of the cases matters, because each set-up meets the tables left by the one before.
  // With 300 selected peaks 310 rows are needed, and the last case has to come back to the first
  // size.
  const Case cases[] = {
      {"the same chunk again", 0.5, kUnitDa, 0, false},
      {"a wider tolerance", 0.8, kUnitDa, 0, false},
      {"another unit", 0.5, kUnitMmu, 0, false},
      {"another unit of the same width", 500.0, kUnitMmu, 0, false},
      {"more rows", 0.5, kUnitDa, 300, false},
      {"double ions", 0.5, kUnitDa, 200, true},
      {"back to the first", 0.5, kUnitDa, 0, false},
  };
  // The holder shares this object, so a count changed in the loop is seen by the next set-up.
  auto query = std::make_shared<QUERY>(nullptr, false);
  holder.array.queries = {query};
  holder.residueBound = 120;
  for (const Case& c : cases) {
    query->selectedPeakCount = c.selectedPeaks;
    ASSERT_TRUE(setup(c.tolerance, c.unit, c.doubleIons)) << c.what;
    // A new SearchData has nothing to keep and so gives the reference. The comparisons are exact
    // even for doubles, since kept tables must equal rebuilt ones bit for bit.
    SearchData fresh(nullptr);
    ASSERT_TRUE(setupIonScoreTables(fresh, c.tolerance, c.unit, holder, 2, 2, c.doubleIons));
    EXPECT_EQ(data.maxIons, fresh.maxIons) << c.what;
    EXPECT_EQ(data.matchProbability, fresh.matchProbability) << c.what;
    EXPECT_EQ(data.ionScores, fresh.ionScores) << c.what;
    EXPECT_EQ(data.binomialScores, fresh.binomialScores) << c.what;
    EXPECT_EQ(data.minSignificantMatches, fresh.minSignificantMatches) << c.what;
  }
}

TEST_F(IonScoreTablesTest, PercentIsRefusedAndChangesNothing) {
  EXPECT_FALSE(setup(0.1, kUnitPercent));
  EXPECT_EQ(data.maxIons, 0);
  EXPECT_TRUE(data.ionScores.empty());
  EXPECT_FALSE(setup(0.1, 9));
}

TEST_F(IonScoreTablesTest, EmptyChunkStillCoversFullLengthPeptides) {
  ASSERT_TRUE(setup(0.5, kUnitDa));
  EXPECT_EQ(data.maxIons, kMinIonScoreRows - 1);
  // Row n holds the entries k = 0..n, so 256 rows need 256 x 257 / 2 = 32896 values in a
  // triangular layout.
  EXPECT_EQ(data.binomialScores.size(), 256u * 257u / 2u);
  EXPECT_EQ(data.minSignificantMatches.size(), 256u);
}

TEST_F(IonScoreTablesTest, RowsReachEveryQuerysMassAndPeaks) {
  auto heavy = std::make_shared<QUERY>(nullptr, false);
  heavy->mr = 40000.0;  // ceil(40000 / 111) = 361 rows are read
  auto peaky = std::make_shared<QUERY>(nullptr, false);
  peaky->selectedPeakCount = 300;
  holder.array.queries = {heavy};
  ASSERT_TRUE(setup(0.5, kUnitDa));
  EXPECT_EQ(data.maxIons, 361);
  // The list is replaced rather than extended, so one query at a time decides the size, and the
  // count must also go down again: 361, then 300 + 10 = 310.
  holder.array.queries = {peaky};
  ASSERT_TRUE(setup(0.5, kUnitDa));
  EXPECT_EQ(data.maxIons, 310);
  auto tagged = std::make_shared<QUERY>(nullptr, false);
  tagged->tagCount = 70;  // 70 x (2 + 2) + 10
  holder.array.queries = {tagged};
  ASSERT_TRUE(setup(0.5, kUnitDa));
  EXPECT_EQ(data.maxIons, 290);
  holder.array.queries.clear();
  holder.residueBound = 200;
  // With double ions the residue bound counts twice: 2 x 200 + 10 = 410.
  ASSERT_TRUE(setup(0.5, kUnitDa, true));
  EXPECT_EQ(data.maxIons, 410);
}

TEST_F(IonScoreTablesTest, BinomialAndScoreEntries) {
  ASSERT_TRUE(setup(0.5, kUnitDa));
  const IonScoreTables view = ionScoreTablesOf(data);
  EXPECT_EQ(view.maxIons, data.maxIons);
  EXPECT_NEAR(view.binomial(10, 3), -10 * std::log10(120.0), 1e-9);
  EXPECT_NEAR(view.binomial(10, 10), 0.0, 1e-9);
  // p is about 0.0508, so 20 p is about 1.02 and its ceiling is 2: k = 1 lies below that limit and
  // k = 5 above it.
  const double p = data.matchProbability;
  // k at or below ceil(n p) scores 0.
  EXPECT_EQ(view.ionScore(20, 1), 0.0);
  // binomial() already holds -10 log10 of the coefficient, so just the powers of p and 1 - p are
  // added to it.
  const double expected = view.binomial(20, 5) - 10 * (15 * std::log10(1 - p) + 5 * std::log10(p));
  EXPECT_NEAR(view.ionScore(20, 5), expected, 1e-9);
  EXPECT_EQ(view.ionScore(20, 21), 0.0);
}

TEST_F(IonScoreTablesTest, SignificanceAtTheFivePercentCut) {
  ASSERT_TRUE(setup(0.5, kUnitDa));
  const IonScoreTables view = ionScoreTablesOf(data);
  // This is -10 log10(0.05).
  EXPECT_NEAR(significanceThreshold(), 13.0103, 1e-4);
  // The error fraction 1/111 decides these rows: one match in five is
  // already beyond the cut, two in twenty, three in sixty.
  const int expected[][2] = {{1, 1}, {5, 1}, {20, 2}, {60, 3}};
  // Exactly one chance match in five has a probability of about 0.043, under 0.05; one in twenty
  // has about 0.15, so that row needs two.
  for (const auto& row : expected) {
    EXPECT_EQ(view.minSignificantMatches[row[0]], row[1]) << row[0];
  }
  // Without trials only a match beyond them would count.
  EXPECT_EQ(view.minSignificantMatches[0], 1);
  // Of the scored entries, those beyond the cut lower the row's value.
  for (int n = 1; n <= 60; ++n) {
    for (int k = 0; k <= n; ++k) {
      // The check runs one way: a score beyond the cut bounds the row's value from above, while
      // the row may be lower still.
      if (view.ionScore(n, k) > significanceThreshold()) {
        EXPECT_LE(view.minSignificantMatches[n], k);
      }
    }
  }
}

}  // namespace
}  // namespace korvex
