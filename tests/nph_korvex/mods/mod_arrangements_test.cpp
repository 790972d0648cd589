#include "nph_korvex/mods/mod_arrangements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"

namespace korvex {
namespace {

using test::built;
using test::residueDefinition;

TEST(BinomialCoefficient, ExactUpTo65AndSaturatingAbove) {
  const struct {
    std::int64_t n;
    std::int64_t k;
    std::uint64_t expected;
  } kCases[] = {
      {5, 2, 10},
      {5, 0, 1},
      {5, 6, 0},
      {0, 0, 1},
      {65, 32, 3609714217008132870ULL},
      {65, 33, 3609714217008132870ULL},
      {70, 2, 2415},
      {254, 1, 254},
      {100, 50, std::numeric_limits<std::uint64_t>::max()},
      {300, 40, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.k);
    EXPECT_EQ(binomialCoefficient(c.n, c.k), c.expected);
  }
}

TEST(UnrankCombination, FollowsTheCombinatorialNumberSystem) {
  std::int32_t out[3] = {};
  unrankCombination(0, 3, out);
  EXPECT_EQ(std::vector<std::int32_t>(out, out + 3), (std::vector<std::int32_t>{0, 1, 2}));
  unrankCombination(1, 3, out);
  EXPECT_EQ(std::vector<std::int32_t>(out, out + 3), (std::vector<std::int32_t>{0, 1, 3}));
  // Every rank below C(n, k) gives a different increasing choice from n,
  // inside and outside the precomputed range.
  for (const auto& [n, k] : {std::pair{12, 4}, std::pair{30, 2}, std::pair{14, 11}}) {
    SCOPED_TRACE(testing::Message() << n << " " << k);
    std::set<std::vector<std::int32_t>> seen;
    std::vector<std::int32_t> ranks(static_cast<std::size_t>(k));
    for (std::uint64_t rank = 0; rank < binomialCoefficient(n, k); ++rank) {
      unrankCombination(rank, k, ranks.data());
      for (int i = 0; i < k; ++i) {
        ASSERT_LT(ranks[static_cast<std::size_t>(i)], n);
        if (i > 0) {
          ASSERT_LT(ranks[static_cast<std::size_t>(i - 1)], ranks[static_cast<std::size_t>(i)]);
        }
      }
      seen.insert(ranks);
    }
    EXPECT_EQ(seen.size(), binomialCoefficient(n, k));
  }
}

// A peptide of an entry with its own position string and site deltas.
class Arrangements : public testing::Test {
 protected:
  void prepare(const std::string& entryText, int start, int end,
               std::vector<std::unique_ptr<CModification>> modifications, int limit = 64) {
    entry = entryText;
    mods = std::move(modifications);
    pointers.clear();
    for (const auto& m : mods) pointers.push_back(m.get());
    positions.assign(static_cast<std::size_t>(end - start + 2), '.');
    positions.back() = 0;
    deltas.assign(positions.size(), 0);
    arrangements.init(limit, 5);
    arrangements.freeMark = '.';
    arrangements.codeBase = 'a';
    arrangements.reset(entry.c_str(), start, end, positions.data(), deltas.data(),
                       static_cast<int>(pointers.size()), pointers.data());
  }
  std::string marks() const { return std::string(positions.c_str()); }
  // Every arrangement of copies as a mark string.
  std::vector<std::string> all(const std::vector<std::int32_t>& copies) {
    std::vector<std::string> seen;
    if (!arrangements.first(copies.data())) return seen;
    do {
      seen.push_back(marks());
    } while (arrangements.nextArrangement());
    return seen;
  }

  std::string entry;
  std::vector<std::unique_ptr<CModification>> mods;
  std::vector<CModification*> pointers;
  std::string positions;
  std::vector<std::int32_t> deltas;
  CModArrangements arrangements;
};

std::vector<std::unique_ptr<CModification>> one(const std::string& letters) {
  std::vector<std::unique_ptr<CModification>> list;
  list.push_back(built(residueDefinition("Mod (" + letters + ")", letters, 80.0, 80.0)));
  return list;
}

TEST_F(Arrangements, TwoCopiesOnFiveSitesGiveEachCombinationOnceInAFixedOrder) {
  prepare("KSASASASASAK", 1, 10, one("S"));
  const std::vector<std::string> seen = all({2});
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 10u);
  EXPECT_TRUE(arrangements.sampling);
  for (const std::string& m : seen) {
    EXPECT_EQ(std::count(m.begin(), m.end(), 'a'), 2);
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (m[i] == 'a') {
        EXPECT_EQ(i % 2, 0u) << "only S sites: " << m;
      }
    }
  }
  EXPECT_EQ(deltas[positions.find('a')], pointers[0]->deltaLessLoss);

  // The same residues elsewhere in another entry give the same order.
  const std::vector<std::string> first = seen;
  prepare("MMMMSASASASASA", 4, 13, one("S"));
  EXPECT_EQ(all({2}), first);
}

TEST_F(Arrangements, TheLimitEndsALongEnumeration) {
  prepare(std::string(100, 'S'), 0, 99, one("S"));
  EXPECT_EQ(all({1}).size(), 64u);
  EXPECT_EQ(arrangements.produced, 64);
  EXPECT_FALSE(arrangements.nextArrangement());
}

TEST_F(Arrangements, ALimitBelowOneActsAsOne) {
  prepare("SSSS", 0, 3, one("S"), 0);
  EXPECT_EQ(all({1}).size(), 1u);
}

TEST_F(Arrangements, ModificationsWithEqualResiduesShareSites) {
  std::vector<std::unique_ptr<CModification>> two = one("S");
  two.push_back(built(residueDefinition("Other (S)", "S", 42.0, 42.0)));
  prepare("SSSSS", 0, 4, std::move(two));
  EXPECT_EQ(arrangements.shareWith[1], 0);
  const std::vector<std::string> both = all({2, 2});
  ASSERT_FALSE(both.empty());
  for (const std::string& m : both) {
    EXPECT_EQ(std::count(m.begin(), m.end(), 'a'), 2) << m;
    EXPECT_EQ(std::count(m.begin(), m.end(), 'b'), 2) << m;
  }
  EXPECT_EQ(std::set<std::string>(both.begin(), both.end()).size(), both.size());
  EXPECT_FALSE(arrangements.first(std::vector<std::int32_t>{3, 3}.data()));
  EXPECT_EQ(marks(), ".....") << "a refused set of copies leaves nothing placed";

  const std::vector<std::string> secondOnly = all({0, 3});
  EXPECT_EQ(secondOnly.size(), 10u) << "the first at 0 copies leaves every site";
  for (const std::string& m : secondOnly) EXPECT_EQ(std::count(m.begin(), m.end(), 'b'), 3);
}

TEST_F(Arrangements, CopiesFillingEverySiteNeedNoSampling) {
  prepare("ASKSR", 0, 4, one("S"));
  ASSERT_TRUE(arrangements.first(std::vector<std::int32_t>{2}.data()));
  EXPECT_FALSE(arrangements.sampling);
  EXPECT_EQ(marks(), ".a.a.");
  EXPECT_FALSE(arrangements.nextArrangement());
  EXPECT_FALSE(arrangements.first(std::vector<std::int32_t>{3}.data()));
  EXPECT_EQ(marks(), ".....");
}

TEST_F(Arrangements, AMonolinkGetsNoCopies) {
  std::vector<std::unique_ptr<CModification>> link = one("K");
  link[0]->isMonolink = true;
  prepare("AKKKR", 0, 4, std::move(link));
  EXPECT_EQ(arrangements.candidateCounts[0], 0);
  ASSERT_TRUE(arrangements.first(std::vector<std::int32_t>{2}.data()));
  EXPECT_EQ(arrangements.copies[0], 0);
  EXPECT_EQ(marks(), ".....");
}

TEST_F(Arrangements, APeptideLongerThanTheUsualListsKeepsAllItsSites) {
  prepare(std::string(400, 'S'), 0, 399, one("S"), 8);
  EXPECT_EQ(arrangements.candidateCounts[0], 400);
  const std::vector<std::string> seen = all({2});
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(Arrangements, ClearPositionsFreesEveryCopy) {
  prepare("SSSSSS", 0, 5, one("S"));
  ASSERT_TRUE(arrangements.first(std::vector<std::int32_t>{3}.data()));
  arrangements.clearPositions();
  EXPECT_EQ(marks(), "......");
  EXPECT_EQ(deltas, std::vector<std::int32_t>(7, 0));
}

}  // namespace
}  // namespace korvex
