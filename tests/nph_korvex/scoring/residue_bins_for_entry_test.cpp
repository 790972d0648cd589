// The entry description's cleavage walk feeding real residue bins, against
// the same bins filled by hand; the bins rebuilt for every rule of the
// enzyme, and filled on the first window of an entry.
#include "nph_korvex/scoring/residue_bins_for_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fed_residue_bins.h"

namespace korvex {
namespace {

class ResidueBinsForEntryTest : public ::testing::Test {
 protected:
  ResidueBinsForEntryTest() { test::buildTrypticTables(model); }
  // Bins filled straight from per-rule site lists.
  void fillByHand(CResidueBins& bins, const std::vector<std::vector<int>>& rules) {
    bins.startEntry();
    for (const std::vector<int>& sites : rules) {
      bins.startRule();
      for (int site : sites) ASSERT_TRUE(bins.addCleavageSite(site));
    }
    ASSERT_TRUE(bins.countResidues(text.data(), static_cast<int>(text.size())));
    bins.finishEntry(static_cast<int>(text.size()));
  }
  static void expectSameBins(const CResidueBins& fed, const CResidueBins& byHand, int rules) {
    ASSERT_EQ(fed.binsUsed(), byHand.binsUsed());
    EXPECT_EQ(fed.entryLength(), byHand.entryLength());
    for (int r = 0; r < rules; ++r) {
      for (int b = 0; b <= fed.binsUsed(); ++b) {
        EXPECT_EQ(fed.sitesBefore(r, b), byHand.sitesBefore(r, b)) << r << " " << b;
      }
    }
  }

  CPepProb model;
  std::string text;
};

TEST_F(ResidueBinsForEntryTest, TheTrypticWalkFillsTheBinsItsSitesSay) {
  // 300 residues over three bins of 128: K every fifth residue, one KP.
  text.clear();
  for (int i = 0; i < 60; ++i) text += "GAGSK";
  text[200] = 'P';  // after the K at 199: no site
  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  test::FedEntry entry(model, trypsin, 1, text);
  CResidueBins& fed = entry.bins;
  ResidueBinsForEntry& feed = entry.feed;
  CSequenceInfo& info = entry.info;
  info.buildFragments(nullptr, true, false);
  ASSERT_TRUE(feed.finish(info.residues, info.length));

  std::vector<int> sites;
  for (int i = 4; i < 299; i += 5) {
    if (i != 199) sites.push_back(i);
  }
  CResidueBins byHand(test::binsSetupFor(model, 1));
  byHand.init(2000);
  fillByHand(byHand, {sites});
  expectSameBins(fed, byHand, 1);
  EXPECT_EQ(fed.sitesBefore(0, fed.binsUsed()), 58);

  // The next entry starts afresh.
  text = "GGKGG";
  ASSERT_TRUE(info.describe(text.c_str(), 5));
  info.buildFragments(nullptr, true, false);
  ASSERT_TRUE(feed.finish(info.residues, info.length));
  EXPECT_EQ(fed.entryLength(), 5);
  EXPECT_EQ(fed.sitesBefore(0, fed.binsUsed()), 1);
}

TEST_F(ResidueBinsForEntryTest, EachRuleSetFillsItsOwnRule) {
  text = "GGDGGKGGDGKGG";
  CCleaveRules rules;
  test::makeAspNAndLysC(rules);
  test::FedEntry entry(model, rules, 2, text);
  ResidueBinsForEntry& feed = entry.feed;
  CSequenceInfo& info = entry.info;
  const std::vector<CleaveRulePair> pairs = independentRulePairs(rules);
  ASSERT_EQ(pairs.size(), 2u);
  info.buildFragments(&pairs[0], true, false);
  feed.nextRule();
  info.buildFragments(&pairs[1], true, false);
  ASSERT_TRUE(feed.finish(info.residues, info.length));

  CResidueBins byHand(test::binsSetupFor(model, 2));
  byHand.init(2000);
  fillByHand(byHand, {{1, 7}, {5, 10}});  // before each D; after each K
  expectSameBins(entry.bins, byHand, 2);
  EXPECT_EQ(entry.bins.sitesBefore(0, 1), 2);
  EXPECT_EQ(entry.bins.sitesBefore(1, 1), 2);
}

// rebuildPmfSites finds every site exactly where the digestion's walk with
// the bins flag does, for one rule and for each rule of an independent
// pair, and leaves the digestion's fragments alone.
TEST_F(ResidueBinsForEntryTest, RebuiltSitesAreTheWalksSitesForEveryRule) {
  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  CCleaveRules twoRules;
  test::makeAspNAndLysC(twoRules);
  const std::vector<CleaveRulePair> pairs = independentRulePairs(twoRules);
  struct Case {
    const CCleaveRules* rules;
    int ruleCount;
    std::string text;
  };
  // An initiator M, a blocked KP, a run of sites, a stretch of three bins.
  std::string long_;
  for (int i = 0; i < 70; ++i) long_ += "GKDGP";
  const Case cases[] = {{&trypsin, 1, "MGKGGRPGG"},
                        {&trypsin, 1, "KKKK"},
                        {&twoRules, 2, "MGDGGKGGDGKGGDGG"},
                        {&twoRules, 2, long_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    text = c.text;
    test::FedEntry walked(model, *c.rules, c.ruleCount, text);
    for (int set = 0; set < c.ruleCount; ++set) {
      if (set > 0) walked.feed.nextRule();
      walked.info.buildFragments(c.ruleCount > 1 ? &pairs[static_cast<std::size_t>(set)] : nullptr,
                                 true, false);
    }
    ASSERT_TRUE(walked.feed.finish(walked.info.residues, walked.info.length));

    test::FedEntry rebuilt(model, *c.rules, c.ruleCount, text);
    rebuilt.info.buildFragments(c.ruleCount > 1 ? &pairs.back() : nullptr, false, false);
    const std::vector<CleavageFragment> before(rebuilt.info.cleavageFragments().begin(),
                                               rebuilt.info.cleavageFragments().end());
    EXPECT_FALSE(rebuilt.feed.filled());
    rebuilt.info.rebuildPmfSites();
    EXPECT_TRUE(rebuilt.feed.filled());
    expectSameBins(rebuilt.bins, walked.bins, c.ruleCount);
    const auto after = rebuilt.info.cleavageFragments();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
      EXPECT_EQ(after[k].start, before[k].start);
      EXPECT_EQ(after[k].end, before[k].end);
    }
  }
}

// Per rule the probability is the enzyme's until a window reads the
// entry's own: its sites over the window's width, kept within 0.001 and
// 0.6. The first window of an entry fills the bins; the next entry starts
// unfilled again.
TEST_F(ResidueBinsForEntryTest, WindowProbabilitiesOfASmallEntry) {
  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  struct Case {
    std::string text;
    double probability;
  };
  const Case cases[] = {{"GGKGGGGRGG", 2.0 / 10},
                        {"GGKPGGGRGG", 1.0 / 10},
                        {"GGGGG", 0.001},
                        {"KKKKKKKKKK", 0.6}};
  text = "GG";
  test::FedEntry entry(model, trypsin, 1, text);
  entry.feed.bindEntry(&entry.info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    text = c.text;
    ASSERT_TRUE(entry.info.describe(text.c_str(), static_cast<int>(text.size())));
    EXPECT_FALSE(entry.feed.filled());
    entry.feed.prepareWindow(0, static_cast<int>(text.size()));
    EXPECT_TRUE(entry.feed.filled());
    EXPECT_NEAR(entry.bins.ruleProbability(0), c.probability, 1e-12);
  }

  CCleaveRules twoRules;
  test::makeAspNAndLysC(twoRules);
  text = "GGDGGKGGDGKGGDGG";  // before D at 1, 7, 12; after K at 5, 10
  test::FedEntry pair(model, twoRules, 2, text);
  pair.feed.bindEntry(&pair.info);
  pair.feed.prepareWindow(0, 16);
  EXPECT_NEAR(pair.bins.ruleProbability(0), 3.0 / 16, 1e-12);
  EXPECT_NEAR(pair.bins.ruleProbability(1), 2.0 / 16, 1e-12);
}

// The bins start from the probabilities the model's tables were built
// with: the enzyme's as a whole, or per rule (N-terminal first) as
// (1 - restricted frequency) x cleaved frequency for independent rules.
TEST(ResidueBinsSetup, BinsStartFromTheEnzymesProbabilities) {
  std::array<double, 26> frequencies{};
  for (char c : std::string("ACDEFGHIKLMNPQRSTVWY")) frequencies[static_cast<std::size_t>(c - 'A')] = 0.05;
  auto modelFor = [&](CCleaveRules* rules) {
    CPepProb model;
    std::vector<double> ruleProbabilities;
    model.buildTables(pmfCleavageOf(rules, frequencies, ruleProbabilities), 1, 0.1, 3, 31, 2000);
    return model;
  };

  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  const CPepProb tryptic = modelFor(&trypsin);
  CResidueBins one(residueBinsSetupFor(tryptic, &trypsin));
  one.init(2000);
  EXPECT_EQ(one.ruleCount(), 1);
  EXPECT_NEAR(one.ruleProbability(0), 2 * 0.05 * 0.95, 1e-12);  // K or R, not before P

  CCleaveRules independent;
  independent.independent = true;
  independent.nTermCleave = {test::letters("D")};
  independent.nTermAllowed = {test::allExcept("EP")};
  independent.nTermCount = 1;
  independent.cTermCleave = {test::letters("KR")};
  independent.cTermAllowed = {test::allExcept("P")};
  independent.cTermCount = 1;
  const CPepProb perRule = modelFor(&independent);
  CResidueBins two(residueBinsSetupFor(perRule, &independent));
  two.init(2000);
  two.startEntry();
  ASSERT_EQ(two.ruleCount(), 2);
  EXPECT_NEAR(two.ruleProbability(0), (1 - 0.10) * 0.05, 1e-12);
  EXPECT_NEAR(two.ruleProbability(1), (1 - 0.05) * 0.10, 1e-12);

  EXPECT_EQ(residueBinsSetupFor(tryptic, nullptr).ruleCount, 0);
}

}  // namespace
}  // namespace korvex
