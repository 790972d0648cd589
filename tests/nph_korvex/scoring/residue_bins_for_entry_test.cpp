// The entry description's cleavage walk feeding real residue bins, against
// the same bins filled by hand.
#include "nph_korvex/scoring/residue_bins_for_entry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvex
