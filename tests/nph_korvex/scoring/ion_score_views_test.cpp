/*
 * Checks the layer that hands search settings and prepared queries to the ion scorer.
 * prepareChunkIonTables fills the tables in SearchData and the series maxima in the search
 * parameters, and runs before ionScoreViewsOf, which builds its views from both. ionScoreQueryOf
 * gives a view into one query's own arrays, so that view must not outlive the query or a
 * reallocation of its vectors.
 */
#include "nph_korvex/scoring/ion_score_views.h"

#include <gtest/gtest.h>

#include <memory>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/query_array.h"

namespace korvex {
namespace {

TEST(IonScoreViewsTest, PerChunkSetUpAndSearchViews) {
  CSearchParameters search;
  search.fragmentTolerance = 0.5;
  search.fragmentToleranceUnit = kUnitDa;
  auto tables = std::make_unique<IonSeriesInstrumentTables>();
  for (const int rule : {1, 2, 8, 13}) tables->rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
  tables->order(false);
  search.instrumentTables.push_back(std::move(tables));
  SearchData data(nullptr);
  QueryArrayHolder holder(nullptr);
  FragmentMasses masses;
  // Masses are fixed point with 65536 units to the Da, so hydrogen weighs exactly 1 Da here.
  masses.hydrogen = 65536;

  ASSERT_TRUE(prepareChunkIonTables(search, data, holder, masses, false));
  EXPECT_EQ(search.maxSeriesCount, 2);
  EXPECT_EQ(search.maxDoubleSeriesCount, 2);
  // No queries are loaded, so this is the smallest table, rows 0..255.
  EXPECT_EQ(data.maxIons, 255);

  const IonScoreSearchViews views = ionScoreViewsOf(search, data);
  ASSERT_EQ(views.columns.size(), 1u);
  EXPECT_EQ(views.columns[0].primaryCount, 4);
  EXPECT_EQ(views.columns[0].column(8), 3);
  EXPECT_TRUE(views.rules[0].on(13));
  const IonScoreContext context = views.context(2, 7);
  EXPECT_EQ(context.tables->maxIons, 255);
  EXPECT_EQ(context.minPeakIteration, 2);

  search.fragmentToleranceUnit = kUnitPercent;
  EXPECT_FALSE(prepareChunkIonTables(search, data, holder, masses, false));
}

TEST(IonScoreViewsTest, QueryViewPointsIntoThePreparedQuery) {
  QUERY query(nullptr, false);
  query.mr = 1000.0;
  query.charge = 2;
  query.position1 = 5;
  query.instrumentIndex = 1;
  query.selectedPeaks.resize(3);
  query.selectedPeakCount = 2;
  // Bins 0..3 make four entries, so highestBin is the last valid index and not the size.
  query.binIndex.assign(4, -1);
  query.binCount = 3;
  query.levelCounts[0] = {1, 0, 0, 1};
  query.levelCounts[9] = {1, 1, 0, 2};
  // Level 9 is the last rank, and its cumulative intensity serves as the total.
  query.levelIntensity[9] = 42.0;
  const IonScoreQuery view = ionScoreQueryOf(query);
  EXPECT_EQ(view.peakWindows, query.selectedPeaks.data());
  EXPECT_EQ(view.windowCount, 2);
  EXPECT_EQ(view.highestBin, 3);
  EXPECT_EQ(view.binIndex, query.binIndex.data());
  EXPECT_EQ(view.rankCounts[9].nSideOnly, 1);
  EXPECT_EQ(view.rankCounts[9].all, 2);
  EXPECT_DOUBLE_EQ(view.totalIntensity, 42.0);
  EXPECT_EQ(view.queryNumber, 5);
  EXPECT_EQ(view.instrument, 1);
}

}  // namespace
}  // namespace korvex
