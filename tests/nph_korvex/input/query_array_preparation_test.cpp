// The query array's chunk preparation: intensity iterations, the per-group
// mass indexes, the fingerprint tables, the keyword lookups and a whole
// sortAndPrepare with the real query preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/input/query_terms.h"
#include "query_fixture.h"

namespace korvex {
namespace {

// Gives every group the same single residue row and no exclusion masses, so expected index values
// can be worked out by hand. Tests change groups, row or allowance before they build.
class OneRowGroups : public QueryModGroupSource {
 public:
  int groupCount() const override { return groups; }
  std::int32_t isotopeStep(int) const override { return 65536; }
  ResidueMassBounds residueBounds(int) const override { return row; }
  bool excludesPeaks() const override { return false; }
  const std::vector<double>* exclusionMasses(int, int) const override { return nullptr; }
  int componentRowCount(int) const override { return 1; }
  ResidueMassBounds componentRowBounds(int, int) const override { return row; }
  std::int32_t massStepAllowance() const override { return allowance; }

  int groups = 1;
  // In Da: residues from 57 to 186, and 18 added once to the lightest and to the heaviest peptide
  // sum. The allowance below is 65536 steps, which is 1 Da.
  ResidueMassBounds row{massToInt(57.0), massToInt(186.0), massToInt(18.0), massToInt(18.0)};
  std::int32_t allowance = 65536;
};

// Three probability rows: proteins under 10 residues, under 100, longer.
class ThreeRowModel : public PmfExpectationSource {
 public:
  int rowCount() const override { return 3; }
  int rowForLength(int length) const override { return length < 10 ? 1 : (length < 100 ? 2 : 3); }
  // Linear in the row and in the peptide length, so an expected table value is a plain product.
  // Rows count from 1.
  double expectation(int row, int peptideLength) const override {
    return 0.001 * row * peptideLength;
  }
  double modFactor(int) const override { return 1.0; }
};

class QueryArrayPreparationTest : public test::QueryFixture {
 protected:
  // Sets the mass window directly instead of deriving it from a tolerance, so index tests control
  // the exact bounds.
  std::shared_ptr<QUERY> windowQuery(double low, double high, double intensity = 0.0) {
    auto q = std::make_shared<QUERY>(&context, false);
    q->mr = (low + high) / 2;
    q->flags = kQueryHasMass;
    q->lowerMass = massToInt(low);
    q->upperMass = massToInt(high);
    q->intensity = intensity;
    return q;
  }
  // The windows rise by 1 Da, so the array is already in mass order. nonEtagCount is set by hand
  // because sortAndPrepare, which would count it, is not run. The intensities need at least count
  // values, as they are read without a check.
  CQueryArray arrayOf(int count, const std::vector<double>& intensities) {
    CQueryArray array(&context);
    for (int i = 0; i < count; ++i) {
      array.queries.push_back(
          windowQuery(1000.0 + i, 1001.0 + i, intensities[static_cast<std::size_t>(i)]));
    }
    array.nonEtagCount = count;
    return array;
  }

  OneRowGroups groups;
};

TEST_F(QueryArrayPreparationTest, TwentyFiveQueriesMakeSevenIterations) {
  std::vector<double> intensities;
  // 7 and 25 share no factor, so the 25 remainders differ.
  for (int i = 0; i < 25; ++i) intensities.push_back((i * 7) % 25);  // distinct
  CQueryArray array = arrayOf(25, intensities);
  buildIntensityIterations(array, true);
  // Queries are ranked by intensity within blocks of ten in mass order, here 10, 10 and 5.
  // Iteration 0 takes ranks 0 to 3 of the three blocks, 4 * 3 = 12. Rank 4 exists in all three
  // blocks and adds 3, giving 15; ranks 5 to 9 exist in two and add 2 each, up to 25. Entries past
  // the last iteration repeat the end.
  const std::array<std::int32_t, 10> ends = {12, 15, 17, 19, 21, 23, 25, 25, 25, 25};
  EXPECT_EQ(array.iterationEnd, ends);
  EXPECT_EQ(array.iterationCount, 7);
  for (const auto& query : array.queries) {
    const int expected = query->intensityRank < 4 ? 0 : query->intensityRank - 3;
    EXPECT_EQ(query->iteration, expected);
  }
  // Iteration 0 lists rank 0 of every block first, each rank in mass order.
  ASSERT_EQ(array.intensityOrder.size(), 25u);
  int lastRank = -1;
  for (int i = 0; i < 12; ++i) {
    const QUERY& q =
        *array.queries[static_cast<std::size_t>(array.intensityOrder[static_cast<std::size_t>(i)])];
    EXPECT_GE(q.intensityRank, lastRank);
    lastRank = q.intensityRank;
  }
  // Within a block the most intense query has rank 0; ties keep mass order.
  const auto& block = array.queries;
  for (std::size_t i = 0; i < 10; ++i) {
    for (std::size_t j = 0; j < 10; ++j) {
      if (block[i]->intensity > block[j]->intensity) {
        EXPECT_LT(block[i]->intensityRank, block[j]->intensityRank);
      }
    }
  }
}

TEST_F(QueryArrayPreparationTest, FewQueriesMakeOneIteration) {
  CQueryArray array = arrayOf(5, {5, 1, 4, 2, 3});
  buildIntensityIterations(array, true);
  // The weakest of five has rank 4, which would open a second iteration in the 25-query case. So
  // few queries stay together in iteration 0, and the order is by falling intensity: 5, 4, 3, 2,
  // 1.
  EXPECT_EQ(array.iterationCount, 1);
  EXPECT_EQ(array.iterationEnd[0], 5);
  EXPECT_EQ(array.iterationEnd[9], 5);
  EXPECT_EQ(array.intensityOrder, (std::vector<std::int32_t>{0, 2, 4, 3, 1}));
  for (const auto& query : array.queries) EXPECT_EQ(query->iteration, 0);
}

TEST_F(QueryArrayPreparationTest, WithoutIterationsTheMassOrder) {
  CQueryArray array = arrayOf(25, std::vector<double>(25, 1.0));
  buildIntensityIterations(array, false);
  EXPECT_EQ(array.iterationCount, 1);
  EXPECT_EQ(array.iterationEnd[4], 25);
  EXPECT_EQ(array.intensityOrder[24], 24);
}

TEST_F(QueryArrayPreparationTest, MassIndexBucketsWithTheAllowance) {
  CQueryArray array(&context);
  array.queries = {windowQuery(999.0, 1001.0), windowQuery(1000.5, 1002.0)};
  array.nonEtagCount = 2;
  array.minLength = 1;
  array.maxLengthNonEtag = 10;
  ASSERT_TRUE(buildMassIndexes(array, groups));
  ASSERT_EQ(array.massIndexes.size(), 1u);
  ASSERT_EQ(array.massIndexes[0].size(), 1u);
  // One bucket is mass >> 15, half a Da. The bucket range covers the possible peptides, from 57 +
  // 18 = 75 Da to 10 * 186 + 18 = 1878 Da. The lowest query mass has the 1 Da allowance taken off,
  // 999 - 1 = 998, while the highest has nothing added.
  const CQueryMassIndex& index = array.massIndexes[0][0];
  EXPECT_EQ(index.binRangeLow, massToInt(57.0) + massToInt(18.0));
  EXPECT_EQ(index.binRangeHigh, 10 * massToInt(186.0) + massToInt(18.0));
  EXPECT_EQ(index.firstBucket, index.binRangeLow >> 15);
  EXPECT_EQ(index.lowestQueryMass, massToInt(999.0) - 65536);
  EXPECT_EQ(index.lowestResidueMass, massToInt(999.0) - 65536 - massToInt(18.0));
  EXPECT_EQ(index.highestQueryMass, massToInt(1002.0));
  EXPECT_EQ(index.firstQuery.size(),
            static_cast<std::size_t>(index.lastBucket - index.firstBucket + 10));
  // Query 0 reaches from 1998 - base - 2 - 1 (the allowance) up to 2002 - base.
  const int base = index.firstBucket;
  const int from = 1998 - base - 3;
  EXPECT_EQ(index.firstQuery[static_cast<std::size_t>(from - 1)], -1);
  EXPECT_EQ(index.firstQuery[static_cast<std::size_t>(from)], 0);
  EXPECT_EQ(index.lastQuery[static_cast<std::size_t>(from)], 0);
  // This is bucket 2000. Query 0 covers 1995 to 2002 and query 1, from 1000.5 Da, covers 1998 to
  // 2004, so first and last differ here. Bucket 2004 belongs to query 1 alone, and 2005 to none,
  // which -1 marks.
  EXPECT_EQ(index.firstQuery[static_cast<std::size_t>(from + 5)], 0);
  EXPECT_EQ(index.lastQuery[static_cast<std::size_t>(from + 5)], 1);
  EXPECT_EQ(index.firstQuery[static_cast<std::size_t>(2004 - base)], 1);
  EXPECT_EQ(index.firstQuery[static_cast<std::size_t>(2005 - base)], -1);
}

TEST_F(QueryArrayPreparationTest, MassIndexLimits) {
  CQueryArray array(&context);
  array.queries = {windowQuery(999.0, 1001.0), windowQuery(500.0, 501.0)};
  array.queries[1]->flags |= kQueryHasEtags;
  array.nonEtagCount = 1;
  array.hasEtagQueries = true;
  array.minLength = 1;
  array.maxLengthNonEtag = 85;  // 16000 / 186 - 1: up to 16000 Da
  ASSERT_TRUE(buildMassIndexes(array, groups));
  const CQueryMassIndex& index = array.massIndexes[0][0];
  EXPECT_EQ(index.binRangeHigh, kHeaviestPeptideMass);
  EXPECT_EQ(index.highestResidueMass, kHeaviestPeptideMass);
  // Without etag queries this bound followed from the lightest query window. Their presence opens
  // the residue mass range from 0 up to the heaviest peptide.
  EXPECT_EQ(index.lowestResidueMass, 0);
}

TEST_F(QueryArrayPreparationTest, EmptyPeptideRangeIsFatalMessageThree) {
  CQueryArray array(&context);
  array.minLength = 10;
  array.maxLengthNonEtag = 1;
  EXPECT_FALSE(buildMassIndexes(array, groups));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{3});
  // The low end is 10 * 57 + 18 = 588 Da, bucket 1176, and the high end 186 + 18 = 204 Da, bucket
  // 408. The range is negative, and the message reports 408 - 1176 = -768 together with the two
  // lengths.
  const int first = (10 * massToInt(57.0) + massToInt(18.0)) >> 15;
  const int last = (massToInt(186.0) + massToInt(18.0)) >> 15;
  EXPECT_EQ(recorder.messages[0].args,
            (std::vector<std::string>{std::to_string(last - first), "10", "1"}));
}

TEST_F(QueryArrayPreparationTest, FingerprintTables) {
  CQueryArray array(&context);
  // A 1.9-Da window touching the 2-Da buckets 500 and 501, then a query of
  // the second iteration.
  array.queries = {windowQuery(1001.5, 1003.4), windowQuery(1002.5, 1201.0)};
  array.queries[0]->residueEstimate = 9;
  array.queries[0]->toleranceRatio = 0.01;
  array.queries[1]->residueEstimate = 9;
  array.queries[1]->toleranceRatio = 0.01;
  array.queries[1]->iteration = 1;
  array.iterationCount = 2;
  groups.groups = 2;
  buildPmfTables(array, groups, ThreeRowModel(), 500);

  // A row's length is the shortest protein that the model assigns to it: 1, 10 and 100.
  EXPECT_EQ(array.rowLength[1], 1);
  EXPECT_EQ(array.rowLength[2], 10);
  EXPECT_EQ(array.rowLength[3], 100);
  const QUERY& q = *array.queries[0];
  ASSERT_EQ(q.pmfW.size(), 2u);
  // The value is expectation * tolerance ratio * row length, so v2 = 0.0018 and v3 = 0.027. The
  // smaller one is used as w directly, while the larger one goes through 1 - exp(-v), about
  // 0.0266.
  const double v2 = 0.002 * 9 * 0.01 * 10;
  const double v3 = 0.003 * 9 * 0.01 * 100;
  EXPECT_DOUBLE_EQ(q.pmfV[1][2], v2);
  EXPECT_DOUBLE_EQ(q.pmfW[1][2], v2);  // small: w = v
  EXPECT_DOUBLE_EQ(q.pmfW[0][3], 1 - std::exp(-v3));
  EXPECT_EQ(q.pmfW[0][4], 0.0);
  EXPECT_EQ(array.pmfTableGroups, 2u);

  ASSERT_EQ(array.bucketIndex.size(), 2u);
  // A bucket is 2 Da wide and holds the first matching query. The table of an iteration also
  // includes the queries of earlier ones: bucket 501 gives query 0 in both tables, but bucket 502,
  // reached just by query 1, is -1 in the first and 1 in the second.
  EXPECT_EQ(array.bucketIndex[0][500], 0);
  EXPECT_EQ(array.bucketIndex[0][501], 0);
  EXPECT_EQ(array.bucketIndex[0][502], -1);
  EXPECT_EQ(array.bucketIndex[1][501], 0);
  EXPECT_EQ(array.bucketIndex[1][502], 1);
  EXPECT_EQ(array.bucketIndex[0][600], -1);
  EXPECT_EQ(array.bucketIndex[1][600], 1);
  EXPECT_TRUE(array.pmfTablesBuilt);

  // Built once per chunk.
  array.queries[0]->pmfW[0][3] = 7.0;
  // With pmfTablesBuilt set the call must return without work; a rebuild would overwrite the 7.0
  // planted above.
  buildPmfTables(array, groups, ThreeRowModel(), 500);
  EXPECT_EQ(array.queries[0]->pmfW[0][3], 7.0);
}

TEST(QueryKeywordLookupTest, CaseWholeItemsAndPrefixes) {
  const QueryTermInfo* intensity = findQueryTerm("INTENSITY(");
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(findQueryTerm("intensity("), intensity);
  EXPECT_EQ(findQueryTerm("Intensity(1234.5)"), intensity);
  EXPECT_EQ(findQueryTerm("INTENS"), nullptr);
  EXPECT_EQ(findQueryTerm("TIT"), nullptr);
  EXPECT_NE(findQueryTerm("title(a%20b)"), nullptr);
  EXPECT_STREQ(queryTermByKind(kTermIntensity)->keyword, "INTENSITY[");
  EXPECT_EQ(findQueryTerm("INTENSITY[2](99)")->kind, kTermIntensity);
}

TEST_F(QueryArrayPreparationTest, SortAndPrepareWithTheRealPreparation) {
  QueryNeighbours real;
  context.neighbours = &real;
  context.modGroups = &groups;
  search.peptideTolerance = 1.0;
  search.peptideToleranceUnit = kUnitDa;
  options.chunkPreparationThreads = 0;  // still one thread
  CQueryArray array(&context);
  for (const double mr : {2000.0, 1000.0, 1500.0}) {
    auto q = std::make_shared<QUERY>(&context, false);
    q->mr = mr;
    q->flags = kQueryHasMass;
    array.queries.push_back(q);
  }
  array.sortAndPrepare(false, true);
  EXPECT_EQ(array.queries[0]->lowerMass, 999 * 65536);
  EXPECT_EQ(array.queries[2]->upperMass, 2001 * 65536);
  // Longest peptide: the upper mass less 18, divided by the lightest residue in whole numbers,
  // plus one. (1001 - 18) / 57 gives 17, so the length is 18.
  EXPECT_EQ(array.queries[0]->maxLength,
            (massToInt(1001.0) - massToInt(18.0)) / massToInt(57.0) + 1);
  EXPECT_EQ(array.minLength, array.queries[0]->minLength);
  EXPECT_EQ(array.iterationCount, 1);
  ASSERT_EQ(array.massIndexes.size(), 1u);
  EXPECT_EQ(array.massIndexes[0][0].firstQuery.empty(), false);
  EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
}  // namespace korvex
