#include "nph_korvex/mods/mod_alternatives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"

namespace korvex {
namespace {

using test::FakeRows;
using test::lossMod;
using test::testMasses;

constexpr std::int32_t kDa = 65536;

class ModAlternativesTest : public ::testing::Test {
 protected:
  void build() {
    alternatives.build(rows.rowLists(0), fixed.data(), static_cast<int>(fixed.size()));
  }
  // codes: one character per residue: '.' none, 'v' the positional
  // modification, a digit the counted modification of that index.
  void start(const std::string& peptide, const std::string& codeText, std::int32_t split = -1,
             std::int32_t variableIndex = -1) {
    residues = peptide;
    codes.assign(peptide.size(), -1);
    for (std::size_t i = 0; i < codeText.size(); ++i) {
      if (codeText[i] == 'v') codes[i] = -2;
      if (codeText[i] >= '0' && codeText[i] <= '9')
        codes[i] = static_cast<std::int8_t>(codeText[i] - '0');
    }
    lossCodes.assign(peptide.size() + 3, 'x');
    alternatives.start(residues.c_str(), static_cast<std::int32_t>(peptide.size()), codes.data(),
                       variableIndex, false, false, 0, lossCodes.data(), &variableAlternative,
                       split);
  }
  std::string codesText() const {
    return std::string(lossCodes.begin(), lossCodes.begin() + residues.size() + 2);
  }

  FakeRows rows;
  std::vector<std::unique_ptr<CModification>> fixedOwned;
  std::vector<CModification*> fixed;
  CModAlternatives alternatives;
  std::string residues;
  std::vector<std::int8_t> codes;
  std::vector<char> lossCodes;
  std::int32_t variableAlternative = -1;
  std::vector<std::int32_t> prefix = std::vector<std::int32_t>(300, -7);
  std::vector<std::int32_t> suffix = std::vector<std::int32_t>(300, -7);
};

TEST(LossAlternativesList, MastersFirstWithCorrectionsRelativeToTheFirstMaster) {
  CLossAlternatives list;
  // Losses 0, 98 and 80 Da, the first two masters; the modification's
  // loss-reduced mass is its mass less the first master loss (0).
  CModAlternatives::buildList(list, 80 * kDa, 80 * kDa, {0, 80 * kDa, 98 * kDa}, {1, 0, 1});
  EXPECT_EQ(list.total, 3);
  EXPECT_EQ(list.masterCount, 2);
  EXPECT_EQ(list.corrections, (std::vector<std::int32_t>{0, 98 * kDa, 80 * kDa}));
}

TEST_F(ModAlternativesTest, AtMostOneLossPerModificationBuildsNothing) {
  rows.addCounted(lossMod("S", 80, {98}, {1}));
  rows.addPlaceable(lossMod("T", 80, {}, {}));
  build();
  EXPECT_FALSE(alternatives.hasAlternatives);
  start("ASTK", ".0..");
  EXPECT_FALSE(alternatives.active);
  EXPECT_EQ(codesText(), "000000");
}

TEST_F(ModAlternativesTest, TwoSitesOfOneCountedModificationShareAnItem) {
  rows.addCounted(lossMod("ST", 80, {0, 98, 80}, {1, 1, 0}));
  build();
  ASSERT_TRUE(alternatives.hasAlternatives);
  start("ASGTK", ".0.0.");
  ASSERT_TRUE(alternatives.active);
  EXPECT_EQ(alternatives.itemCount, 1);
  ASSERT_EQ(alternatives.occurrenceCount, 2);
  EXPECT_EQ(alternatives.occurrenceSlot(0), 2);
  EXPECT_EQ(alternatives.occurrenceSlot(1), 4);
  EXPECT_EQ(alternatives.occurrenceItem(0), alternatives.occurrenceItem(1));
}

TEST_F(ModAlternativesTest, PrimaryLossCodesAndLaddersPerMainCombination) {
  rows.addCounted(lossMod("S", 80, {0, 98, 80}, {1, 1, 0}));
  build();
  start("ASGK", ".0..");
  std::vector<std::string> seen;
  std::vector<std::int32_t> prefixAtS;
  while (alternatives.mainRemains()) {
    std::int32_t first = 0, last = 0;
    alternatives.applyCurrent(true, prefix.data(), suffix.data(), first, last);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 2);
    seen.push_back(codesText());
    prefixAtS.push_back(prefix[4]);  // slots 2..4 hold the sum through S
    EXPECT_EQ(suffix[0], suffix[1]);
    alternatives.increment(true);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"001000", "002000"}));
  EXPECT_EQ(prefixAtS, (std::vector<std::int32_t>{0, 98 * kDa}));
  EXPECT_EQ(prefix[5], -7) << "slot L + 1 is never written";
}

TEST_F(ModAlternativesTest, FurtherCombinationsSkipTheMainAlternative) {
  rows.addCounted(lossMod("S", 80, {0, 98}, {1, 1}));
  build();
  start("ASK", ".0.");
  std::vector<std::pair<int, int>> pairs;
  while (alternatives.mainRemains()) {
    alternatives.resetCounters();
    while (alternatives.furtherRemains()) {
      pairs.emplace_back(alternatives.item(0)->counter, alternatives.item(0)->counter2);
      alternatives.increment(false);
    }
    alternatives.increment(true);
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
}

TEST_F(ModAlternativesTest, NoOccurrenceLeavesItInactive) {
  rows.addCounted(lossMod("S", 80, {0, 98}, {1, 1}));
  build();
  start("AGK", "...");
  EXPECT_FALSE(alternatives.active);
  EXPECT_FALSE(alternatives.mainRemains());
}

TEST_F(ModAlternativesTest, ASplitPositionRestartsBothLadders) {
  rows.addCounted(lossMod("S", 80, {0, 10, 20}, {1, 1, 1}));
  build();
  // Two sites of one item, at slots 2 and 6; the split at slot 5.
  start("ASGKASGK", ".0...0..", 5);
  alternatives.increment(true);  // both sites on the second master: 10 Da each
  std::int32_t first = 0, last = 0;
  alternatives.applyCurrent(true, prefix.data(), suffix.data(), first, last);
  const std::vector<std::int32_t> expectedPrefix = {0, 0, 10, 10, 0, 0, 10, 10, 10};
  const std::vector<std::int32_t> expectedSuffix = {10, 10, 0, 0, 10, 10, 0, 0, 0};
  for (std::size_t s = 0; s < expectedPrefix.size(); ++s) {
    EXPECT_EQ(prefix[s], expectedPrefix[s] * kDa) << "prefix slot " << s;
  }
  for (std::size_t s = 0; s < 6; ++s) {
    EXPECT_EQ(suffix[s], expectedSuffix[s] * kDa) << "suffix slot " << s;
  }
}

TEST_F(ModAlternativesTest, FixedListAndCountedModificationOfTheSameIndexStayApart) {
  fixedOwned.push_back(lossMod("S", 80, {0, 98}, {1, 1}, CModification::kGroupFixed));
  fixed.push_back(fixedOwned.back().get());
  rows.addCounted(lossMod("T", 80, {0, 98}, {1, 1}));
  build();
  start("STK", ".0.");
  EXPECT_EQ(alternatives.itemCount, 2);
}

TEST_F(ModAlternativesTest, EveryResidueAndBothTerminiOfTheLongestPeptideFit) {
  // A fixed residue modification with two losses on a 254-residue peptide
  // of one residue, and fixed terminal ones: 256 occurrences and the
  // sentinel.
  fixedOwned.push_back(lossMod("S", 80, {0, 98}, {1, 1}, CModification::kGroupFixed));
  auto n = lossMod("", 0, {}, {}, CModification::kGroupFixed);
  n->kind = 2;
  n->nTermLossIntMono = {0, 17 * kDa};
  n->nTermLossMaster = {1, 1};
  auto c = lossMod("", 0, {}, {}, CModification::kGroupFixed);
  c->kind = 4;
  c->cTermLossIntMono = {0, 18 * kDa};
  c->cTermLossMaster = {1, 1};
  fixedOwned.push_back(std::move(n));
  fixedOwned.push_back(std::move(c));
  for (auto& m : fixedOwned) fixed.push_back(m.get());
  build();
  const std::string peptide(254, 'S');
  start(peptide, std::string(254, '.'));
  EXPECT_EQ(alternatives.occurrenceCount, 256);
  EXPECT_EQ(alternatives.itemCount, 3);
  std::int32_t first = 0, last = 0;
  alternatives.applyCurrent(true, prefix.data(), suffix.data(), first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 255);
}

}  // namespace
}  // namespace korvex
