#include "percolator/precursor_error.h"

#include <gtest/gtest.h>

#include <random>

#include "percolator/rescorer.h"
#include "percolator/target_decoy.h"
#include "tools/percolator/synthetic_psms.h"

namespace korvex::test {
namespace {

constexpr double kIsotope = 1.0033548;

TEST(PrecursorError, TakesTheErrorAtTheNearestIsotopePeak) {
  struct Case {
    double massError, calculated, ppm;
  };
  const Case cases[] = {
      {0.001, 1000, 1},                  // the monoisotopic peak
      {-0.002, 2000, -1},                // signed
      {kIsotope + 0.001, 1000, 1},       // picked one 13C peak high
      {2 * kIsotope - 0.001, 1000, -1},  // two peaks high
      {-kIsotope + 0.001, 1000, 1},      // one peak low
      {3 * kIsotope, 1000, 1003.3548},   // beyond the peaks considered: the nearest, two high
      {0.5, 1000, 500},                  // between peaks: the nearer one
      {0.001, 0, 0},                     // no mass to relate it to
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(percolator::isotopeCorrectedPpm(c.massError, c.calculated), c.ppm, 1e-6)
        << c.massError << " at " << c.calculated;
  }
}

percolator::PsmTable massTable(const std::vector<double>& ppm) {
  percolator::PsmTable table;
  table.featureNames = {"kScore", "mrCalc", "dM"};
  for (const double error : ppm) {
    percolator::Psm psm;
    psm.features = {20, 1000, error * 1e-3 + kIsotope};
    table.psms.push_back(psm);
  }
  return table;
}

// Measured from where the confident matches lie, so that a search whose
// calibration is off by a few ppm does not make its correct matches look
// like chance ones.
TEST(PrecursorError, IsMeasuredFromTheConfidentMatchesOffset) {
  std::vector<double> ppm(12, 3.0);  // confident, all 3 ppm off
  ppm.push_back(-3.0);
  ppm.push_back(4.0);
  std::vector<bool> confident(ppm.size(), false);
  std::fill(confident.begin(), confident.begin() + 12, true);
  const auto feature = percolator::precursorErrorFeature(massTable(ppm), confident);
  ASSERT_TRUE(feature);
  EXPECT_NEAR((*feature)[0], 0.0, 1e-6);
  EXPECT_NEAR((*feature)[12], 6.0, 1e-6);
  EXPECT_NEAR((*feature)[13], 1.0, 1e-6);

  // Too few confident matches to place the offset: measured from 0.
  std::vector<bool> few(ppm.size(), false);
  std::fill(few.begin(), few.begin() + 5, true);
  EXPECT_NEAR((*percolator::precursorErrorFeature(massTable(ppm), few))[12], 3.0, 1e-6);

  percolator::PsmTable without = massTable(ppm);
  without.featureNames[2] = "other";
  EXPECT_FALSE(percolator::precursorErrorFeature(without, confident));
}

// Correct targets lie within a ppm or two of the search's offset, at the
// monoisotopic or the next isotope peak, chance matches anywhere within
// the tolerance. The file's own columns (signed; absolute but uncorrected)
// do not show it to a linear model; the derived error does, and with it
// more spectra are accepted at 1 % while the false ones among them stay
// near 1 %.
TEST(PrecursorError, LetsTheRescoringTellChanceMatchesByTheirMassError) {
  int acceptedWith = 0;
  int acceptedWithout = 0;
  int falseWith = 0;
  for (unsigned seed = 7; seed < 9; ++seed) {
    percolator::PsmTable table = syntheticTable({.spectra = 1500,
                                                 .correctShare = 0.3,
                                                 .shift = 1.8,
                                                 .seed = seed,
                                                 .markFalseTargets = true});
    table.featureNames = {"kScore", "second", "noise", "dMppm", "mrCalc", "dM"};
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(2.0, 0.7);
    std::uniform_real_distribution<double> anywhere(-10.0, 10.0);
    std::uniform_real_distribution<double> mass(800.0, 3000.0);
    std::bernoulli_distribution isotopePeak(0.3);
    for (percolator::Psm& psm : table.psms) {
      const bool correct = psm.proteins.front().starts_with("P");
      const double ppm = correct ? normal(random) : anywhere(random);
      const double calculated = mass(random);
      const double picked = isotopePeak(random) ? kIsotope : 0.0;
      const double massError = ppm * calculated * 1e-6 + picked;
      psm.features.insert(psm.features.end(),
                          {massError / calculated * 1e6, calculated, massError});
    }
    for (const bool named : {true, false}) {
      table.featureNames[5] = named ? "dM" : "unnamed";
      const percolator::Rescoring rescoring = percolator::rescore(table, {.splits = 4});
      const auto confidence =
          percolator::targetDecoyConfidence(percolator::scoredMatches(table, rescoring.scores));
      for (std::size_t i = 0; i < table.psms.size(); ++i) {
        if (table.psms[i].decoy || confidence[i].qValue > 0.01) continue;
        (named ? acceptedWith : acceptedWithout) += 1;
        if (named) falseWith += table.psms[i].proteins.front().starts_with("NULL_");
      }
    }
  }
  EXPECT_GT(acceptedWith, acceptedWithout + acceptedWithout / 10) << acceptedWithout;
  EXPECT_LE(falseWith, 0.015 * acceptedWith) << acceptedWith;
}

}  // namespace
}  // namespace korvex::test
