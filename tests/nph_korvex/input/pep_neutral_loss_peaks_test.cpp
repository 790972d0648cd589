/*
 * Checks how neutral losses of a peptide are matched to selected peak windows. A loss is divided
 * by the charge and taken off the precursor m/z, and the window that holds the result is listed by
 * its index. Required losses also set requiredRank, which turns to kNoPeakRank as soon as one of
 * them has no window. The last test runs the same search over a list of modifications.
 */
#include "nph_korvex/input/pep_neutral_loss_peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"

namespace korvex {
namespace {

// Bounds are fixed point with 65536 steps per Da and reach 0.5 to either side: for 451 they are
// 450.5 * 65536 = 29523968 and 451.5 * 65536 = 29589504.
SelectedPeak window(double mz, int rank) {
  SelectedPeak w;
  w.lowerBound = static_cast<std::int32_t>(std::floor((mz - 0.5) * 65536.0));
  w.upperBound = static_cast<std::int32_t>(std::floor((mz + 0.5) * 65536.0));
  w.level = static_cast<std::int16_t>(rank);
  return w;
}

class PepNeutralLossPeaksTest : public ::testing::Test {
 protected:
  PepNeutralLossPeaksTest() : modification(&test::testMasses()) {
    // Precursor at m/z 500; windows at 400, 451 and 490.
    windows = {window(400.0, 3), window(451.0, 1), window(490.0, 0), window(600.0, 2)};
  }
  void find(std::int32_t charge) {
    // The last window whose lower bound is not above the precursor.
    record.findPeaks(modification, windows, charge, 500.0, 0, 2);
  }

  CModification modification;
  std::vector<SelectedPeak> windows;
  CPepNeutralLossPeaks record;
};

TEST_F(PepNeutralLossPeaksTest, NoPeptideLossesGiveAnEmptyRecord) {
  // Stale values from an earlier search; findPeaks must reset them even when there is nothing to
  // look for.
  record.count = 3;
  record.peaks = {1, 2, 3};
  record.requiredRank = 4;
  find(2);
  EXPECT_EQ(record.count, 0);
  EXPECT_TRUE(record.peaks.empty());
  EXPECT_EQ(record.requiredRank, 0);
}

TEST_F(PepNeutralLossPeaksTest, RequiredLossWithoutAPeakGivesRankTen) {
  modification.reqPepLossMono = {20.0};  // 500 - 10 = 490 at charge 2: rank 0
  find(2);
  EXPECT_EQ(record.requiredRank, 0);
  modification.reqPepLossMono = {20.0, 60.0};  // 470: no window
  find(2);
  EXPECT_EQ(record.requiredRank, CPepNeutralLossPeaks::kNoPeakRank);
  // The required loss that did find a peak stays listed although the rank reports the missing one.
  EXPECT_EQ(record.peaks, (std::vector<std::int32_t>{2}));
}

TEST_F(PepNeutralLossPeaksTest, TwoLossesOnOnePeakListItTwice) {
  modification.pepLossMono = {98.0, 98.2};
  modification.reqPepLossMono = {49.0};
  find(2);  // 451 and 450.9 fall in the 451 window, 475.5 in none
  EXPECT_EQ(record.peaks, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.requiredRank, CPepNeutralLossPeaks::kNoPeakRank);
}

TEST_F(PepNeutralLossPeaksTest, ChargeZeroCountsAsOne) {
  modification.pepLossMono = {49.0};
  // These charges all divide by 1, so 500 - 49 = 451 hits window 1. At charge 2 the target is
  // 475.5, which no window holds.
  for (std::int32_t charge : {0, 1, -1}) {
    find(charge);
    EXPECT_EQ(record.peaks, (std::vector<std::int32_t>{1})) << charge;
  }
  find(2);
  EXPECT_TRUE(record.peaks.empty());
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(PeptideLossPeaksOfAList, OneRecordPerModificationFromTheLastWindowAtThePrecursor) {
  std::vector<SelectedPeak> windows = {window(400.0, 3), window(451.0, 1), window(490.0, 0),
                                       window(600.0, 2)};
  EXPECT_EQ(lastWindowNotAbove(windows, 500.0), 2);
  EXPECT_EQ(lastWindowNotAbove(windows, 300.0), -1);
  CModification withLoss(&test::testMasses());
  withLoss.pepLossMono = {98.0};
  CModification without(&test::testMasses());
  // The null entry still gets an empty record, so records[i] belongs to mods[i].
  const std::vector<const CModification*> mods = {&withLoss, nullptr, &without};
  std::vector<CPepNeutralLossPeaks> records;
  findPeptideLossPeaks(mods, windows, 2, 500.0, 0, records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].peaks, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(records[1].count, 0);
  EXPECT_EQ(records[2].count, 0);
}

}  // namespace
}  // namespace korvex
