/*
 * Checks how theoretical fragments collect experimental peaks. A fragment holds its rule, mass,
 * charge and a list of matches, from which it picks the strongest peak. The vector keeps its own
 * copies of fragments, and setExperimentalPeaks turns a tolerance and unit into a mass window
 * around each one and, when asked to match, replaces the matches held. An unknown unit must be
 * refused before any stored state changes.
 */
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

namespace tessolin {
namespace {

// getMatchedPeaks fills two parallel lists and returns their length, so this helper also checks in
// passing that the three agree.
std::vector<double> matchedMasses(const kx_fragment& fragment) {
  std::vector<double> masses;
  std::vector<double> intensities;
  const int count = fragment.getMatchedPeaks(masses, intensities);
  EXPECT_EQ(count, static_cast<int>(masses.size()));
  EXPECT_EQ(masses.size(), intensities.size());
  return masses;
}

TEST(FragmentTest, NamesOnlyTheIonSeriesRules) {
  // Rules 4, 17 and 20 do have names in the rule table, but a fragment leaves its series empty for
  // them. Rule 26 is outside the table.
  const struct {
    int rule;
    bool named;
  } cases[] = {{4, false},  {5, true},  {16, true}, {17, false},
               {20, false}, {21, true}, {25, true}, {26, false}};
  for (const auto& c : cases) {
    const kx_fragment fragment(c.rule, 100.0, 0.0, 1, 1, 0.0, 0.0);
    EXPECT_EQ(fragment.getSeries(), c.named ? kx_fragmentationrules::getSeriesName(c.rule) : "")
        << c.rule;
    EXPECT_EQ(fragment.getSeries().empty(), !c.named) << c.rule;
  }
}

TEST(FragmentTest, FirstMatchAndBestMatch) {
  // A matched mass of 0 means no match, so the intensity of 50 is dropped and must not show up as
  // the best match.
  kx_fragment none(5, 100.0, 0.0, 3, 1, 0.0, 50.0);
  EXPECT_TRUE(matchedMasses(none).empty());
  EXPECT_EQ(none.getBestMatchMass(), 0.0);
  EXPECT_EQ(none.getBestMatchIntensity(), 0.0);

  // The neutral loss is the third argument, followed by column and charge. The last two, 100.1 and
  // 10, become the first match because the mass is not 0.
  kx_fragment fragment(5, 100.0, 18.0, 3, 2, 100.1, 10.0);
  EXPECT_EQ(fragment.getColumn(), 3);
  EXPECT_EQ(fragment.getCharge(), 2);
  EXPECT_EQ(fragment.getNeutralLoss(), 18.0);
  EXPECT_EQ(matchedMasses(fragment), (std::vector<double>{100.1}));
  fragment.addMatch(100.2, 30.0);
  // Ties with the match before it at intensity 30. The earlier one stays the best, so 100.2 is
  // expected and not 100.3.
  fragment.addMatch(100.3, 30.0);
  fragment.addMatch(100.4, 5.0);
  EXPECT_EQ(fragment.getBestMatchMass(), 100.2);
  EXPECT_EQ(fragment.getBestMatchIntensity(), 30.0);
  // Also removes the match given to the constructor, not just those added later.
  fragment.clearMatches();
  EXPECT_TRUE(matchedMasses(fragment).empty());
  EXPECT_EQ(fragment.getBestMatchMass(), 0.0);
}

TEST(FragmentVectorTest, AppendsCopiesAndIndexesThem) {
  kx_fragmentvector vector;
  const kx_fragment fragment(5, 100.0, 0.0, 1, 1, 0.0, 0.0);
  vector.appendFragment(&fragment);
  // A null pointer is ignored and takes up no place, so the count stays at 1.
  vector.appendFragment(nullptr);
  EXPECT_EQ(vector.getNumberOfFragments(), 1);
  ASSERT_NE(vector.getFragmentByNumber(0), nullptr);
  // The vector hands out its own copy, so matches found later go to that copy and the fragment
  // passed in stays as it was.
  EXPECT_NE(vector.getFragmentByNumber(0), &fragment);
  EXPECT_EQ(vector.getFragmentByNumber(1), nullptr);
  vector.clearFragments();
  EXPECT_EQ(vector.getNumberOfFragments(), 0);
  EXPECT_EQ(vector.getFragmentByNumber(0), nullptr);
}

TEST(FragmentVectorTest, MatchesPeaksWithinTheWindowBoundsIncluded) {
  // Peaks exactly on both bounds of each window, and one just outside each.
  const struct {
    const char* unit;
    double tolerance;
    double fragmentMass;
    double window;
  } cases[] = {{"Da", 0.5, 500.0, 0.5}, {"mmu", 250.0, 500.0, 0.25}, {"ppm", 1000.0, 500.0, 0.5}};
  for (const auto& c : cases) {
    kx_fragmentvector vector;
    const kx_fragment fragment(5, c.fragmentMass, 0.0, 1, 1, 0.0, 0.0);
    vector.appendFragment(&fragment);
    const double low = c.fragmentMass - c.window;
    const double high = c.fragmentMass + c.window;
    // The two peaks just outside the window have the highest intensity, 99. If one of them slipped
    // in, it would displace the centre peak of intensity 7 as the best match.
    const std::map<double, double> peaks = {
        {low - 0.01, 99.0}, {low, 1.0}, {c.fragmentMass, 7.0}, {high, 3.0}, {high + 0.01, 99.0}};
    ASSERT_TRUE(vector.setExperimentalPeaks(peaks, c.tolerance, c.unit, true)) << c.unit;
    EXPECT_EQ(vector.getUnit(), c.unit);
    const kx_fragment* matched = vector.getFragmentByNumber(0);
    EXPECT_EQ(matchedMasses(*matched), (std::vector<double>{low, c.fragmentMass, high})) << c.unit;
    EXPECT_EQ(matched->getBestMatchMass(), c.fragmentMass) << c.unit;
  }
}

TEST(FragmentVectorTest, RejectsOtherUnitsAndKeepsEarlierMatches) {
  kx_fragmentvector vector;
  const kx_fragment fragment(5, 100.0, 0.0, 1, 1, 0.0, 0.0);
  vector.appendFragment(&fragment);
  ASSERT_TRUE(vector.setExperimentalPeaks({{100.0, 1.0}}, 0.1, "Da", true));
  // Units are case-sensitive. The peak at 200 would lie within a tolerance of 200 around mass 100,
  // so an unchanged match at 100 shows that the call stopped before matching.
  for (const char* unit : {"%", "da", "DA", "Mmu", "PPM", "kDa", ""}) {
    EXPECT_FALSE(vector.setExperimentalPeaks({{200.0, 1.0}}, 200.0, unit, true)) << unit;
    EXPECT_EQ(matchedMasses(*vector.getFragmentByNumber(0)), (std::vector<double>{100.0})) << unit;
    EXPECT_EQ(vector.getUnit(), "Da");
  }
  // Without matching the earlier matches stay; matching again replaces them.
  ASSERT_TRUE(vector.setExperimentalPeaks({{100.05, 2.0}}, 0.1, "Da", false));
  EXPECT_EQ(matchedMasses(*vector.getFragmentByNumber(0)), (std::vector<double>{100.0}));
  ASSERT_TRUE(vector.setExperimentalPeaks({{100.05, 2.0}}, 0.1, "Da", true));
  EXPECT_EQ(matchedMasses(*vector.getFragmentByNumber(0)), (std::vector<double>{100.05}));
}

}  // namespace
}  // namespace tessolin
