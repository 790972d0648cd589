/*
 * Checks how a feature finder turns a peptide's values, its fragments and the spectrum's peaks
 * into the tab-separated columns of a percolator line. The tests pick features by name in a copy
 * of the feature table, pass that list and the fragmentation rules to a TestFinder, fill its
 * public fields, and compare computed values and written text with figures worked out by hand.
 * Peaks, tolerance and fragments have to be set before calculateFeatures runs, and a line is
 * written only while lineReady is true. The selection functions are tested on their own, without a
 * finder.
 */
#include "tessolin/percolator/peptide_features.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"
#include "tessolin/numeric/numeric_routines.h"

namespace tessolin {
namespace {

// A finder whose fragments are given by the test.
class TestFinder : public CFeatureFinderBase {
 public:
  using CFeatureFinderBase::CFeatureFinderBase;
  double getLgDScore() const override { return 1.5; }
  double getIsoSysDM() const override { return 0.0; }
  double getIsoSysDMppm() const override { return 0.0; }
  double getIsoSysDMz() const override { return 0.0; }
  bool is12C() const override { return true; }
  std::string getProteins() const override { return proteins; }
  // Replaces the contents of out with what add stored under this rule and charge. The map's
  // operator[] makes an empty entry for a pair that was not added, so such a series gives no
  // fragments and a false return, as y does at charge 2 in FragmentFeatures.
  bool getFragments(int rule, int charge, kx_fragmentvector& out, kx_errs& errors) override {
    out.clearFragments();
    errors.clear();
    for (const kx_fragment& f : fragments[{rule, charge}]) out.appendFragment(&f);
    return out.getNumberOfFragments() > 0;
  }
  // An empty map stands for a peptide without fragment records; one test clears the map to see the
  // features fall to zero.
  bool prepareFragments() override { return !fragments.empty(); }

  // The column is the fragment's place in its series and decides how long a run of neighbouring
  // matches is.
  void add(int rule, int charge, double mass, int column) {
    fragments[{rule, charge}].emplace_back(rule, mass, 0.0, column, charge, 0.0, 0.0);
  }

  std::map<std::pair<int, int>, std::vector<kx_fragment>> fragments;
  std::string proteins;
};

std::vector<std::string> enabledNames(const PercolatorFeatureList& list) {
  std::vector<std::string> names;
  for (const PercolatorFeature& f : list) {
    // The kFeatureEnd entry is a marker and no column, so it is skipped whatever its flag says.
    // Names come out in table order, not in the order they were asked for.
    if (f.id != kFeatureEnd && f.enabled) names.push_back(f.name);
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(PercolatorFeatureSelection, NamesSwitchOnOnlyTheirOwnSelectableFeatures) {
  PercolatorFeatureList list = percolatorFeatureTable();
  ASSERT_EQ(list.size(), 51u);
  selectPercolatorFeatures(list, "", false);
  // These three stay on even for an empty selection.
  EXPECT_EQ(enabledNames(list), (Names{"kScore", "peptide", "proteins"}));

  // Case counts; numUniqPeps is not selectable; unknown names do nothing.
  selectPercolatorFeatures(list, " dm,numUniqPeps\tBogus,,", false);
  EXPECT_EQ(enabledNames(list), (Names{"kScore", "peptide", "proteins"}));
  EXPECT_FALSE(hasFragmentFeatures(list));

  PercolatorFeatureList defaults = percolatorFeatureTable();
  selectPercolatorFeatures(defaults,
                           "kScore,lgDScore, mrCalc, charge, dM, dMppm, absDM, absDMppm, isoDM, "
                           "isoDMppm, mc, varmods, totInt, intMatchedTot,relIntMatchedTot",
                           false);
  // Fifteen names are given, kScore among them; peptide and proteins are on anyway, which makes
  // 17.
  EXPECT_EQ(enabledNames(defaults).size(), 17u);
  EXPECT_TRUE(hasFragmentFeatures(defaults));  // intMatchedTot needs fragments
}

TEST(PercolatorFeatureSelection, RetentionTimeFollowsItsOwnSwitch) {
  PercolatorFeatureList list = percolatorFeatureTable();
  selectPercolatorFeatures(list, "retentionTime", false);
  // Naming the feature is not enough, as the last argument of selectPercolatorFeatures decides.
  // The setter can still change it afterwards, and returns false for a feature that is not
  // selectable.
  EXPECT_FALSE(isPercolatorFeatureEnabled(list, kFeatureRetentionTime));
  selectPercolatorFeatures(list, "", true);
  EXPECT_TRUE(isPercolatorFeatureEnabled(list, kFeatureRetentionTime));
  EXPECT_TRUE(setPercolatorFeatureEnabled(list, kFeatureRetentionTime, false));
  EXPECT_FALSE(setPercolatorFeatureEnabled(list, kFeatureNumUniqPeps, true));
}

kx_fragmentationrules rulesWith(std::initializer_list<int> used) {
  kx_fragmentationrules rules;
  // Every rule is switched off first, so the result holds exactly the given ones whatever a new
  // object starts with.
  for (int r = 1; r <= kx_fragmentationrules::kNumberOfRules; ++r) rules.setSeriesUsed(r, false);
  for (int r : used) rules.setSeriesUsed(r, true);
  return rules;
}

PercolatorFeatureList listOf(const char* names, bool useRetentionTime = false) {
  PercolatorFeatureList list = percolatorFeatureTable();
  selectPercolatorFeatures(list, names, useRetentionTime);
  return list;
}

TEST(PercolatorHeader, SeriesColumnsFollowTheInstrument) {
  // b with its loss b*, y without losses; charge 2 fragments if 2+.
  TestFinder both(listOf("longest,fracIonsMatched,dM"), rulesWith({1, 2, 8, 9, 13}));
  // Columns follow the table, not the request: dM was named last but comes before kScore. Only b
  // has deriv columns, because rule 9 switches on its loss series and y has none here.
  EXPECT_EQ(both.writeHeader(),
            "id\tlabel\tscannr\tdM\tkScore\tlongestb\tlongesty\tfracIonsMatchedb1\t"
            "fracIonsMatchedb1deriv\tfracIonsMatchedb2\tfracIonsMatchedb2deriv\t"
            "fracIonsMatchedy1\tfracIonsMatchedy2\tpeptide\tproteins\n");
  TestFinder singly(listOf("matchedIntensity"), rulesWith({1, 13}));
  // Without rule 2 there is no column for doubly charged fragments.
  EXPECT_EQ(singly.writeHeader(),
            "id\tlabel\tscannr\tkScore\tmatchedIntensityy1\tpeptide\tproteins\n");
}

// PEPTIDE at charge 2 against seven peaks; b with its loss series b*, y,
// singly and doubly charged fragments, 0.5 Da tolerance.
class FragmentFeatures : public ::testing::Test {
 protected:
  FragmentFeatures()
      : finder(listOf("fragDeltaMed,fragDeltaIqr,RMS,longest,fracIonsMatched,matchedIntensity,"
                      "relIntMatchedTot"),
               rulesWith({1, 2, 8, 9, 13})) {
    finder.fragmentTolerance = 0.5;
    finder.fragmentToleranceUnit = "Da";
    // Bins of (intensity, m/z) by 100 Da; 150.1 is matched by b1 and y1.
    finder.setPeaks(500.0, {{},
                            {{60, 125.6}, {100, 150.1}},
                            {{50, 233.0}, {200, 250.2}},
                            {},
                            {{300, 449.9}},
                            {{400, 550.0}},
                            {},
                            {{500, 700.0}}});
    finder.peptide = "PEPTIDE";
    finder.charge = 2;
    finder.lineReady = true;
    finder.add(8, 1, 150.0, 1);
    finder.add(8, 1, 250.0, 2);
    // No peak lies within 0.5 of 350, so b has 3 matches of 4 and its run of columns breaks after
    // 2.
    finder.add(8, 1, 350.0, 3);
    finder.add(8, 1, 450.0, 4);
    finder.add(8, 2, 125.5, 1);
    // This b* fragment meets the peak of 50 at 233.0, which counts for the deriv figures and the
    // matched intensity but not for the mass errors.
    finder.add(9, 1, 233.0, 2);
    finder.add(13, 1, 150.05, 1);
    finder.add(13, 1, 550.0, 2);
  }
  TestFinder finder;
};

TEST_F(FragmentFeatures, CountsIntensitiesAndErrorsAsComputedByHand) {
  finder.calculateFeatures();
  const SeriesFeatureCounts& b = finder.seriesCounts(8);
  const SeriesFeatureCounts& y = finder.seriesCounts(13);
  EXPECT_EQ(b.percentMatched[1], 75);       // 3 of 4
  EXPECT_EQ(b.percentMatched[2], 100);
  EXPECT_EQ(b.percentMatchedDeriv[1], 80);  // 4 of 5 with b*
  EXPECT_EQ(y.percentMatched[1], 100);
  EXPECT_EQ(b.longest, 2);                  // columns 1, 2 and 4
  EXPECT_EQ(y.longest, 2);
  // Intensities are percentages of the total of 1610. The b series took the peaks of 100, 200 and
  // 300, and the 50 matched by b* is added for the deriv value.
  EXPECT_NEAR(b.intensity[1], 600 / 16.1, 1e-9);
  EXPECT_NEAR(b.intensityDeriv[1], 650 / 16.1, 1e-9);
  EXPECT_NEAR(y.intensity[1], 500 / 16.1, 1e-9);
  // 150.1 counts once though b1 and y1 both matched it.
  EXPECT_DOUBLE_EQ(finder.matchedIntensity, 1110.0);
  EXPECT_NEAR(finder.relIntMatchedTot, 1110.0 / 1610.0, 1e-12);
  // Errors -0.1, 0, 0.05, 0.1, 0.1, 0.2 (b* is a loss series).
  EXPECT_NEAR(finder.fragDeltaMed, 0.075, 1e-9);
  // With six sorted errors the quartiles lie at positions 1.25 and 3.75, counted from 0.
  // Interpolation gives 0.0125 and 0.1, which are 0.0875 apart.
  EXPECT_NEAR(finder.fragDeltaIqr, 0.0875, 1e-9);
  // The mean is not subtracted: the squared errors add up to 0.0725 and are divided by their
  // number.
  EXPECT_NEAR(finder.RMS, std::sqrt(0.0725 / 6), 1e-9);

  std::ostringstream line;
  // Percentages lose their fraction in the line: 60 / 16.1 is about 3.7 and is written as 3. The
  // zeros after the y values belong to charge 2, for which y has no fragments. Query and rank show
  // -1 because this test leaves them unset.
  finder.writePeptideLine(false, line);
  EXPECT_EQ(line.str(),
            "query:-1;rank:-1\t1\t-1\t0\t0.689441\t0.075\t0.0875\t2\t2\t75\t80\t100\t100\t100"
            "\t0\t37\t40\t3\t3\t31\t0\t0.109924\tX.PEPTIDE.X\t\n");
}

TEST_F(FragmentFeatures, UnmatchedFragmentsKeepTheToleranceAndNoRecordsGiveZeros) {
  // With fragments but no matching peak the median error is the tolerance itself, so a peptide
  // without matches does not look perfectly accurate.
  finder.setPeaks(1.0, {});
  finder.calculateFeatures();
  EXPECT_DOUBLE_EQ(finder.fragDeltaMed, 0.5);
  EXPECT_DOUBLE_EQ(finder.fragDeltaIqrPPM, 500.0);
  EXPECT_DOUBLE_EQ(finder.RMS, 0.0);
  EXPECT_EQ(finder.seriesCounts(8).longest, 0);

  finder.fragmentToleranceUnit = "mmu";
  // 300 mmu are 0.3 Da, the unit in which the median is given.
  finder.fragmentTolerance = 300;
  finder.calculateFeatures();
  EXPECT_DOUBLE_EQ(finder.fragDeltaMed, 0.3);

  finder.fragments.clear();
  finder.calculateFeatures();
  EXPECT_DOUBLE_EQ(finder.fragDeltaMed, 0.0);
  EXPECT_EQ(finder.seriesCounts(8).percentMatched[1], 0);
}

TEST_F(FragmentFeatures, RawScoreOfPeaksAtOrBelow100IsTheDeepestMiss) {
  TestFinder raw(listOf("rawScore"), rulesWith({1, 8, 13}));
  raw.fragmentTolerance = 0.5;
  raw.fragmentToleranceUnit = "Da";
  raw.mrCalc = 800;
  raw.charge = 1;
  raw.setPeaks(10.0, {{{10.0, 80.0}, {5.0, 99.0}}});
  raw.add(8, 1, 80.0, 1);
  raw.add(13, 1, 99.0, 1);
  raw.add(13, 1, 300.0, 2);
  raw.calculateFeatures();
  // p0 is the chance of meeting one peak by accident, a window of 2 * 0.5 in 100 Da, or 0.01. Ten
  // peaks make it 0.1. Peaks at or below m/z 100 give no hits, so all three fragments are misses
  // and the score is -10 * log10(0.9^3), about 1.37.
  const double p0 = 2 * 0.5 / 100;
  EXPECT_NEAR(raw.rawScore, -10 * std::log10(std::pow(1 - 10 * p0, 3)), 1e-9);

  // A tolerance so wide that a hit is certain still gives a finite score.
  raw.fragmentTolerance = 10;
  // Here p0 is 0.2, so 1 - 10 * p0 would be -1, whose cube has no real logarithm. A finite score
  // depends on the probability being limited first.
  raw.calculateFeatures();
  EXPECT_TRUE(std::isfinite(raw.rawScore));
}

TEST(PeakSelection, TwentyPeaksPerBinAndTheIntensityCuts) {
  TestFinder finder(listOf(""), rulesWith({1}));
  PeakBin bin;
  // Intensities run from 100 to 2500 at m/z 101 to 125, so the 20 highest start at i = 6.
  for (int i = 1; i <= 25; ++i) bin.emplace_back(i * 100.0, 100.0 + i);
  // 0.5 is below 1 % of its bin's highest (1.0) but above 0.1 % of the
  // query's highest (200): it counts in the total only.
  finder.setPeaks(200.0, {{}, bin, {{0.1, 250.0}, {0.5, 251.0}, {100.0, 252.0}}});
  // The peak of 0.1 is below 0.2, which is 0.1 % of 200, and counts nowhere. The cut uses the 200
  // passed to setPeaks, not the 2500 found in the bin, since 0.1 % of 2500 would shut out 0.5 too.
  EXPECT_EQ(finder.selectedPeaks().size(), 21u);  // 6..25 and 252
  EXPECT_FALSE(finder.selectedPeaks().contains(101.0));
  EXPECT_FALSE(finder.selectedPeaks().contains(251.0));
  EXPECT_DOUBLE_EQ(finder.totalIntensity, 100.0 * (6 + 25) * 20 / 2 + 0.5 + 100.0);
  EXPECT_DOUBLE_EQ(finder.totInt, std::log(finder.totalIntensity));
}

TEST(PeptideValues, IsotopeErrorsAndQmatch) {
  TestFinder finder(listOf(""), rulesWith({1}));
  // An isotope step of 1.0030 leaves 0.0010 of 1.0040 at either charge, so the step is not divided
  // by the charge. The last row shows that the sign is dropped.
  const struct {
    double dM;
    int charge;
    double isoDM;
  } cases[] = {{1.0040, 1, 0.0010}, {1.0040, 2, 0.0010}, {0.2, 1, 0.2}, {-0.003, 2, 0.003}};
  for (const auto& c : cases) {
    finder.dM = c.dM;
    finder.charge = c.charge;
    EXPECT_NEAR(finder.isoDeltaMass(), c.isoDM, 1e-9) << c.dM << " " << c.charge;
  }
  finder.setQmatch(3e10);
  // A double too large for int is held at INT_MAX, since C++ leaves such a conversion undefined.
  EXPECT_EQ(finder.qmatch, INT_MAX);
  finder.setQmatch(2147483647.0);
  EXPECT_EQ(finder.qmatch, INT_MAX);
  finder.setQmatch(1234.4);
  EXPECT_EQ(finder.qmatch, 1234);
}

TEST(PeptideLine, ValuesInTheirTextFormsAndModificationCodes) {
  TestFinder finder(listOf("mrCalc,dMppm,fragDeltaMed,modified,varmodsCount,z2", true),
                    rulesWith({1, 8}));
  finder.queryNumber = 4;
  finder.rank = 2;
  finder.lineReady = true;
  finder.peptide = "PEPTIDE";
  // One code for each of the seven residues, with one more at either end for the termini. Terminal
  // codes are written after the first and last residue, hence P1EPTIDE2.
  finder.varModString = "100000002";
  finder.mrCalc = 1234.567891;
  // Chosen so that dividing by mrCalc and multiplying by 1e6 gives 0.000012, which is written with
  // an exponent as 1.2e-05.
  finder.dM = 0.000012 * 1234.567891 / 1e6;
  finder.kScore = 50;
  finder.charge = 3;
  finder.fragDeltaMed = 0.0123456789;
  // The tab passes through unchanged, so the line ends with one column per protein.
  finder.proteins = "P1\tP2";
  std::ostringstream line;
  finder.writePeptideLine(true, line);
  EXPECT_EQ(line.str(),
            "query:4;rank:2\t-1\t4\t-1\t50\t1234.57\t1\t1.2e-05\t2\t2\t0.0123457\t"
            "X.P1EPTIDE2.X\tP1\tP2\n");

  // Position 0 is the terminus, so position 3 is the third residue.
  finder.varModString = "000100000";
  EXPECT_EQ(finder.formatPercolatorPeptide(), "X.PEP1TIDE.X");
  finder.lineReady = false;
  std::ostringstream none;
  finder.writePeptideLine(false, none);
  EXPECT_TRUE(none.str().empty());
}

}  // namespace
}  // namespace tessolin
