/*
 * Checks an ion series table against values worked out beforehand. order() turns instrument rules
 * into a map between series codes and positions, with bit masks over the positions, and build()
 * turns rules and fragment masses into offset lists for singly and doubly charged fragments;
 * countIonSeries() works from the rules alone. Each test makes its own table and gets its rules
 * through rulesWith().
 */
#include "nph_korvex/input/ion_series_table.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace korvex {
namespace {

// Rules are set as flags, so the order in the list has no effect on the table. The numbers index
// ruleFlags directly and must lie within it.
InstrumentRules rulesWith(std::initializer_list<int> on) {
  InstrumentRules rules;
  for (const int rule : on) rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
  return rules;
}

// Integer masses that keep every offset distinct and easy to read.
FragmentMasses masses() {
  // One mass unit is 65536, so half a hydrogen, which the doubly charged offsets need, is still a
  // whole number.
  FragmentMasses m;
  m.hydrogen = 65536;
  m.carbonMonoxide = 28 * 65536;
  m.ammonia = 17 * 65536;
  m.water = 18 * 65536;
  return m;
}

// The identity does not hold for codeAtPosition to the very end: positions 48 and 49 hold codes 50
// and 51, and the last two hold 0.
TEST(IonSeriesTable, ConstructorIsIdentity) {
  const ionSeriesTable table;
  EXPECT_EQ(table.primaryCount, 52);
  for (int code = 0; code < kSeriesCodeCount; ++code) EXPECT_EQ(table.positionOfCode[code], code);
  EXPECT_EQ(table.codeAtPosition[48], 50);
  EXPECT_EQ(table.codeAtPosition[49], 51);
  EXPECT_EQ(table.codeAtPosition[50], 0);
  EXPECT_EQ(table.codeAtPosition[51], 0);
  EXPECT_EQ(table.codeAtPosition[7], 7);
  EXPECT_EQ(table.slotPosition[29], 48);  // slot order puts 48 after 28
  EXPECT_EQ(table.slotMask[31], std::uint64_t{1} << 29);
  EXPECT_EQ(table.specialMask, (std::uint64_t{7} << 24) | (std::uint64_t{0x1F} << 29));
}

// Rules 8 and 13 bring codes 3 and 6 to positions 0 and 1, and primaryCount marks where the front
// part ends.
TEST(IonSeriesTable, OnlyBAndYTakeTheFront) {
  ionSeriesTable table;
  table.order(rulesWith({8, 13}), false);
  EXPECT_EQ(table.positionOfCode[3], 0);
  EXPECT_EQ(table.positionOfCode[6], 1);
  EXPECT_EQ(table.primaryCount, 2);
  // The rest fill the back from 51 down in the order they are taken.
  EXPECT_EQ(table.positionOfCode[0], 51);
  EXPECT_EQ(table.positionOfCode[9], 50);
  EXPECT_EQ(table.positionOfCode[11], 49);
  EXPECT_EQ(table.positionOfCode[13], 48);
  EXPECT_EQ(table.codeAtPosition[0], 3);
  EXPECT_EQ(table.codeAtPosition[1], 6);
  EXPECT_EQ(table.mainPositions[3], 0);
  EXPECT_EQ(table.mainPositions[6], 1);
  EXPECT_EQ(table.columns().primaryCount, 2);
  // Bits follow the position, not the code: code 6 is at position 1, so its bit is 1 << 1 = 2.
  EXPECT_EQ(table.columns().bit(6), std::uint64_t{2});
}

// Adding rule 2 puts codes 5 and 8 behind both main series rather than each behind its own, and
// primaryCount grows from 2 to 4.
TEST(IonSeriesTable, DoublyChargedFormsFollowTheMainSeries) {
  ionSeriesTable table;
  table.order(rulesWith({2, 8, 13}), false);
  EXPECT_EQ(table.codeAtPosition[0], 3);
  EXPECT_EQ(table.codeAtPosition[1], 6);
  EXPECT_EQ(table.codeAtPosition[2], 5);
  EXPECT_EQ(table.codeAtPosition[3], 8);
  EXPECT_EQ(table.primaryCount, 4);
}

TEST(IonSeriesTable, AlternativesAndSatellitesFollowTheirConditions) {
  ionSeriesTable table;
  table.order(rulesWith({8, 9, 13, 15, 22}), true);
  // b, y, then b alt, y alt, then b*, d, d' and y0.
  const int expected[] = {3, 6, 36, 38, 4, 29, 30, 19};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(table.codeAtPosition[p], expected[p]) << p;
  EXPECT_TRUE(table.hasAmmoniaLossSeries);
  EXPECT_FALSE(table.hasWaterLossSeries);
  EXPECT_TRUE(table.hasYWaterLoss);
  EXPECT_FALSE(table.hasYAmmoniaLoss);
  // The masks go by position. Code 4 happens to stand at position 4, so the next check, code 36 at
  // position 2, is the one that tells positions from codes.
  EXPECT_EQ(table.bLossMask & (std::uint64_t{1} << 4), std::uint64_t{1} << 4);  // b* at 4
  EXPECT_NE(table.bLossMask & (std::uint64_t{1} << 2), 0u);                     // b alt at 2
  EXPECT_EQ(table.secondaryMask & 0x3u, 0u);  // b and y are main series
}

// A set flag need not count as one series: adding rule 3 to rules 5, 8 and 13 raises the count
// from 3 to 6, while rules 19, 20 and 14 give 0.
TEST(IonSeriesTable, CountIonSeries) {
  EXPECT_EQ(countIonSeries(rulesWith({5, 8, 13, 3})), 6);
  EXPECT_EQ(countIonSeries(rulesWith({5, 8, 13})), 3);
  EXPECT_EQ(countIonSeries(rulesWith({19, 20, 14})), 0);
  EXPECT_EQ(countIonSeries(rulesWith({11, 12, 16, 21, 25, 2})), 10);
}

// A doubly charged offset is the single one plus a hydrogen, halved: 28h becomes 29h / 2, and 0
// becomes h / 2.
TEST(IonSeriesTable, BuildOffsets) {
  ionSeriesTable table;
  table.build(masses(), rulesWith({8, 13, 12}));
  const std::int32_t h = 65536;
  ASSERT_EQ(table.nSingle.count, 1);
  EXPECT_EQ(table.nSingle.codes[0], 3);
  EXPECT_EQ(table.nSingle.offsets[0], 0);
  EXPECT_EQ(table.nDouble.offsets[0], h / 2);
  ASSERT_EQ(table.cSingle.count, 2);
  EXPECT_EQ(table.cSingle.codes[0], 6);
  EXPECT_EQ(table.cSingle.offsets[0], 2 * h);
  EXPECT_EQ(table.cSingle.offsets[1], 28 * h);
  EXPECT_EQ(table.cDouble.offsets[1], 29 * h / 2);
  EXPECT_EQ(table.cSingle.min, 2 * h);
  EXPECT_EQ(table.cSingle.max, 28 * h);
  EXPECT_EQ(table.singleSeriesCount, 3);
  EXPECT_EQ(table.doubleSeriesCount, 3);
}

// Both codes stay in the lists, but since their offsets are equal they count as one series: two
// entries, count 1.
TEST(IonSeriesTable, YStarAndZShareOneCount) {
  ionSeriesTable table;
  table.build(masses(), rulesWith({14, 16}));
  ASSERT_EQ(table.cSingle.count, 2);
  EXPECT_EQ(table.cSingle.offsets[0], table.cSingle.offsets[1]);
  EXPECT_EQ(table.cSingle.codes[0], 7);
  EXPECT_EQ(table.cSingle.codes[1], 13);
  EXPECT_EQ(table.cDouble.count, 2);
  EXPECT_EQ(table.singleSeriesCount, 1);
  EXPECT_EQ(table.doubleSeriesCount, 1);
  EXPECT_EQ(table.nSingle.count, 0);
  EXPECT_EQ(table.nDouble.count, 0);
}

// Code 15 comes first and has the lowest offset, -46h, from losing carbon monoxide and water (28 +
// 18). Nine rules give seven entries here; the two internal series raise only the singly charged
// count, hence 9 against 7.
TEST(IonSeriesTable, NTerminalOrderAndInternalSeries) {
  ionSeriesTable table;
  table.build(masses(), rulesWith({5, 6, 7, 8, 9, 10, 11, 17, 18}));
  ASSERT_EQ(table.nSingle.count, 7);
  const int codes[] = {15, 1, 0, 17, 4, 3, 9};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(table.nSingle.codes[i], codes[i]);
  const std::int32_t h = 65536;
  EXPECT_EQ(table.nSingle.min, -46 * h);
  EXPECT_EQ(table.nSingle.max, 17 * h);
  EXPECT_EQ(table.nDouble.offsets[0], (h - 46 * h) / 2);
  EXPECT_EQ(table.singleSeriesCount, 9);
  EXPECT_EQ(table.doubleSeriesCount, 7);
}

}  // namespace
}  // namespace korvex
