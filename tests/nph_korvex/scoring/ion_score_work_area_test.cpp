/*
 * Tests how fragment masses are matched to peak windows in a CIonScoreWorkArea. A lookup starts
 * from the query's bin index, marks the windows around the mass with the series, adds their
 * intensity by rank and offers the fragment as owner of a window. resolvePeakOwners then settles
 * the owners, and buildPositionTable turns them into the series seen at each peptide position.
 * init comes before resetCounts, and both come before the first lookup. The last tests cover array
 * sizes and the reuse of an area.
 */
#include "nph_korvex/scoring/ion_score_work_area.h"

#include <gtest/gtest.h>

#include "nph_korvex/scoring/fragment_series.h"
#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::SyntheticPeak;
using test::SyntheticQuery;
using test::SyntheticSearch;
using test::toUnits;

class CountedMatching : public ::testing::Test {
 protected:
  CountedMatching() : search(test::rulesOn({1, 8, 13})) {}

  // Each call destroys the previous area, so a reference from an earlier call must no longer be
  // used.
  CIonScoreWorkArea& areaFor(const IonScoreQuery& query) {
    area = std::make_unique<CIonScoreWorkArea>(search.context, search.masses);
    area->init(search.tables.view.maxIons, query);
    area->resetCounts(query, query.windowCount);
    return *area;
  }
  std::int32_t bColumn() const { return search.columns.column(series::kB); }
  std::int32_t yColumn() const { return search.columns.column(series::kY); }

  SyntheticSearch search;
  std::unique_ptr<CIonScoreWorkArea> area;
};

struct LookupCase {
  const char* name;
  std::uint32_t mass;
  bool matches;
};

TEST_F(CountedMatching, LookupTouchesOnlyWindowsStrictlyAroundTheMass) {
  // Windows 300 +- 0.5 and 1000 +- 0.5 Da; the bins between them hold -1.
  SyntheticQuery q({{300.0, 10, 0}, {1000.0, 20, 1}}, 0.5, 1500);
  const std::uint32_t lower = windowLower(q.windows[0]);
  const std::uint32_t upper = windowUpper(q.windows[0]);
  // A bin spans 1 << 17 units, 2 Da at 65536 units per Da, so 600 Da falls into bin 300.
  q.bins[static_cast<std::size_t>(toUnits(600.0) >> 17)] = -1;
  // The bounds are read from the window itself, so rounding cannot blur the strict comparison: a
  // mass equal to a bound is no match. The last case wraps to 2^32 minus 5 Da, which lies far
  // beyond the index and must not be used to read from it.
  const LookupCase cases[] = {
      {"inside", static_cast<std::uint32_t>(toUnits(300.2)), true},
      {"at lower bound", lower, false},
      {"at upper bound", upper, false},
      {"bin beyond the index", static_cast<std::uint32_t>(toUnits(5000.0)), false},
      {"bin marked -1", static_cast<std::uint32_t>(toUnits(600.0)), false},
      {"wrapped below zero", 0u - static_cast<std::uint32_t>(toUnits(5.0)), false},
  };
  for (const LookupCase& c : cases) {
    // A new area for each case keeps matches from adding up.
    CIonScoreWorkArea& a = areaFor(q.view);
    lookupCounted(a, q.view, c.mass, bColumn(), kSeriesB, 2, 5);
    EXPECT_EQ(a.matchCounts[0][static_cast<std::size_t>(bColumn())], c.matches ? 1 : 0) << c.name;
    EXPECT_EQ(a.matchedIntensityByRank[0], c.matches ? 10.0 : 0.0) << c.name;
    EXPECT_EQ(a.peakOwner[0].isFree(), !c.matches) << c.name;
  }
}

TEST_F(CountedMatching, PeakMatchedByTwoSeriesAddsItsIntensityOnce) {
  SyntheticQuery q({{500.0, 7, 2}}, 0.5, 1500);
  CIonScoreWorkArea& a = areaFor(q.view);
  const auto mass = static_cast<std::uint32_t>(toUnits(500.1));
  lookupCounted(a, q.view, mass, bColumn(), kSeriesB, 3, 6);
  // 100 units are about 0.0015 Da, so this mass hits the same window. The peak already carries b's
  // bit, so y adds its own bit and count but no intensity.
  lookupCounted(a, q.view, mass + 100, yColumn(), kSeriesY, 3, 6);
  EXPECT_EQ(a.matchedIntensityByRank[2], 7.0);
  EXPECT_EQ(a.peakSeriesMask[0], (1ull << bColumn()) | (1ull << yColumn()));
  EXPECT_EQ(a.matchCounts[2][static_cast<std::size_t>(bColumn())], 1);
  EXPECT_EQ(a.matchCounts[2][static_cast<std::size_t>(yColumn())], 1);
}

TEST_F(CountedMatching, FragmentOverTwoPeaksCountsOnceAtTheMoreIntenseRank) {
  SyntheticQuery q({{500.0, 3, 3}, {500.4, 9, 1}}, 0.5, 1500);
  CIonScoreWorkArea& a = areaFor(q.view);
  // 500.2 lies in both windows, 499.5..500.5 and 499.9..500.9.
  lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(500.2)), bColumn(), kSeriesB, 2, 6);
  // The fragment counts once, at the lower of ranks 3 and 1, while each peak adds its intensity at
  // its own rank. Counts are still per rank at this stage; cumulative ones would show 1 from rank
  // 1 up.
  for (int m = 0; m < kRankCount; ++m) {
    EXPECT_EQ(a.matchCounts[static_cast<std::size_t>(m)][static_cast<std::size_t>(bColumn())],
              m == 1 ? 1 : 0)
        << m;
  }
  EXPECT_EQ(a.matchedIntensityByRank[3], 3.0);
  EXPECT_EQ(a.matchedIntensityByRank[1], 9.0);
}

TEST_F(CountedMatching, WholePeptideFragmentIsMatchedButNotCounted) {
  SyntheticQuery q({{500.0, 3, 0}}, 0.5, 1500);
  // For a peptide of 6, positions 0 and 6 leave no residue on one side. Such a fragment still
  // takes the window and its intensity, but is left out of the match count.
  for (std::int32_t position : {0, 6}) {
    CIonScoreWorkArea& a = areaFor(q.view);
    lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(500.2)), bColumn(), kSeriesB,
                  position, 6);
    EXPECT_EQ(a.matchCounts[0][static_cast<std::size_t>(bColumn())], 0);
    EXPECT_EQ(a.matchedIntensityByRank[0], 3.0);
    EXPECT_FALSE(a.peakOwner[0].isFree());
  }
}

TEST_F(CountedMatching, WindowGoesToTheLightestFragmentOfferedAndTheHeavierMovesUp) {
  // The windows are 100..102 and 100.5..102.5, so both 101.2 and 101.8 fit into either of them.
  SyntheticQuery q({{101.0, 5, 2}, {101.5, 6, 2}}, 1.0, 1500);
  CIonScoreWorkArea& a = areaFor(q.view);
  const auto heavy = static_cast<std::uint32_t>(toUnits(101.8));
  const auto light = static_cast<std::uint32_t>(toUnits(101.2));
  // The heavier fragment goes in first on purpose, so that the lighter one has to displace it.
  lookupCounted(a, q.view, heavy, bColumn(), kSeriesB, 3, 6);
  EXPECT_EQ(a.peakOwner[0].mass, heavy);
  EXPECT_TRUE(a.peakOwner[1].isFree());
  lookupCounted(a, q.view, light, yColumn(), kSeriesY, 2, 6);
  EXPECT_EQ(a.peakOwner[0].mass, light);
  EXPECT_EQ(a.peakOwner[0].column, yColumn());
  // The displaced record moves as a whole, with its own mass and position, so fragment 3 is not
  // lost.
  EXPECT_EQ(a.peakOwner[1].mass, heavy);
  EXPECT_EQ(a.peakOwner[1].position, 3);
}

TEST_F(CountedMatching, OwnerResolutionMovesToTheMostIntenseFreeWindowAbove) {
  SyntheticQuery q({{200.0, 1, 5}, {200.3, 8, 3}, {200.6, 9, 1}, {203.0, 9, 0}}, 0.5, 1500);
  CIonScoreWorkArea& a = areaFor(q.view);
  const auto mass = static_cast<std::uint32_t>(toUnits(200.45));
  // matchCountedFragment expects the caller to supply the starting window, read here from the bin
  // of 200.45 Da.
  std::int32_t cursor = q.view.binIndex[mass >> 17];
  a.matchCountedFragment(q.windows.data(), cursor, mass, bColumn(), kSeriesB, 2, 6);
  EXPECT_EQ(a.peakOwner[0].mass, mass);
  // The mass fits the first three windows, of ranks 5, 3 and 1. The owner moves from window 0 to
  // window 2, because rank 1 is the best of them; window 3 has rank 0 but starts at 202.5 Da.
  a.resolvePeakOwners(q.view);
  EXPECT_TRUE(a.peakOwner[0].isFree());
  EXPECT_TRUE(a.peakOwner[1].isFree());
  EXPECT_EQ(a.peakOwner[2].mass, mass);  // rank 1, lower bound below the mass
  EXPECT_TRUE(a.peakOwner[3].isFree());  // its lower bound is above the mass
  // Has to follow resolvePeakOwners, since the owner's final window sets the rank. The table is
  // cumulative: the bit is absent at rank 0 and stays set from rank 1 through 9.
  a.buildPositionTable(q.view, 6);
  EXPECT_EQ(a.seriesAtPosition[0][2], 0u);
  EXPECT_EQ(a.seriesAtPosition[1][2], 1ull << bColumn());
  EXPECT_EQ(a.seriesAtPosition[9][2], 1ull << bColumn());
}

TEST_F(CountedMatching, SideFlagsAndExcludedWindowsKeepAFragmentOut) {
  SyntheticQuery q({{500.0, 3, 0}}, 0.5, 1500);
  // The window now admits the y side alone, so a b fragment inside it must leave no trace.
  q.windows[0].seriesBits = static_cast<std::int32_t>(kSeriesY);
  CIonScoreWorkArea& a = areaFor(q.view);
  lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(500.2)), bColumn(), kSeriesB, 2, 6);
  EXPECT_EQ(a.matchedIntensityByRank[0], 0.0);
  q.windows[0].seriesBits = static_cast<std::int32_t>(kSeriesBoth);
  CIonScoreWorkArea& b = areaFor(q.view);
  // Here both sides are admitted again, so the exclusion is the only reason left to turn the
  // fragment away. This case goes through the uncounted lookup.
  b.excludeWindow(0);
  lookupUncounted(b, q.view, static_cast<std::uint32_t>(toUnits(500.2)), bColumn(), kSeriesB);
  EXPECT_EQ(b.matchedIntensityByRank[0], 0.0);
}

TEST_F(CountedMatching, WorkAreaCoversQueriesAndPeptidesBeyondTheTableDimension) {
  std::vector<SyntheticPeak> peaks;
  for (int i = 0; i < 400; ++i) peaks.push_back({100.0 + 3 * i, 1.0 + i, i % 10});
  SyntheticQuery q(peaks, 0.5, 1500);
  CIonScoreWorkArea a(search.context, search.masses);
  // The table limit passed in is just 11, so the sizes have to follow the 400 windows of the query
  // instead.
  a.init(11, q.view);
  EXPECT_GE(a.tableDimension(), 401);
  EXPECT_GE(a.peakOwner.size(), 402u);
  a.resetCounts(q.view, q.view.windowCount);
  // Aims at the last window, i = 399: centre 1297 Da, rank 399 % 10 = 9, intensity 1 + 399 = 400.
  // An array that is too short would show up here.
  lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(100.0 + 3 * 399 + 0.1)), bColumn(),
                kSeriesB, 2, 6);
  EXPECT_EQ(a.matchedIntensityByRank[9], 400.0);
}

// A reset clears what the matches wrote, whether the area's notes of the
// written records held them all or overflowed (each window taken twice,
// the heavier occupant pushed off: more notes than windows).
TEST_F(CountedMatching, AResetClearsEveryRecordTheMatchesWrote) {
  std::vector<SyntheticPeak> peaks;
  for (int i = 0; i < 400; ++i) peaks.push_back({100.0 + 3 * i, 1.0 + i, i % 10});
  SyntheticQuery q(peaks, 0.5, 1500);
  struct ResetCase {
    const char* name;
    int windows;
    bool twice;
  };
  const ResetCase cases[] = {{"a few windows taken", 5, false},
                             {"more takes than the notes hold", 400, true}};
  for (const ResetCase& c : cases) {
    CIonScoreWorkArea a(search.context, search.masses);
    a.init(11, q.view);
    // Excluded windows are part of the state that has to go: after the second init, windows 2 and
    // 350 must be usable again.
    a.excludeWindow(2);
    a.excludeWindow(350);
    a.resetCounts(q.view, q.view.windowCount);
    for (int i = 0; i < c.windows; ++i) {
      const double centre = 100.0 + 3 * i;
      lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(centre + 0.2)), bColumn(),
                    kSeriesB, 2, 6);
      if (c.twice) {
        // The lighter y fragment takes the window from b. The next window is 3 Da higher, so b has
        // nowhere to move and is pushed off, and one window has been written more than once.
        lookupCounted(a, q.view, static_cast<std::uint32_t>(toUnits(centre + 0.1)), yColumn(),
                      kSeriesY, 3, 6);
      }
    }
    // Confirms that the matches wrote something; otherwise the checks after the reset would pass
    // on an untouched area.
    ASSERT_GT(a.matchedIntensityByRank[0], 0.0) << c.name;
    a.resetCounts(q.view, q.view.windowCount);
    a.init(11, q.view);
    // Runs over the full arrays and not just the windows in use, so stale entries at the end are
    // found as well.
    for (std::size_t w = 0; w < a.peakOwner.size(); ++w) {
      EXPECT_TRUE(a.peakOwner[w].isFree()) << c.name << ", window " << w;
      EXPECT_EQ(a.peakOwner[w].usable, 1) << c.name << ", window " << w;
    }
    for (std::size_t k = 0; k < a.peakSeriesMask.size(); ++k) {
      EXPECT_EQ(a.peakSeriesMask[k], 0u) << c.name << ", peak " << k;
    }
    for (const auto& row : a.matchCounts) {
      for (const std::int32_t count : row) EXPECT_EQ(count, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvex
