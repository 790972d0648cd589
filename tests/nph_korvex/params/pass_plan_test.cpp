/*
 * Checks the rules that decide which passes a search runs and which combinations of settings are
 * refused. Choosing gives a total of passes, passesToRun turns that total into pass numbers, and
 * refusals come back as lists of message numbers whose order counts. Pass 0 is the standard one, 1
 * the crosslink pass and 2 the error tolerant pass.
 */
#include "nph_korvex/params/pass_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvex {
namespace {

using Numbers = std::vector<int>;

TEST(PassPlanTest, PlainSearchRunsTheStandardPassOnly) {
  const PassChoice choice = choosePassesFor(false, false, 1, {false});
  EXPECT_FALSE(choice.automatic);
  EXPECT_FALSE(choice.manual);
  EXPECT_EQ(choice.passesTotal, 1);
  EXPECT_EQ(passesToRun(choice.passesTotal, false), Numbers({0}));
}

TEST(PassPlanTest, AutomaticErrorTolerantRunsPassesZeroAndTwo) {
  const PassChoice choice = choosePassesFor(true, false, 1, {false, false});
  EXPECT_TRUE(choice.automatic);
  EXPECT_EQ(choice.passesTotal, 3);
  // The total is one more than the highest pass number, not the number of passes run: 3 gives 0
  // and 2, because pass 1 needs the crosslink flag.
  EXPECT_EQ(passesToRun(choice.passesTotal, false), Numbers({0, 2}));
  EXPECT_TRUE(choice.refusals.empty());
}

TEST(PassPlanTest, ManualErrorTolerantKeepsThePassCount) {
  const PassChoice choice = choosePassesFor(true, true, 1, {false});
  EXPECT_TRUE(choice.manual);
  EXPECT_FALSE(choice.automatic);
  EXPECT_EQ(choice.passesTotal, 1);
}

TEST(PassPlanTest, SpectralLibraryRefusesErrorTolerantSearches) {
  // Manual: every library is named; automatic: the check stops at the first.
  EXPECT_EQ(choosePassesFor(true, true, 1, {true, false, true}).refusals, Numbers({591, 591}));
  EXPECT_EQ(choosePassesFor(true, false, 1, {true, true}).refusals, Numbers({591}));
  EXPECT_TRUE(choosePassesFor(false, false, 1, {true}).refusals.empty());
}

TEST(PassPlanTest, ErrorTolerantSettingRefusals) {
  EXPECT_EQ(errorTolerantRefusalsBefore(true, true), Numbers({427}));
  EXPECT_TRUE(errorTolerantRefusalsBefore(false, true).empty());
  // With a third argument of 1 or 2, each flag that is set brings its own number, 496 before 416;
  // with 3 neither is refused.
  EXPECT_EQ(errorTolerantRefusalsAfter(true, false, 2), Numbers({496}));
  EXPECT_EQ(errorTolerantRefusalsAfter(true, true, 1), Numbers({496, 416}));
  EXPECT_EQ(errorTolerantRefusalsAfter(false, true, 2), Numbers({416}));
  EXPECT_TRUE(errorTolerantRefusalsAfter(true, true, 3).empty());
}

TEST(PassPlanTest, CrosslinkRefusalsComeInTheirOrder) {
  CombinationSwitches search;
  search.crosslinkSearch = true;
  search.decoySearch = true;
  search.nucleicAcid = true;
  search.enzymeKind = 1;
  search.automaticErrorTolerant = true;
  search.manualErrorTolerant = true;
  // The numbers are not sorted, so the comparison also fixes the order in which the checks run.
  EXPECT_EQ(combinationRefusals(search), Numbers({598, 600, 601, 596, 597}));
  search.crosslinkSearch = false;
  EXPECT_TRUE(combinationRefusals(search).empty());
}

TEST(PassPlanTest, LinkFlagsDecideTheCrosslinkPass) {
  CombinationSwitches search;
  search.crosslinkSearch = true;
  search.interLink = true;
  // Either kind of link adds the crosslink pass, but only while crosslinkSearch is set.
  EXPECT_EQ(passesAfterCombinationCheck(search, 1), 2);
  EXPECT_EQ(passesToRun(2, true), Numbers({0, 1}));
  search.interLink = false;
  EXPECT_EQ(passesAfterCombinationCheck(search, 1), 1);
  search.intraLink = true;
  EXPECT_EQ(passesAfterCombinationCheck(search, 1), 2);
  search.crosslinkSearch = false;
  EXPECT_EQ(passesAfterCombinationCheck(search, 1), 1);
}

TEST(PassPlanTest, ErrorTolerantMissedCleavages) {
  EXPECT_EQ(errorTolerantMissedCleavages(2), 3);
  EXPECT_EQ(errorTolerantMissedCleavages(8), 9);
  // One more than the search's own value, but never above 9.
  EXPECT_EQ(errorTolerantMissedCleavages(9), 9);
}

TEST(PassPlanTest, CrosslinkPairsAreLimitedByTheCandidatesOnly) {
  EXPECT_EQ(crosslinkPairCount(0, 1000000), 0);
  EXPECT_EQ(crosslinkPairCount(1000, 1000000), 1000000);
  // The second argument limits the candidates, not the pairs. The LL suffix makes the product 64
  // bits wide; 46341 x 46341 = 2147488281 would overflow an int.
  EXPECT_EQ(crosslinkPairCount(46340, 1000000), 46340LL * 46340);
  // 46341² > 2^31 - 1: more than one chunk may search, but the pairs a
  // chunk searches are chosen by mass, and they are what must fit.
  EXPECT_EQ(crosslinkPairCount(46341, 1000000), 46341LL * 46341);
  // One candidate over the limit gives no value at all, unlike zero candidates, which give a count
  // of 0.
  EXPECT_FALSE(crosslinkPairCount(1000001, 1000000).has_value());
}

}  // namespace
}  // namespace korvex
