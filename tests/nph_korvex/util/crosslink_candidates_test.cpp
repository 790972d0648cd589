#include "nph_korvex/util/crosslink_candidates.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace korvex {
namespace {

class CrosslinkFunctorTest : public ::testing::Test {
 protected:
  CrosslinkCandidateTuple candidate(const std::string& peptide, std::uint32_t mass,
                                    const std::string& accession, int start) {
    CPepResProtein& p = m_occurrences.emplace_back();
    p.accession = accession;
    p.start = start;
    p.endPlusOne = start + static_cast<int>(peptide.size());
    CrosslinkCandidateTuple c;
    c.peptide = peptide;
    c.massMinusOne = mass;
    c.accession = accession;
    c.occurrences.push_back(&p);
    return c;
  }
  std::deque<CPepResProtein> m_occurrences;
};

TEST_F(CrosslinkFunctorTest, CanonicalOrderLengthThenMassThenText) {
  const CrosslinkIteratorFunctor oneOrder(0, true, 0);
  const CrosslinkIteratorFunctor bothOrders(1, true, 0);
  struct Case {
    CrosslinkCandidateTuple first, second;
    bool canonical;
  };
  const Case cases[] = {
      {candidate("PEPTIDEK", 10, "A", 0), candidate("PEPK", 50, "A", 20), true},
      {candidate("PEPK", 50, "A", 20), candidate("PEPTIDEK", 10, "A", 0), false},
      {candidate("AAAK", 60, "A", 0), candidate("CCCK", 50, "A", 9), true},
      {candidate("AAAK", 50, "A", 0), candidate("CCCK", 60, "A", 9), false},
      {candidate("CCCK", 50, "A", 0), candidate("AAAK", 50, "A", 9), true},
      {candidate("AAAK", 50, "A", 0), candidate("CCCK", 50, "A", 9), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oneOrder.accepts(c.first, c.second), c.canonical)
        << c.first.peptide << c.second.peptide;
    EXPECT_TRUE(bothOrders.accepts(c.first, c.second));
  }
}

TEST_F(CrosslinkFunctorTest, MinimumLengthAndSameProteinRule) {
  const CrosslinkIteratorFunctor sameProtein(1, false, 8);
  EXPECT_TRUE(sameProtein.accepts(candidate("PEPTK", 1, "A", 0), candidate("KLMN", 1, "A", 10)));
  EXPECT_FALSE(
      sameProtein.accepts(candidate("PEPK", 1, "A", 0), candidate("KLM", 1, "A", 10)));  // 7 < 8
  EXPECT_FALSE(sameProtein.accepts(candidate("PEPTK", 1, "A", 0), candidate("KLMN", 1, "B", 10)));
  EXPECT_FALSE(
      sameProtein.accepts(candidate("PEPTK", 1, "A", 0), candidate("TKLM", 1, "A", 3)));  // overlap
  const CrosslinkIteratorFunctor anyProtein(1, true, 8);
  EXPECT_TRUE(anyProtein.accepts(candidate("PEPTK", 1, "A", 0), candidate("KLMN", 1, "B", 10)));
}

TEST_F(CrosslinkFunctorTest, PairIndexWalksTheSquareAndAllowsSelfPairs) {
  std::vector<CrosslinkCandidateTuple> candidates = {candidate("PEPTIDEK", 9, "A", 0),
                                                     candidate("KLMN", 5, "A", 20)};
  const CrosslinkIteratorFunctor rules(0, true, 0);
  const crossLinkData data{&candidates, 4, &rules};
  std::vector<std::pair<std::int64_t, std::int64_t>> accepted;
  CrosslinkPair out;
  std::int64_t a = 0;
  while (rules(data, a++, out)) {
    if (out.first >= 0) accepted.emplace_back(out.first, out.second);
  }
  EXPECT_EQ(a, 5);
  EXPECT_EQ(accepted, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {0, 1}, {1, 1}}));
  // A self-pair shares its positions: only across proteins.
  const CrosslinkIteratorFunctor sameProtein(0, false, 0);
  EXPECT_FALSE(sameProtein.accepts(candidates[0], candidates[0]));
}

}  // namespace
}  // namespace korvex
