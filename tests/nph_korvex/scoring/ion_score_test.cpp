/*
 * Tests computeIonScore at two levels. Most tests write match counts, peak masks and matched
 * intensity into a CIonScoreWorkArea by hand and compare the score with binomial formulas spelled
 * out here; the last one scores real peptide strings through PeptideScorer. In the hand-filled
 * tests prepare has to run first, because it creates the query and the area that setSeries and
 * score work on and empties the summary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "nph_korvex/scoring/fragment_series.h"
#include "nph_korvex/scoring/ion_score_work_area.h"
#include "scoring_fixtures.h"
#include "tessolin/engine_sandbox.h"

namespace korvex {
namespace {

using test::SyntheticPeak;
using test::SyntheticQuery;
using test::SyntheticSearch;

// -10 log10 of the binomial probability of exactly k of n at fraction f.
double binomialScore(int n, int k, double f) {
  // The log-gamma form gives ln C(n, k) without forming large factorials. f must lie strictly
  // between 0 and 1, or one of the logarithms below has no finite value.
  const double lnC = std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
  return -10.0 * (lnC + k * std::log(f) + (n - k) * std::log(1.0 - f)) / std::log(10.0);
}

// peaksPerRank[m] new peaks of rank m; the query's Mr is 1000 Da, so with a
// peptide of 8 residues n = 10 trials.
std::vector<SyntheticPeak> peaksByRank(const std::vector<int>& peaksPerRank) {
  std::vector<SyntheticPeak> peaks;
  // Centres 3 Da apart keep windows of +-0.5 Da from overlapping, and an intensity of 10 per peak
  // makes ten peaks total 100.
  double mz = 150.0;
  for (std::size_t m = 0; m < peaksPerRank.size(); ++m) {
    for (int i = 0; i < peaksPerRank[m]; ++i) {
      peaks.push_back({mz, 10.0, static_cast<int>(m)});
      mz += 3.0;
    }
  }
  return peaks;
}

// A work area whose counts are set by hand, as after the first phase and
// the significance test (counts cumulative over ranks).
class HandCountedScore : public ::testing::Test {
 protected:
  explicit HandCountedScore(InstrumentRuleFlags rules = test::rulesOn({1, 8, 13}))
      : search(rules) {}

  // Replaces the query, the area and the summary, so a test can call it again to start over. It
  // leaves search.context as it is, including settings a test has changed.
  void prepare(const std::vector<int>& peaksPerRank) {
    query = std::make_unique<SyntheticQuery>(peaksByRank(peaksPerRank), 0.5, 1000.0);
    area = std::make_unique<CIonScoreWorkArea>(search.context, search.masses);
    area->init(search.tables.view.maxIons, query->view);
    area->resetCounts(query->view, query->view.windowCount);
    summary = {};
  }
  std::size_t b() const { return static_cast<std::size_t>(search.columns.column(series::kB)); }
  std::size_t y() const { return static_cast<std::size_t>(search.columns.column(series::kY)); }
  // count fragments of column from rank 0 on; peaks 0..explained-1 carry
  // the column's bit.
  void setSeries(std::size_t column, int count, int explained, int fromRank = 0) {
    // Counts are cumulative, so a number reached at fromRank has to stand at each later rank as
    // well.
    for (int m = fromRank; m < kRankCount; ++m)
      area->matchCounts[static_cast<std::size_t>(m)][column] = count;
    // The bits are or-ed in, so series can share peaks: after b with 6 and y with 4, peaks 0..3
    // carry both bits.
    for (int k = 0; k < explained; ++k)
      area->peakSeriesMask[static_cast<std::size_t>(k)] |= 1ull << column;
  }
  double score(std::int32_t length = 8) {
    return computeIonScore(search.context, *area, query->view, length, summary, 0,
                           query->view.totalIntensity);
  }
  std::int32_t threshold(int n) const { return search.tables.view.minSignificantMatches[n]; }
  double ionScore(int n, int k) const { return search.tables.view.ionScore(n, k); }
  double p() const { return search.tables.view.matchProbability; }

  SyntheticSearch search;
  std::unique_ptr<SyntheticQuery> query;
  std::unique_ptr<CIonScoreWorkArea> area;
  ionMatchSummary summary;
};

TEST_F(HandCountedScore, OneSeriesScoresTheMeanOfItsTermsPlusTheIntensityTerm) {
  prepare({10});
  setSeries(b(), 6, 6);
  area->matchedIntensityByRank[0] = 50.0;  // of 100
  // Makes sure the series passes the significance test, so the expected value below applies.
  ASSERT_GE(6, threshold(10));
  // f is the number of chance matches expected, 10 peaks times p, divided by the peaks explained.
  const double f = 10 * p() / 6;  // u = 4 unmatched peaks, 6 explained
  // The table row is the unmatched peaks plus the series count, 4 + 6 = 10. The intensity term is
  // 10 log10(50 / 100), about -3.01, and is added after the mean is taken.
  const double expected = (binomialScore(10, 6, f) + ionScore(10, 6)) * 0.5 + 10 * std::log10(0.5);
  EXPECT_NEAR(score(), expected, 1e-6);
  EXPECT_EQ(summary.matchedCount, 6);
  EXPECT_EQ(summary.chosenSeries, 1ull << b());
  EXPECT_EQ(summary.significantSeries, 1ull << b());
  EXPECT_EQ(summary.rankCounts.all, 10);
  EXPECT_EQ(summary.matchedIntensity, 50.0);
}

TEST_F(HandCountedScore, IntensityTermIsZeroForAllOrNothingMatched) {
  prepare({10});
  setSeries(b(), 6, 6);
  const double f = 10 * p() / 6;
  const double withoutIntensity = (binomialScore(10, 6, f) + ionScore(10, 6)) * 0.5;
  area->matchedIntensityByRank[0] = 100.0;  // t = b
  EXPECT_NEAR(score(), withoutIntensity, 1e-6);
  area->matchedIntensityByRank[0] = 0.0;  // t = 0: no logarithm of zero
  const double s = score();
  EXPECT_FALSE(std::isnan(s));
  EXPECT_NEAR(s, withoutIntensity, 1e-6);
}

TEST_F(HandCountedScore, SeriesWithANegligibleProbabilityScoreIsDropped) {
  prepare({40});
  // The least significant count just passes the significance test, so it must be the near-zero
  // table score that removes the series and leaves nothing chosen.
  const int c = threshold(40);
  ASSERT_LE(ionScore(40, c), 0.01) << "the 40-peak row has no score at its threshold";
  setSeries(b(), c, c);
  EXPECT_EQ(score(), 0.0);
  EXPECT_EQ(summary.chosenSeries, 0u);
}

TEST_F(HandCountedScore, QueryWithoutUsablePeaksAtRankZeroScoresZero) {
  prepare({10});
  setSeries(b(), 6, 6);
  // The counts and peak masks stay set, so the zero has to come from the missing usable peaks
  // alone.
  area->usablePeaksThroughRank.fill(0);
  EXPECT_EQ(score(), 0.0);
}

TEST_F(HandCountedScore, TwoSeriesEvaluateTheFirstAloneAndThePair) {
  prepare({10});
  setSeries(b(), 6, 6);
  setSeries(y(), 4, 4);
  // b explains positions 1..5 and y positions 3..7 of a peptide of 8.
  for (int q = 1; q <= 5; ++q)
    area->seriesAtPosition[0][static_cast<std::size_t>(q)] |= 1ull << b();
  for (int q = 3; q <= 7; ++q)
    area->seriesAtPosition[0][static_cast<std::size_t>(q)] |= 1ull << y();
  const double pb = ionScore(10, 6);  // u = 4
  // Unmatched peaks are shared by both series while the count is y's own: 4 + 4 = 8 trials.
  const double py = ionScore(8, 4);
  ASSERT_GT(pb, py);
  // y's four peaks are among b's six, so the pair still explains six peaks and one f serves both
  // candidates.
  const double f = 10 * p() / 6;
  const double first = (binomialScore(10, 6, f) + pb) / 2;
  // The pair covers positions 1..7, with the overlap 3..5 counted once, which gives 7 matches in
  // 10 trials. Its score is the mean of three terms, the joint one and one for each series.
  const double pair = (binomialScore(10, 7, f) + pb + py) / 3;
  EXPECT_NEAR(score(), std::max(first, pair), 1e-6);
  // On a tie the first series alone wins. The matched count is a plain sum, 6 + 4 = 10, unlike the
  // 7 distinct positions above.
  EXPECT_EQ(summary.chosenSeries, first >= pair ? 1ull << b() : (1ull << b()) | (1ull << y()));
  EXPECT_EQ(summary.matchedCount, first >= pair ? 6 : 10);
}

TEST_F(HandCountedScore, MinPeakIterationHoldsBackEarlyRanksThatStillGrow) {
  prepare({10, 10, 10});
  setSeries(b(), 8, 8);
  const double early = score();
  // Without the limit the score may come from rank 0, with 8 matches against 10 peaks. Holding
  // back the ranks that still gain peaks leaves the same 8 matches against 30, which scores lower.
  search.context.minPeakIteration = 3;
  const double held = score();
  EXPECT_GT(early, held);
  EXPECT_GT(held, 0.0);
  EXPECT_EQ(summary.rankCounts.all, 30);

  // minPeakIteration is still 3 here, as prepare does not touch the context.
  prepare({10});  // rank 1 adds no peak: rank 0 may report
  setSeries(b(), 8, 8);
  EXPECT_NEAR(score(), early, 1e-9);
}

TEST_F(HandCountedScore, ExpectedFractionReachingOneReturnsZeroWhateverCameBefore) {
  // These two conditions rule out other reasons for the final zero: 12 matches are significant
  // among 150 peaks, and the row 12 + (150 - 6) = 156 has a score large enough to keep the series.
  ASSERT_LE(threshold(150), 12);
  ASSERT_GT(ionScore(12 + 144, 12), 0.01);
  // Up to rank 3 the six explained peaks score; at rank 4, 150 peaks
  // expect 150 p > 6 chance matches.
  prepare({10, 5, 5, 5});
  setSeries(b(), 12, 6);
  const double before = score();
  EXPECT_GT(before, 0.0);
  // The extra 125 peaks bring rank 4 to 150, so f = 150 p / 6 exceeds 1 and ln(1 - f) does not
  // exist. The scores of ranks 0..3 must be discarded too.
  prepare({10, 5, 5, 5, 125});
  setSeries(b(), 12, 6);
  EXPECT_EQ(score(), 0.0);
}

// The same hand-filled set-up with rule 19 switched on in addition.
class RuleNineteenScore : public HandCountedScore {
 protected:
  RuleNineteenScore() : HandCountedScore(test::rulesOn({1, 8, 13, 19})) {}
};

TEST_F(RuleNineteenScore, OnlyBSignificantGivesNoScore) {
  prepare({10});
  setSeries(b(), 6, 6);
  EXPECT_EQ(score(), 0.0);
  // y is added to the same area without a new prepare, so its significance is the one thing that
  // changes between the two scores.
  setSeries(y(), 6, 6);
  EXPECT_GT(score(), 0.0);
}

TEST_F(HandCountedScore, NegativeUnmatchedCountIsReportedAndTakenAsZero) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([&] {
    prepare({10});
    setSeries(b(), 6, 8);
    // Four of the ten peaks excluded: 6 usable, 2 unmatched: u = -2.
    area->usablePeaksThroughRank.fill(6);
    // Going on with u = 0: all six usable peaks count as explained.
    const double expected = (binomialScore(10, 6, p()) + ionScore(6, 6)) * 0.5;
    // The chance fraction is 6 usable peaks x p / 6 explained = p, and the table row is 0 + 6.
    EXPECT_NEAR(score(), expected, 1e-6);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(2), 1) << sandbox.errorLog();
  EXPECT_NE(sandbox.errorLog().find("Accessing outside array: x = -2"), std::string::npos)
      << sandbox.errorLog();
}

// A spectrum made of a peptide's b and y ions with some noise.
SyntheticQuery spectrumOf(const SyntheticSearch& search, const std::string& peptide) {
  std::vector<SyntheticPeak> peaks;
  int i = 0;
  // The values in a braced list are evaluated left to right, so the intensity uses i before the
  // rank expression increments it. The ranks cycle through 0..2.
  for (double mz : test::bIons(search.masses, peptide)) peaks.push_back({mz, 100.0 - i, (i++) % 3});
  // i runs on from the b ions, so the intensities keep falling.
  for (double mz : test::yIons(search.masses, peptide)) peaks.push_back({mz, 90.0 - i, (i++) % 3});
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> where(120.0, 1300.0);
  // Noise peaks are weak and take ranks 3..9, behind all the real fragments. The fixed seed
  // repeats the same noise on each run.
  for (int k = 0; k < 12; ++k) peaks.push_back({where(noise), 5.0, 3 + k % 7});
  double mr = test::toDa(static_cast<std::uint32_t>(search.masses.water));
  for (char r : peptide) mr += test::toDa(static_cast<std::uint32_t>(search.masses.residue(r)));
  return SyntheticQuery(peaks, 0.5, mr);
}

TEST(IonScore, PeptideScoresAboveIdentityAndWellAboveAShuffledPeptide) {
  SyntheticSearch search(test::rulesOn({1, 8, 13}));
  const std::string peptide = "LVNELTEFAKTCVADESHAGCEK";
  // The same residues in another order, hence the same peptide mass: the difference in score comes
  // from the fragments.
  const std::string shuffled = "KGEVACLSNAHFETEKVDACTLE";
  SyntheticQuery q = spectrumOf(search, peptide);
  test::PeptideScorer scorer(search);
  const double good = scorer.score(q.view, peptide);
  const double bad = scorer.score(q.view, shuffled);
  EXPECT_GT(good, 40.0);
  EXPECT_LT(bad, 40.0);
  EXPECT_GE(good - bad, 20.0);
  RecordProperty("good", std::to_string(good));
  RecordProperty("shuffled", std::to_string(bad));
}

}  // namespace
}  // namespace korvex
