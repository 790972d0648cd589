/*
 * Drives prepareFdrThreshold() with small target and decoy lists and with callbacks that record
 * what it does. answer() stands in for the threshold search where a test wants a fixed outcome,
 * and the test then checks the threshold set, the proteins added, the message sent and the release
 * of the lists. The last two tests run the real searchFdrThreshold() instead.
 */
#include "nph_korvex/results/fdr_threshold.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace korvex {
namespace {

std::unique_ptr<FdrEntry> entry(int query, double expectation, std::vector<FdrProtein> proteins,
                                bool decoy = false) {
  auto e = std::make_unique<FdrEntry>();
  e->queryNumber = query;
  e->expectation = expectation;
  e->decoy = decoy;
  e->proteins = std::move(proteins);
  return e;
}

class FdrThresholdTest : public ::testing::Test {
 protected:
  // Slots follow query numbers: queries 1 and 2 have targets, query 2 also a decoy, query 3
  // nothing. The pointers in the inputs lead to the fixture's own members, so a test may change
  // those members later and the call sees the change.
  FdrThresholdTest() {
    target.grow(3);
    decoy.grow(3);
    target.store(entry(1, 0.001, {{10, 0}}));
    target.store(entry(2, 0.02, {{20, 0}, {21, 1}}));
    decoy.store(entry(2, 0.03, {{90, 0}}, true));
    in.decoySearch = true;
    in.targetFdrPercent = 1.0;
    in.fdrSignificanceThreshold = &fallback;
    in.target = &target;
    in.decoy = &decoy;
    in.setSignificanceThreshold = [this](double t) { threshold = t; };
    // The callback gets database before entry, the reverse of FdrProtein, so the target {21, 1}
    // shows up in the set as {1, 21}.
    in.addErrorTolerantProtein = [this](int db, int e) { proteins.insert({db, e}); };
    in.reportUnreachable = [this](double p) { messages.push_back({626, p, 0, 0}); };
    in.reportClosest = [this](double p, double c, double t) { messages.push_back({627, p, c, t}); };
    in.freeResultLists = [this] { ++freed; };
  }
  void answer(FdrSearchOutcome outcome) {
    // Records the fraction asked for and the number of queries; asked left at -1 means that the
    // search did not run.
    in.search = [this, outcome](FdrQueryDataExtractor& x, double fraction) {
      asked = fraction;
      queriesSeen = x.getNumQueries();
      return outcome;
    };
  }
  struct Message {
    int number;
    double a, b, c;
  };
  FdrQueryData target;
  FdrQueryData decoy;
  FdrThresholdInputs in;
  double fallback = 0.05;
  double threshold = -1.0;
  double asked = -1.0;
  int queriesSeen = -1;
  int freed = 0;
  std::set<std::pair<int, int>> proteins;
  std::vector<Message> messages;
};

TEST_F(FdrThresholdTest, ExtractorReadsSlots) {
  FdrQueryDataExtractor x(&target, &decoy);
  // Three slots but two target entries: getNumQueries() gives the slots, filled or not, while
  // count gives the filled ones.
  EXPECT_EQ(x.getNumQueries(), 3);
  EXPECT_TRUE(x.hasMatch(2, true));
  EXPECT_FALSE(x.hasMatch(1, true));
  EXPECT_FALSE(x.hasMatch(3, false));
  EXPECT_DOUBLE_EQ(x.getExpectValue(2, false, false), 0.02);
  EXPECT_EQ(target.count, 2);
}

TEST_F(FdrThresholdTest, WithoutDecoysOrRunFlagNothingChanges) {
  answer({true, 0.01, 0.5});
  prepareFdrThreshold(false, in);
  in.decoySearch = false;
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(threshold, -1.0);
  EXPECT_EQ(freed, 0);
}

TEST_F(FdrThresholdTest, ZeroTargetKeepsTheFallbackSilently) {
  // No search is made for a target of 0, so asked stays -1 and the prepared outcome is unused; the
  // fallback is still set and the lists are still freed.
  in.targetFdrPercent = 0.0;
  in.automaticErrorTolerant = true;
  answer({true, 0.01, 0.5});
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(threshold, 0.05);
  EXPECT_DOUBLE_EQ(asked, -1.0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(freed, 1);
}

TEST_F(FdrThresholdTest, ReachedRateSetsItsThreshold) {
  answer({true, 0.01, 0.02});
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(asked, 0.01);
  EXPECT_EQ(queriesSeen, 3);
  EXPECT_DOUBLE_EQ(threshold, 0.02);
  EXPECT_TRUE(proteins.empty());  // not error tolerant
}

TEST_F(FdrThresholdTest, UnreachableRateKeepsTheFallbackAndWarnsInErrorTolerantMode) {
  // A closest rate of -1 means that no rate was found. The fallback is set in both modes, but
  // message 626 needs the error-tolerant one.
  answer({false, -1.0, -1.0});
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(threshold, 0.05);
  EXPECT_TRUE(messages.empty());
  in.automaticErrorTolerant = true;
  prepareFdrThreshold(true, in);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 626);
  EXPECT_DOUBLE_EQ(messages[0].a, 1.0);
}

TEST_F(FdrThresholdTest, ClosestRateIsUsedAndReported) {
  in.automaticErrorTolerant = true;
  // The target is missed, yet the closest rate supplies the threshold of 0.02. Rates go to the
  // message in percent, 1.0 and 2.0, while the threshold is passed as it is.
  answer({false, 0.02, 0.02});
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(threshold, 0.02);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 627);
  EXPECT_DOUBLE_EQ(messages[0].a, 1.0);
  EXPECT_DOUBLE_EQ(messages[0].b, 2.0);
  EXPECT_DOUBLE_EQ(messages[0].c, 0.02);
  // An expectation equal to the threshold contributes its proteins.
  EXPECT_EQ(proteins, (std::set<std::pair<int, int>>{{0, 10}, {0, 20}, {1, 21}}));
  EXPECT_DOUBLE_EQ(fallback, 0.05);  // computed locally: the fallback stays
  EXPECT_EQ(freed, 1);
}

TEST_F(FdrThresholdTest, ClusterMasterKeepsTheComputedThreshold) {
  in.automaticErrorTolerant = true;
  in.computesFdrLocally = false;
  answer({true, 0.01, 0.03});
  prepareFdrThreshold(true, in);
  // The result is written back through fdrSignificanceThreshold, replacing 0.05. At 0.03 the decoy
  // of query 2 is just inside, so its protein 90 is added too.
  EXPECT_DOUBLE_EQ(fallback, 0.03);
  EXPECT_TRUE(proteins.contains({0, 90}));
}

// Decoys that all scored under the cut's minimum hold no entry: they
// measure no rate, so the threshold search finds no cut (none "at 0 %"
// that would take every target), and the search keeps its fallback and
// says so in an automatic error-tolerant search.
TEST_F(FdrThresholdTest, NoDecoyTakingPartFindsNoCut) {
  FdrQueryData t;
  FdrQueryData d;
  for (int q = 1; q <= 40; ++q) t.store(entry(q, 1e-6 * q, {{q, 0}}));
  FdrQueryDataExtractor x(&t, &d);
  const FdrSearchOutcome out = searchFdrThreshold(x, 0.01);
  EXPECT_FALSE(out.reached);
  EXPECT_EQ(out.closestFdr, -1.0);

  decoy = FdrQueryData();
  in.search = searchFdrThreshold;
  in.automaticErrorTolerant = true;
  prepareFdrThreshold(true, in);
  EXPECT_DOUBLE_EQ(threshold, 0.05);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 626);
}

TEST_F(FdrThresholdTest, RealThresholdSearchOverTheExtractor) {
  // Many confident targets and one weak decoy: some threshold reaches 10 %.
  FdrQueryData t;
  FdrQueryData d;
  for (int q = 1; q <= 40; ++q) t.store(entry(q, 1e-6 * q, {{q, 0}}));
  // Targets run from 1e-6 to 4e-5, far below the decoy's 0.5, so a cut between them takes 40
  // targets and no decoy.
  d.store(entry(40, 0.5, {}, true));
  FdrQueryDataExtractor x(&t, &d);
  const FdrSearchOutcome out = searchFdrThreshold(x, 0.1);
  EXPECT_TRUE(out.reached);
  EXPECT_GT(out.threshold, 0.0);
}

}  // namespace
}  // namespace korvex
