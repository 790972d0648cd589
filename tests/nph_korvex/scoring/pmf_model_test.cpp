/*
 * Checks the fingerprint model in three parts: the expectation tables by protein and peptide
 * length, the binomial coefficients, and the protein score built on them. trypsinModel supplies
 * tables with fixed parameters, and factorFor turns the first pass round, so a test can choose a
 * query's expectation and know the score to expect. The scoring tests set up queries, matches and
 * settings first, then call scoreProtein, which leaves its scores and refinement marks in the
 * record.
 */
#include "nph_korvex/scoring/pmf_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/scoring/pmf_fixtures.h"

namespace korvex {
namespace {

using test::FakeWindowTerms;
using test::PmfMessageRecorder;
using test::PmfQueries;
using test::PmfRecordFixture;

constexpr int kProteinLength = 400;

CPepProb trypsinModel(int maxProtein = 100000, int rowSlots = kPmfRowSlots,
                      SearchMessageSink* sink = nullptr) {
  CPepProb model(rowSlots);
  // The sink has to be set before the tables are built, because reaching the row limit is reported
  // during the build. The model keeps using it when scoring, so the sink must outlive the returned
  // model.
  model.setMessageSink(sink);
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.1;
  model.buildTables(cleavage, 1, 1.0, 3, 31, maxProtein);
  return model;
}

// Window factor that makes the first pass give v for a peptide of length m.
double factorFor(const CPepProb& model, double v, int m, int length = kProteinLength) {
  // The first pass multiplies protein length, tabulated expectation and window factor, so dividing
  // v by the first two gives the factor. The result holds only for a query whose length estimate
  // is m.
  return v / (length * model.expectation(model.rowForLength(length), m));
}

TEST(PmfModelTables, RowsFollowTheLengthSteps) {
  const CPepProb model = trypsinModel();
  std::set<int> lengths;
  // Rows are numbered from 1 up to and including rowCount().
  for (int r = 1; r <= model.rowCount(); ++r) lengths.insert(model.rowLength(r));
  for (int j = 1; j <= 127; ++j) EXPECT_TRUE(lengths.count(j)) << j;
  // The samples fit steps of 4 from 128, 16 from 256, 64 from 512, 256 from 1024 and 1024 from
  // 2048, then doubling from 4096. 100000 is on no step: it is there as the largest length asked
  // for.
  for (int j : {128,  132,  252,  256,  272,  496,  512,   576,   960,   1024,
                1280, 1792, 2048, 3072, 4096, 8192, 16384, 32768, 65536, 100000}) {
    EXPECT_TRUE(lengths.count(j)) << j;
  }
  for (int j : {129, 130, 253, 260, 520, 1100, 2100, 5000, 12288, 24576}) {
    EXPECT_FALSE(lengths.count(j)) << j;
  }
  EXPECT_LT(model.rowCount(), kPmfRowSlots);
}

TEST(PmfModelTables, LengthsUseTheNearerRow) {
  const CPepProb model = trypsinModel();
  const struct {
    int length;
    int rowLength;
  } cases[] = {{1, 1}, {127, 127}, {128, 128}, {129, 128}, {130, 132}, {131, 132}, {0, 1}};
  // Between rows 128 and 132, length 129 goes down, and 130, halfway, goes up. Length 0 falls back
  // to the first row.
  for (const auto& c : cases) {
    EXPECT_EQ(model.rowLength(model.rowForLength(c.length)), c.rowLength) << c.length;
  }
}

TEST(PmfModelTables, ProteinBeyondTheIndexUsesTheLastTabulatedLength) {
  PmfMessageRecorder messages;
  const CPepProb model = trypsinModel(5000, kPmfRowSlots, &messages);
  EXPECT_EQ(model.rowForLength(5000000), model.rowForLength(5000));

  PmfQueries queries(1);
  queries.queries[0].lengthEstimate = 10;
  PmfRecordFixture fixture(1);
  fixture.setMatch(0, 0, 10);
  model.scoreProtein(queries.view(), *fixture.record, nullptr, 5000000, 0, 5000000);
  // One message is expected after both the lookup above and the scoring, and it carries the
  // protein's real length, not the 5000 that was used in its place.
  ASSERT_EQ(messages.numbers.size(), 1u);
  EXPECT_EQ(messages.numbers[0], 2);
  EXPECT_EQ(messages.values[0], 5000000);
}

TEST(PmfModelTables, RowLimitIsReportedAndLaterLengthsUseTheLastRow) {
  PmfMessageRecorder messages;
  const CPepProb model = trypsinModel(100000, 100, &messages);
  // Slot 0 holds no row, so 100 slots give 99 rows. Up to 127 each length has its own row, which
  // is why 98 still finds row 98 while 100000 ends on the last one.
  EXPECT_EQ(model.rowCount(), 99);
  ASSERT_EQ(messages.numbers.size(), 1u);
  EXPECT_EQ(messages.numbers[0], 2);
  EXPECT_EQ(model.rowForLength(100000), 99);
  EXPECT_EQ(model.rowForLength(98), 98);
}

// The rows are made at their first read, which may come from several
// search threads at once, and made again for the next chunk's tables.
std::vector<double> everyExpectation(const CPepProb& model) {
  std::vector<double> values;
  for (int length : {1, 50, 129, 700, 5000, 100000}) {
    const int row = model.rowForLength(length);
    // Every peptide length from 0 to the tabulated maximum is read, so 6 protein lengths give 192
    // values in a fixed order that can be compared as a whole.
    for (int m = 0; m <= 31; ++m) values.push_back(model.expectation(row, m));
  }
  return values;
}

TEST(PmfModelTables, RowsFirstReadOnSeveralThreadsAreTheRowsReadOnOne) {
  const std::vector<double> alone = everyExpectation(trypsinModel());
  // This model must not be read before the threads start, or its rows would exist already and no
  // first read would be shared.
  const CPepProb shared = trypsinModel();
  // The vector gets its full size before any thread starts: each thread writes to its own element
  // through a reference, which a later resize would leave dangling.
  std::vector<std::vector<double>> seen(8);
  std::vector<std::thread> threads;
  for (auto& values : seen) {
    threads.emplace_back([&shared, &values] { values = everyExpectation(shared); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& values : seen) EXPECT_EQ(values, alone);
}

TEST(PmfModelTables, RowsFollowTheLatestTables) {
  CPepProb model = trypsinModel();
  // Reading here makes the rows from the first tables. A rebuild that kept them would show up as
  // equal values below.
  const std::vector<double> before = everyExpectation(model);
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.1;
  model.buildTables(cleavage, 1, 2.0, 3, 31, 100000);
  const std::vector<double> wider = everyExpectation(model);
  EXPECT_NE(wider, before);
  model.buildTables(cleavage, 1, 1.0, 3, 31, 100000);
  // Going back to the first parameters must give exactly the first values, so nothing of the
  // tables in between may remain.
  EXPECT_EQ(everyExpectation(model), before);
}

TEST(PmfModelTables, PeptideLengthsBeyondTheTablesAreClamped) {
  CPepProb model = trypsinModel();
  // The two limits differ: expectations stop at 31, the longest peptide given to buildTables,
  // while modification factors go on to 253.
  EXPECT_EQ(model.expectation(10, 254), model.expectation(10, 31));
  PmfVariableMod oxidation;
  oxidation.residueSpecific = true;
  oxidation.residueMask = 1u << ('M' - 'A');
  std::array<double, 26> frequencies{};
  frequencies['M' - 'A'] = 0.02;
  model.computeModFactors(std::span(&oxidation, 1), frequencies);
  EXPECT_DOUBLE_EQ(model.modFactor(10), 10 * 0.02 + 1.0);
  EXPECT_EQ(model.modFactor(254), model.modFactor(253));

  // A 254-residue match reads the clamped row and factor.
  PmfQueries queries(1);
  PmfRecordFixture fixture(1);
  fixture.setMatch(0, 0, 254);
  model.scoreProtein(queries.view(), *fixture.record, nullptr, 1000, 0, 1000);
  EXPECT_TRUE(std::isfinite(fixture.record->iterationScore[0]));
}

TEST(PmfModelTables, IndependentRulesSumTheirOwnTerms) {
  CCleaveRules rules;
  rules.independent = true;
  CCleaveRules::Table cuts{}, allowed{};
  // Cleavage tables are indexed by character code, whereas the frequencies below are indexed from
  // 'A'.
  for (int c = 'A'; c <= 'Z'; ++c) allowed[static_cast<std::size_t>(c)] = 1;
  cuts['K'] = 1;
  rules.cTermCleave.push_back(cuts);
  rules.cTermAllowed.push_back(allowed);
  // The table is reused, so K has to be cleared; otherwise the second rule would cut at K and D
  // and its probability would be 0.1.
  cuts['K'] = 0;
  cuts['D'] = 1;
  rules.nTermCleave.push_back(cuts);
  rules.nTermAllowed.push_back(allowed);
  std::array<double, 26> frequencies{};
  // The six letters set to 0 below leave 20 residues at 0.05, which add up to 1. With every
  // neighbour allowed, a rule's probability is then just the 0.05 of the residue it cuts at.
  frequencies.fill(0.05);
  frequencies['B' - 'A'] = frequencies['J' - 'A'] = frequencies['O' - 'A'] = 0.0;
  frequencies['U' - 'A'] = frequencies['X' - 'A'] = frequencies['Z' - 'A'] = 0.0;
  std::vector<double> perRule;
  const PmfCleavage independent = pmfCleavageOf(&rules, frequencies, perRule);
  ASSERT_EQ(independent.ruleProbabilities.size(), 2u);
  EXPECT_NEAR(independent.ruleProbabilities[0], 0.05, 1e-12);
  EXPECT_NEAR(independent.ruleProbabilities[1], 0.05, 1e-12);
  EXPECT_EQ(pmfCleavageOf(nullptr, frequencies, perRule).present, false);

  CPepProb both;
  both.buildTables(independent, 1, 0.5, 3, 20, 2000);
  PmfCleavage single;
  single.present = true;
  single.probability = 0.05;
  CPepProb one;
  one.buildTables(single, 1, 0.5, 3, 20, 2000);
  for (int row : {1, 50, 127, 150}) {
    // Both rules have probability 0.05, so their separate terms add up to twice those of a single
    // rule.
    for (int l : {1, 5, 20})
      EXPECT_NEAR(both.expectation(row, l), 2 * one.expectation(row, l), 1e-15);
  }
}

// Every tabulated entry is Pascal's sum of the two above it and its score
// -10 log10 of it, exactly: the shared triangle is read row by row in place.
TEST(PmfModelBinomial, TabulatedEntriesArePascalsTriangle) {
  const CPepProb model;
  std::vector<double> above{1.0};
  // Both ends of a row stay at the 1.0 they start with and the inner entries are sums, as in 1 4 6
  // 4 1 for n = 4. The sums are made in the same floating point type, so exact equality is asked
  // for even where the numbers are too large to be whole.
  for (int n = 1; n < CPepProb::kBinomialRows - 1; ++n) {
    std::vector<double> row(static_cast<std::size_t>(n) + 1, 1.0);
    for (int k = 1; k < n; ++k) row[k] = above[k - 1] + above[k];
    for (int k = 0; k <= n; ++k) {
      ASSERT_EQ(model.binomialCoefficient(n, k), row[k]) << n << " " << k;
      ASSERT_EQ(model.binomialScore(n, k), -10.0 * std::log10(row[k])) << n << " " << k;
    }
    EXPECT_EQ(model.binomialCoefficient(n, n + 1), 0.0);
    above = std::move(row);
  }
}

TEST(PmfModelBinomial, LargeCoefficientsAreComputedByTheGuardedProduct) {
  const CPepProb model;
  // C(300, 150) = C(299, 149) * 300 / 150, the first from the table.
  EXPECT_NEAR(model.binomialScore(300, 150), model.binomialScore(299, 149) - 10 * std::log10(2.0),
              1e-9);
  // Log-gamma gives a second, independent way to the same number: ln C(300, 150) = lgamma(301) - 2
  // lgamma(151), and dividing by ln 10 makes it a decimal logarithm.
  const double lgammaScore = -10.0 * (std::lgamma(301.0) - 2 * std::lgamma(151.0)) / std::log(10.0);
  EXPECT_NEAR(model.binomialScore(300, 150), lgammaScore, 1e-8);
  EXPECT_DOUBLE_EQ(model.binomialCoefficient(10, 3), 120.0);

  // The true value is near 10^901, far above DBL_MAX, so the product has to stop at a finite
  // bound. C(3000, 1600) is also out of range and ends at the same bound.
  const double big = model.binomialCoefficient(3000, 1500);
  EXPECT_TRUE(std::isfinite(big));
  EXPECT_GT(big, 1e300);
  EXPECT_LE(big, DBL_MAX);
  EXPECT_EQ(big, model.binomialCoefficient(3000, 1600));
}

class PmfScoreProtein : public ::testing::Test {
 protected:
  PmfScoreProtein() : model(trypsinModel()), queries(6), fixture(6) {
    for (PmfQuery& q : queries.queries) q.lengthEstimate = 10;
  }
  // The default m equals the length estimate the constructor gives the queries, so v is the
  // expectation the first pass works with.
  void setV(int q, double v, int m = 10) {
    queries.queries[static_cast<std::size_t>(q)].windowFactor = factorFor(model, v, m);
  }
  // One call scores all iterations; the argument only picks the score returned. Without bins there
  // is no refined pass.
  double score(int iteration = 0, PmfWindowTerms* bins = nullptr) {
    model.scoreProtein(queries.view(), *fixture.record, bins, kProteinLength, 0, kProteinLength);
    return fixture.record->iterationScore[static_cast<std::size_t>(iteration)];
  }

  CPepProb model;
  PmfQueries queries;
  PmfRecordFixture fixture;
};

TEST_F(PmfScoreProtein, NoMatchedQueryScoresZeroInEveryIteration) {
  // The ends are running totals: three iterations over the first 2, 4 and 6 queries.
  queries.ends = {2, 4, 6};
  EXPECT_EQ(score(0), 0.0);
  EXPECT_EQ(fixture.record->iterationScore[1], 0.0);
  EXPECT_EQ(fixture.record->iterationScore[2], 0.0);
}

TEST_F(PmfScoreProtein, FewerMatchesThanExpectedScoreZeroWhateverT) {
  // Queries, order and ends describe the same set, so all three are cut down together.
  queries.queries.resize(3);
  queries.order = {0, 1, 2};
  queries.ends = {3};
  fixture.setMatch(0, 0, 10);
  setV(0, 1e-6);  // T = 60
  // 0.95 is 1 - exp(-3), so the two unmatched queries alone bring the expected number of matches
  // to 1.9.
  setV(1, 3.0);   // w = 0.95 each: sumW > 1 = k, U = 26
  setV(2, 3.0);
  EXPECT_EQ(score(), 0.0);
  setV(1, 1e-3);
  setV(2, 1e-3);
  EXPECT_GT(score(), 50.0);
}

TEST_F(PmfScoreProtein, IterationWithoutUsableQueryRepeatsThePreviousScore) {
  queries.ends = {5, 6};
  for (int q = 0; q < 5; ++q) {
    setV(q, 0.001);
    fixture.setMatch(q, 10 * q, 10 * q + 10);
  }
  // Query 5 is the only one the second iteration adds to the first five, so leaving it out gives
  // that iteration nothing new to score.
  fixture.match(5).usable = 0;
  const double first = score(0);
  EXPECT_GT(first, 0.0);
  EXPECT_EQ(fixture.record->iterationScore[1], first);
}

TEST_F(PmfScoreProtein, RefinesFromTwentyAndOnlyLowersScores) {
  queries.queries.resize(1);
  queries.order = {0};
  queries.ends = {1};
  fixture.setMatch(0, 0, 10);
  FakeWindowTerms bins;
  bins.peptideTerm = 0.5;  // v = 0.5: lower than the table's score
  // Find the smallest factor that still scores at least 20.
  double lo = factorFor(model, 0.0099, 10), hi = factorFor(model, 0.0101, 10);
  // A larger factor means a lower score. lo always scores at least 20 and hi less, so after 200
  // halvings they are neighbouring values and lo is the largest factor that still reaches 20.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    queries.queries[0].windowFactor = mid;
    // The first setting turns the refined pass off, so the search for the threshold sees first
    // pass scores alone.
    model.setSettings({true, false, 1});
    (score() >= 20.0 ? lo : hi) = mid;
  }
  model.setSettings({false, false, 1});
  queries.queries[0].windowFactor = lo;
  const double refined = score(0, &bins);
  EXPECT_EQ(bins.prepared, 1);
  EXPECT_EQ(bins.lastStart, 0);
  EXPECT_EQ(bins.lastEnd, kProteinLength);
  EXPECT_LT(refined, 20.0);
  EXPECT_EQ(fixture.record->iterationRefined[0], 1);

  setV(0, std::pow(10.0, -1.999));  // 19.99
  EXPECT_NEAR(score(0, &bins), 19.99, 1e-9);
  // The count of prepared bins runs on through the test: staying at 1 shows that 19.99 did not
  // start a refined pass, and the mark of the earlier scoring has been reset.
  EXPECT_EQ(bins.prepared, 1);
  EXPECT_EQ(fixture.record->iterationRefined[0], 0);

  // A refined pass that would raise the score leaves it alone.
  setV(0, 0.001);
  // An expectation of 1e-6 would score about 60 against the first pass's 30. The bins are
  // prepared, so the count rises to 2, but the higher score is dropped.
  bins.peptideTerm = 1e-6;
  EXPECT_NEAR(score(0, &bins), 30.0, 1e-9);
  EXPECT_EQ(bins.prepared, 2);
  EXPECT_EQ(fixture.record->iterationRefined[0], 0);

  model.setSettings({true, false, 1});
  bins.peptideTerm = 0.5;
  EXPECT_NEAR(score(0, &bins), 30.0, 1e-9);
  EXPECT_EQ(bins.prepared, 2);
}

TEST_F(PmfScoreProtein, PerQueryExpectationsWhenAsked) {
  model.setSettings({true, true, 1});
  setV(0, 0.25);
  fixture.match(1).usable = 0;
  score();
  EXPECT_NEAR(fixture.match(0).perQueryExpectation, 0.25, 1e-12);
  // An unusable query reads 0.9 after the scoring, where a usable one gets its own computed
  // expectation.
  EXPECT_EQ(fixture.match(1).perQueryExpectation, 0.9);
}

}  // namespace
}  // namespace korvex
