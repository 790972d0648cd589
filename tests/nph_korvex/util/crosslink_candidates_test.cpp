#include "nph_korvex/util/crosslink_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <utility>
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

// What lengths and masses settle must be what the whole records say, for
// every rule set: same and different proteins, one or both orders, a
// minimum length; over candidates of equal lengths and masses.
TEST_F(CrosslinkFunctorTest, LengthsAndMassesSettleAPairAsTheRecordsWould) {
  std::vector<CrosslinkCandidateTuple> candidates = {
      candidate("PEPK", 50, "A", 0),  candidate("AAAK", 50, "A", 9),  candidate("CCCK", 60, "B", 20),
      candidate("PEPTIDEK", 10, "A", 30), candidate("KLM", 50, "A", 2), candidate("PEPK", 50, "B", 0)};
  int settled = 0;
  for (const CrosslinkIteratorFunctor& rules :
       {CrosslinkIteratorFunctor(0, true, 0), CrosslinkIteratorFunctor(1, true, 8),
        CrosslinkIteratorFunctor(0, false, 0), CrosslinkIteratorFunctor(0, true, 8)}) {
    for (const CrosslinkCandidateTuple& a : candidates) {
      for (const CrosslinkCandidateTuple& b : candidates) {
        const auto verdict = rules.settle(a.peptide.size(), std::int64_t{a.massMinusOne} + 1,
                                          b.peptide.size(), std::int64_t{b.massMinusOne} + 1);
        if (verdict == CrosslinkIteratorFunctor::Verdict::kAsk) continue;
        ++settled;
        EXPECT_EQ(verdict == CrosslinkIteratorFunctor::Verdict::kAccept, rules.accepts(a, b))
            << a.peptide << " " << b.peptide;
      }
    }
  }
  EXPECT_GT(settled, 60);  // most pairs need no record
}

TEST(PairMassRangesTest, OverlappingAndTouchingRangesJoinEmptyOnesGo) {
  EXPECT_EQ(mergePairMassRanges({{50, 60}, {10, 20}, {21, 30}, {15, 18}, {70, 69}}),
            (PairMassRanges{{10, 30}, {50, 60}}));
}

// The pairs chosen by mass are exactly the full pairing's accepted pairs
// whose mass sum lies in a range, in the full pairing's order: for both
// pair rules, over candidates of repeated masses, with self pairs and
// ranges at the lightest and heaviest sums.
TEST_F(CrosslinkFunctorTest, PairsInMassRangesAreTheFullPairingsThatFit) {
  std::vector<CrosslinkCandidateTuple> candidates;
  const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
  std::uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 60; ++i) {
    std::string peptide;
    const int length = 3 + static_cast<int>(next() % 6);
    for (int k = 0; k < length; ++k) peptide += residues[next() % residues.size()];
    // Masses from a small set, so that many sums coincide.
    const std::uint32_t mass = 100 + 10 * (next() % 25);
    candidates.push_back(candidate(peptide, mass, i % 3 == 0 ? "B" : "A", 20 * i));
  }
  const std::vector<PairMassRanges> rangeSets{
      {{202, 202}},                    // the lightest pair, a candidate with itself
      {{300, 330}, {345, 345}, {600, 800}},
      {{0, 100000}},                   // every pair
      {{700, 720}},                    // above every sum: none
      // Narrow ranges, most holding no sum: the partners' walk skips them.
      {{203, 204}, {230, 230}, {251, 259}, {260, 260}, {335, 336}, {410, 410}, {455, 461},
       {499, 501}, {588, 589}},
  };
  for (const CrosslinkIteratorFunctor& rules :
       {CrosslinkIteratorFunctor(0, true, 0), CrosslinkIteratorFunctor(1, false, 9)}) {
    for (const PairMassRanges& ranges : rangeSets) {
      const auto n = static_cast<std::int64_t>(candidates.size());
      const crossLinkData data{&candidates, n * n, &rules};
      std::vector<std::pair<std::int64_t, std::int64_t>> full;
      CrosslinkPair pair;
      for (std::int64_t a = 0; rules(data, a, pair); ++a) {
        if (pair.first < 0) continue;
        const std::int64_t sum = std::int64_t{candidates[pair.first].massMinusOne} + 1 +
                                 candidates[pair.second].massMinusOne + 1;
        for (const auto& [low, high] : ranges) {
          if (sum >= low && sum <= high) full.emplace_back(pair.first, pair.second);
        }
      }
      std::vector<std::pair<std::int64_t, std::int64_t>> chosen;
      for (const CrosslinkPair& p : pairsInMassRanges(candidates, mergePairMassRanges(ranges), rules)) {
        chosen.emplace_back(p.first, p.second);
      }
      EXPECT_EQ(chosen, full);
    }
  }
}

// With site profiles, each candidate's partners are exactly the candidates
// the rules accept whose sum with it lies in the ranges of their two
// profiles, listed by index or, as found, in any order: over six profiles
// (one without candidates), ranges that overlap, touch, hold no sum or are
// missing, repeated masses, lengths either side of the walk's length cut
// and of its length key, and every pair rule.
TEST_F(CrosslinkFunctorTest, PartnersOfEachCandidateAreThoseItsProfilePairsRangesHold) {
  std::vector<CrosslinkCandidateTuple> candidates;
  std::vector<std::uint32_t> profileOf;
  const std::string residues = "ACDEFGHIKLMNPQRSTVWY";
  std::uint32_t seed = 11;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const auto add = [&](std::string peptide, std::uint32_t mass, std::uint32_t profile) {
    const auto at = static_cast<int>(40 * candidates.size());
    candidates.push_back(candidate(peptide, mass, candidates.size() % 3 == 0 ? "B" : "A", at));
    profileOf.push_back(profile);
  };
  for (int i = 0; i < 90; ++i) {
    std::string peptide;
    const int length = 3 + static_cast<int>(next() % 7);
    for (int k = 0; k < length; ++k) peptide += residues[next() % residues.size()];
    // Profile 2 holds no candidate.
    const std::uint32_t profile = std::array<std::uint32_t, 3>{0, 1, 3}[next() % 3];
    add(peptide, 100 + 10 * (next() % 25), profile);
  }
  add(std::string(70, 'K'), 150, 0);     // longer than any length the cut knows
  add(std::string(70000, 'K'), 160, 1);  // longer than the length key holds
  add(std::string(8, 'K'), 150, 3);      // as long and as heavy as others
  // Sums on the outer ends of their ranges: the heaviest of profile 4 with
  // itself at the lowest end of its window set, the only one of profile 5
  // with one of profile 3 at the highest end of theirs.
  add("KAAK", 100, 4);
  add("KCCK", 100, 4);
  add("KDDK", 359, 5);
  add("KEEK", 359, 3);

  ProfilePairWindows windows;
  windows.profiles = 6;
  windows.profileOf = profileOf;
  windows.windows = {
      mergePairMassRanges({{202, 202}, {300, 330}, {320, 340}, {341, 345}, {600, 800}}),
      mergePairMassRanges({{203, 204}, {230, 230}, {251, 259}, {260, 260}, {455, 461}}),
      {},
      {{0, 100000}},
      {{700, 720}},
  };
  windows.windowsOf.resize(36);
  const auto setWindows = [&](std::size_t a, std::size_t b, std::size_t set) {
    windows.windowsOf[a * 6 + b] = windows.windowsOf[b * 6 + a] = static_cast<std::uint32_t>(set);
  };
  for (std::size_t a = 0; a < 6; ++a) {
    for (std::size_t b = a; b < 6; ++b) setWindows(a, b, (a + 2 * b) % windows.windows.size());
  }
  setWindows(4, 4, 0);
  setWindows(3, 5, 4);
  const auto inRanges = [&](std::size_t first, std::size_t second) {
    const PairMassRanges& ranges =
        windows.windows[windows.windowsOf[profileOf[first] * 6 + profileOf[second]]];
    const std::int64_t sum =
        std::int64_t{candidates[first].massMinusOne} + 1 + candidates[second].massMinusOne + 1;
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
      return sum >= range.first && sum <= range.second;
    });
  };
  const CrosslinkPartnerIndex index(candidates, std::optional(windows));
  std::int64_t offered = 0;
  for (const CrosslinkIteratorFunctor& rules :
       {CrosslinkIteratorFunctor(0, true, 0), CrosslinkIteratorFunctor(1, true, 0),
        CrosslinkIteratorFunctor(0, false, 0), CrosslinkIteratorFunctor(1, false, 9),
        CrosslinkIteratorFunctor(0, true, 12)}) {
    std::vector<std::int64_t> byIndex;
    std::vector<std::int64_t> asFound;
    for (std::size_t first = 0; first < candidates.size(); ++first) {
      std::vector<std::int64_t> expected;
      for (std::size_t second = 0; second < candidates.size(); ++second) {
        if (inRanges(first, second) && rules.accepts(candidates[first], candidates[second])) {
          expected.push_back(static_cast<std::int64_t>(second));
        }
      }
      index.partnersOf(first, rules, byIndex);
      EXPECT_EQ(byIndex, expected) << first;
      index.partnersOf(first, rules, asFound, PartnerOrder::kAsFound);
      std::sort(asFound.begin(), asFound.end());
      EXPECT_EQ(asFound, expected) << first;
      offered += static_cast<std::int64_t>(expected.size());
    }
  }
  EXPECT_GT(offered, 1000);  // the table holds many partners, not a few
}

TEST(LinkerSitesTest, ASiteFitsByResidueOrPlaceInTheProtein) {
  struct Case {
    std::int32_t kind;
    std::string residues;
    std::string peptide;
    bool atN, atC, fits;
  };
  const Case cases[] = {
      {LinkerSites::kResidues, "KS", "PEPTIDER", false, false, false},
      {LinkerSites::kResidues, "KS", "PEPSIDER", false, false, true},
      {LinkerSites::kPeptideN, "", "PEPTIDER", false, false, true},
      {LinkerSites::kPeptideC, "", "PEPTIDER", false, false, true},
      {LinkerSites::kProteinN, "", "PEPTIDER", false, true, false},
      {LinkerSites::kProteinN, "", "PEPTIDER", true, false, true},
      {LinkerSites::kProteinC, "", "PEPTIDER", true, false, false},
      {LinkerSites::kProteinC, "", "PEPTIDER", false, true, true},
  };
  for (const Case& c : cases) {
    LinkerSites sites;
    sites.add(c.kind, c.residues);
    EXPECT_EQ(sites.fit(c.peptide, c.atN, c.atC), c.fits) << c.kind << " " << c.peptide;
  }
  EXPECT_FALSE(LinkerSites{}.fit("PEPKIDE", true, true));
}

TEST(LinkedProteinsTest, EmptyNamesStandForAnyDatabaseOrAccession) {
  using Linked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(isCrosslinkProtein({}, "SwissProt", "P1"));
  const Linked exact = {{"SwissProt", "P1"}};
  EXPECT_TRUE(isCrosslinkProtein(exact, "swissprot", "P1"));  // database ignores case
  EXPECT_FALSE(isCrosslinkProtein(exact, "SwissProt", "p1"));
  EXPECT_FALSE(isCrosslinkProtein(exact, "Other", "P1"));
  EXPECT_TRUE(isCrosslinkProtein(Linked{{"SwissProt", ""}}, "SWISSPROT", "P9"));
  EXPECT_TRUE(isCrosslinkProtein(Linked{{"", "P9"}}, "Other", "P9"));
}

class CollectionTest : public ::testing::Test {
 protected:
  CollectionTest() {
    rules.sites.add(LinkerSites::kResidues, "K");
    rules.minLength = 4;
    rules.databaseNumber = 2;
    slot.rules = &rules;
    entry.accession = "P1";
    entry.entryNumber = 7;
    entry.residues = protein.c_str();
    entry.length = static_cast<std::int32_t>(protein.size());
    beginCrosslinkEntry(slot, entry);
  }
  bool collect(int start, int end, std::int32_t missed = 0) {
    return collectCrosslinkCandidate(slot, entry, {start, end, true, true, missed, 1000});
  }
  const std::string protein = "MAKLVDRSAKPEFGR";
  CrosslinkCollectionRules rules;
  CrosslinkSlot slot;
  CrosslinkEntryFacts entry;
};

TEST_F(CollectionTest, ACandidateRecordCarriesItsOccurrence) {
  ASSERT_TRUE(collect(1, 6, 1));  // AKLVDR, after the initiator M
  ASSERT_EQ(slot.entries.size(), 1u);
  EXPECT_EQ(slot.entries[0].accession, "P1");
  EXPECT_EQ(slot.entries[0].entryNumber, 7);
  ASSERT_EQ(slot.entries[0].candidates.size(), 1u);
  const CrosslinkCandidateTuple& c = slot.entries[0].candidates[0];
  EXPECT_EQ(c.peptide, "AKLVDR");
  EXPECT_EQ(c.accession, "P1");
  EXPECT_EQ(c.massMinusOne, 1000u);
  EXPECT_EQ(c.missedCleavages, 1);
  EXPECT_TRUE(c.atProteinN);
  EXPECT_FALSE(c.atProteinC);
  EXPECT_EQ(c.firstResidue, 'A');
  EXPECT_EQ(c.lastResidue, 'R');
  ASSERT_EQ(c.occurrences.size(), 1u);
  const CPepResProtein& o = *c.occurrences[0];
  EXPECT_EQ(o.start, 1);
  EXPECT_EQ(o.endPlusOne, 7);
  EXPECT_EQ(o.residueBefore, 'M');
  EXPECT_EQ(o.residueAfter, 'S');
  EXPECT_EQ(o.database, 2);
  EXPECT_EQ(o.entryNumber, 7);
  EXPECT_EQ(o.accession, "P1");

  ASSERT_TRUE(collect(7, 14));  // SAKPEFGR, at the protein C-terminus
  const CrosslinkCandidateTuple& last = slot.entries[0].candidates[1];
  EXPECT_TRUE(last.atProteinC);
  EXPECT_EQ(last.occurrences[0]->residueAfter, '-');
}

TEST_F(CollectionTest, ShortOrSitelessPeptidesAndClosedSlotsCollectNothing) {
  EXPECT_FALSE(collect(1, 3));     // AKL: below MinLen
  EXPECT_FALSE(collect(3, 6));     // LVDR: no K
  EXPECT_FALSE(collect(12, 15));   // past the entry's end
  slot.closed = true;
  EXPECT_FALSE(collect(1, 6));
  EXPECT_TRUE(slot.entries[0].candidates.empty());
  EXPECT_TRUE(slot.occurrences.empty());
}

}  // namespace
}  // namespace korvex
