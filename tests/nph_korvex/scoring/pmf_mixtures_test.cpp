/*
 * Checks how protein hits are combined into mixtures and which mixtures are kept. A test marks the
 * queries a protein matches, addProtein turns the shared record into the next protein pack, and
 * findMixtures then combines and scores the packs. The record is rewritten for every protein, so a
 * pack has to be built before the next protein is marked. Two tests call record or
 * buildProteinPack directly, to reach the limits on kept mixtures and on queries in a pack.
 */
#include "nph_korvex/scoring/pmf_mixtures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "nph_korvex/scoring/pmf_fixtures.h"

namespace korvex {
namespace {

constexpr double kV = 0.01;  // every query's expectation

class PmfMixturesTest : public ::testing::Test {
 protected:
  explicit PmfMixturesTest(int queries = 60) : pmf(queries), fixture(queries) {
    for (QueryMatch& m : fixture.record->queries) m.perQueryExpectation = kV;
  }
  // A protein hit matching queries [from, to).
  void addProtein(CPmfMixtures& mixtures, int from, int to) {
    // Clearing the earlier protein's marks first keeps its matches out of this pack. The pack
    // index is the present count, so packs are appended as 0, 1, 2 and so on, and these are the
    // hit numbers the tests compare.
    for (QueryMatch& m : fixture.record->queries) m.matched = 0;
    for (int q = from; q < to; ++q) fixture.match(q).matched = 1;
    ASSERT_TRUE(mixtures.buildProteinPack(0, *fixture.record, mixtures.proteinPackCount()));
  }
  bool run(CPmfMixtures& mixtures, int hitsToReport = 10) {
    std::int64_t steps = 0;
    return mixtures.findMixtures(0, 1000, steps, hitsToReport);
  }

  // No buildTables call is made on this model, so the expectations behind the scores are the ones
  // the constructor writes into the record.
  CPepProb model;
  test::PmfQueries pmf;
  test::PmfRecordFixture fixture;
};

TEST_F(PmfMixturesTest, OneHitGivesNoMixture) {
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  addProtein(mixtures, 0, 10);
  EXPECT_TRUE(run(mixtures));
  EXPECT_EQ(mixtures.keptCount(), 0);
}

TEST_F(PmfMixturesTest, EachAddedProteinMustRaiseTheScoreByTMinusP) {
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  addProtein(mixtures, 0, 10);   // A
  addProtein(mixtures, 10, 19);  // B: new queries
  addProtein(mixtures, 0, 9);    // C: inside A, adds nothing
  EXPECT_TRUE(run(mixtures));
  // The difference is about 13.01, the least gain in score that lets a further protein join a
  // mixture.
  EXPECT_NEAR(mixtures.context().T - mixtures.context().P, 10 * std::log10(20.0), 1e-12);
  ASSERT_EQ(mixtures.keptCount(), 1);
  const mixture_info_pack& kept = mixtures.kept(0);
  EXPECT_EQ(kept.hits, (std::vector<std::int32_t>{0, 1}));
  EXPECT_GE(kept.score - mixtures.proteinPack(0).score,
            mixtures.context().T - mixtures.context().P);
  EXPECT_NEAR(kept.penalty(), mixtures.context().P, 1e-12);
}

TEST_F(PmfMixturesTest, SixProteinsAreRecordedButNeverExtended) {
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  // Seven proteins of eight queries take 56 of the 60 queries without overlap, so the seventh
  // would bring new matches as well. The stop at six therefore comes from the size limit and not
  // from a lack of gain.
  for (int p = 0; p < 7; ++p) addProtein(mixtures, 8 * p, 8 * p + 8);
  EXPECT_TRUE(run(mixtures, 3));
  std::size_t largest = 0;
  for (int k = 0; k < mixtures.keptCount(); ++k) {
    largest = std::max(largest, mixtures.kept(k).hits.size());
  }
  EXPECT_EQ(largest, 6u);
  EXPECT_EQ(mixtures.kept(0).hits.size(), 6u);
  // Hits from the fourth on are listed for the writer.
  EXPECT_TRUE(mixtures.extraHits().count(3));
  // Hit numbers start at 0: with three hits to report, number 2 is the last reported one and
  // number 3 the first extra.
  EXPECT_FALSE(mixtures.extraHits().count(2));
}

TEST_F(PmfMixturesTest, FiftyKeptMixturesAdmitOnlyBetterOnes) {
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  mixture_info_pack m(&mixtures.context());
  for (int k = 0; k < 50; ++k) {
    m.clear();
    m.matched[static_cast<std::size_t>(k)] = 1;
    m.hits = {k};
    m.score = 100.0 - k;  // 100 .. 51
    EXPECT_EQ(mixtures.record(m), k);
  }
  m.clear();
  m.hits = {99};
  m.score = 51.0;  // equal to the 50th: dropped
  EXPECT_EQ(mixtures.record(m), -1);
  EXPECT_EQ(mixtures.keptCount(), 50);
  EXPECT_EQ(mixtures.kept(49).hits, std::vector<std::int32_t>{49});
  m.score = 60.5;  // better: the 50th falls off
  // Scores 100 to 61 fill places 0 to 39, so 60.5 enters at 40. The old places 40 to 48 move down
  // by one, which leaves hit 48 (score 52) last and pushes out hit 49 (score 51).
  EXPECT_EQ(mixtures.record(m), 40);
  EXPECT_EQ(mixtures.keptCount(), 50);
  EXPECT_EQ(mixtures.kept(40).hits, std::vector<std::int32_t>{99});
  EXPECT_EQ(mixtures.kept(49).hits, std::vector<std::int32_t>{48});
}

TEST_F(PmfMixturesTest, StepLimitEndsTheSearch) {
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  for (int p = 0; p < 4; ++p) addProtein(mixtures, 10 * p, 10 * p + 10);
  // The search carries on the count it is given, so a start two below the limit makes it stop
  // early and return false, while the same packs finish when the count starts at 0.
  std::int64_t steps = CPmfMixtures::kStepLimit - 2;
  EXPECT_FALSE(mixtures.findMixtures(0, 1000, steps, 10));
  steps = 0;
  EXPECT_TRUE(mixtures.findMixtures(0, 1000, steps, 10));
  EXPECT_GT(steps, 0);
}

TEST(PmfMixturesPack, QueriesBeyondThePackAreExcluded) {
  CPepProb model;
  test::PmfQueries pmf(1200);
  // The last 200 queries come first in intensity order.
  std::rotate(pmf.order.begin(), pmf.order.begin() + 1000, pmf.order.end());
  test::PmfRecordFixture fixture(1200);
  for (int q = 0; q < 1200; ++q) {
    fixture.match(q).perQueryExpectation = kV;
    // This matches 210 queries: 0 to 9 and 1000 to 1199. A pack cut off by intensity order would
    // take the rotated 200 first and count all 210; the 10 expected below shows that the query's
    // index decides.
    fixture.match(q).matched = q < 10 || q >= 1000 ? 1 : 0;
  }
  const PmfQueryArray view = pmf.view();
  CPmfMixtures mixtures(view, model);
  ASSERT_TRUE(mixtures.buildProteinPack(0, *fixture.record, 0));
  const protein_info_pack& pack = mixtures.proteinPack(0);
  EXPECT_EQ(pack.queryCount, 1000);
  EXPECT_EQ(pack.matchedCount, 10);
}

}  // namespace
}  // namespace korvex
