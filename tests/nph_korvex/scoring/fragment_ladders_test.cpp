/*
 * Builds the N-side and C-side fragment mass ladders of peptides and checks them against b and y
 * ions, or against a second build in which one thing changed: the charge sign, a loop link or the
 * position maps. The work area must be initialised with a query before it builds, and each
 * successful build overwrites the same two ladders, so the tests copy the first result before
 * building again. Crosslinked pairs go in as one joined string, and their ladders come out sorted
 * by mass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/scoring/ion_score_work_area.h"
#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::SyntheticQuery;
using test::SyntheticSearch;

class Ladders : public ::testing::Test {
 protected:
  Ladders()
      : search(test::rulesOn({1, 6, 7, 8, 9, 10, 13, 14, 15})),
        query({{500.0, 1, 0}}, 0.5, 1000.0, 2),
        area(search.context, search.masses) {
    area.init(search.tables.view.maxIons, query.view);
  }

  bool build(const std::string& peptide, const CrosslinkLadderInfo* link = nullptr,
             const LoopLinkInfo* loop = nullptr, LadderLossFlags* flags = nullptr,
             LadderPositionMaps* maps = nullptr) {
    return area.buildLadders(query.view, 0, static_cast<std::int32_t>(peptide.size()),
                             search.masses.hydrogen, search.masses.water - search.masses.hydrogen,
                             nullptr, deltas.data(), peptide.c_str(), link, flags, maps, loop);
  }

  // The declaration order matters: the work area is constructed from the context and masses of the
  // search, which therefore has to exist first.
  SyntheticSearch search;
  SyntheticQuery query;
  CIonScoreWorkArea area;
  // One mass shift per residue, kept from one build to the next within a test. At 600 entries it
  // also covers the 508-residue string of the length test.
  std::vector<std::int32_t> deltas = std::vector<std::int32_t>(600, 0);
};

TEST_F(Ladders, PeptideLaddersGiveBAndYIonsAndTheLossOnsets) {
  ASSERT_TRUE(build("PEPTIDE"));
  // On the N side an onset is the first ladder position whose fragment holds a residue that can
  // lose the group: E is residue 2, and with no K, R, N or Q ammonia gets length plus one, 8. On
  // the C side it is the last such position: entry 6 holds only the final E, and -1 means none.
  EXPECT_EQ(area.waterLossFromN, 2);
  EXPECT_EQ(area.ammoniaLossFromN, 8);
  EXPECT_EQ(area.waterLossFromC, 6);
  EXPECT_EQ(area.ammoniaLossFromC, -1);
  const auto b = test::bIons(search.masses, "PEPTIDE");
  for (std::size_t i = 1; i < 7; ++i) EXPECT_NEAR(test::toDa(area.nTermLadder[i]), b[i - 1], 1e-4);
  const auto y = test::yIons(search.masses, "PEPTIDE");
  // The C ladder starts from water less one hydrogen, while a y ion has water plus one more, hence
  // the difference of two.
  const auto twoH = static_cast<std::uint32_t>(2 * search.masses.hydrogen);
  for (std::size_t j = 1; j < 7; ++j) {
    EXPECT_NEAR(test::toDa(area.cTermLadder[j] + twoH), y[6 - j], 1e-4) << j;
  }
}

TEST_F(Ladders, OnsetsStayClosedWithoutTheirSeries) {
  SyntheticSearch plain(test::rulesOn({1, 8, 13}));
  CIonScoreWorkArea a(plain.context, plain.masses);
  a.init(plain.tables.view.maxIons, query.view);
  const std::string peptide = "SAKNDE";
  ASSERT_TRUE(a.buildLadders(query.view, 0, 6, 0, 0, nullptr, deltas.data(), peptide.c_str(),
                             nullptr, nullptr, nullptr, nullptr));
  // S comes first and K third, so both N onsets would open early if the series were on; 7 is
  // length plus one.
  EXPECT_EQ(a.waterLossFromN, 7);
  EXPECT_EQ(a.ammoniaLossFromN, 7);
  EXPECT_EQ(a.waterLossFromC, -1);
  EXPECT_EQ(a.ammoniaLossFromC, -1);
}

TEST_F(Ladders, NegativeQueryLowersEveryEntryByTwoHydrogens) {
  ASSERT_TRUE(build("PEPTIDE"));
  const auto positive = area.nTermLadder;
  const auto positiveC = area.cTermLadder;
  SyntheticQuery negative({{500.0, 1, 0}}, 0.5, 1000.0, -2);
  // The charge sign reaches the ladders through the query, so the area has to be initialised again
  // before the second build.
  area.init(search.tables.view.maxIons, negative.view);
  ASSERT_TRUE(build("PEPTIDE"));
  const auto twoH = static_cast<std::uint32_t>(2 * search.masses.hydrogen);
  for (std::size_t i = 0; i <= 7; ++i) {
    EXPECT_EQ(positive[i] - area.nTermLadder[i], twoH) << i;
    EXPECT_EQ(positiveC[i] - area.cTermLadder[i], twoH) << i;
  }
}

TEST_F(Ladders, LoopSitesBlankTheLoopAndAddItsDeltaOnce) {
  const std::string peptide = "ACDKFGKLMN";
  ASSERT_TRUE(build(peptide));
  const auto open = area.nTermLadder;
  const auto openC = area.cTermLadder;
  LoopLinkInfo loop;
  loop.sites[2] = -1;  // position 3 opens
  loop.sites[5] = 2;   // position 6 closes it
  // The shift is entered at both ends of the loop, yet a fragment holding the whole loop must gain
  // it once, not twice.
  const std::int32_t delta = test::toUnits(138.068);
  deltas[2] = delta;
  deltas[5] = delta;
  ASSERT_TRUE(build(peptide, nullptr, &loop));
  for (std::size_t i = 1; i <= 2; ++i) EXPECT_EQ(area.nTermLadder[i], open[i]);
  for (std::size_t i = 3; i <= 6; ++i) EXPECT_EQ(area.nTermLadder[i], 0u) << i;
  for (std::size_t i = 7; i <= 10; ++i) {
    EXPECT_EQ(area.nTermLadder[i], open[i] + static_cast<std::uint32_t>(delta)) << i;
  }
  // Entry j leaves out the first j residues: from 6 on the loop is gone and the mass is unchanged,
  // while 0 and 1 keep it whole and carry the shift.
  for (std::size_t j = 2; j <= 5; ++j) EXPECT_EQ(area.cTermLadder[j], 0u) << j;
  for (std::size_t j = 6; j <= 10; ++j) EXPECT_EQ(area.cTermLadder[j], openC[j]) << j;
  for (std::size_t j = 0; j <= 1; ++j) {
    EXPECT_EQ(area.cTermLadder[j], openC[j] + static_cast<std::uint32_t>(delta)) << j;
  }
}

TEST_F(Ladders, CrosslinkedPairMarksJunctionAndWholeMoleculeAndSorts) {
  // PEPKR linked at K (position 4) to GAKDE linked at its K (position 8).
  const std::string combined = "PEPKRGAKDE";
  CrosslinkLadderInfo link;
  link.nTermGroupMass = search.masses.hydrogen;
  link.cTermGroupMass = search.masses.water - search.masses.hydrogen;
  link.firstLinkPosition = 4;
  link.partnerLinkPosition = 8;
  // Positions count from 1 along the joined string; PEPKR takes 1 to 5, so the partner begins at
  // 6.
  link.junction = 6;
  link.firstSiteCarries = test::toUnits(700.0);
  link.partnerSiteCarries = test::toUnits(650.0);
  LadderLossFlags flags;
  LadderPositionMaps maps;
  ASSERT_TRUE(build(combined, &link, nullptr, &flags, &maps));
  const auto n = area.nTermLadder;
  const auto c = area.cTermLadder;
  EXPECT_TRUE(std::is_sorted(n.begin(), n.begin() + 11));
  EXPECT_TRUE(std::is_sorted(c.begin(), c.begin() + 11));
  EXPECT_EQ(std::count(n.begin(), n.begin() + 11, kNoFragmentMass), 2);  // junction and whole
  EXPECT_EQ(std::count(c.begin(), c.begin() + 11, kNoFragmentMass), 1);  // whole molecule
  EXPECT_EQ(n[9], kNoFragmentMass);
  EXPECT_EQ(n[10], kNoFragmentMass);
  // The map gives each sorted entry its ladder position.
  EXPECT_EQ(maps.nSide[0], 0);
  // Once sorted, the map must read 0 to 10, which shows that no ladder position was lost or
  // repeated when the masses were reordered.
  std::vector<std::int16_t> positions(maps.nSide.begin(), maps.nSide.begin() + 11);
  std::sort(positions.begin(), positions.end());
  for (std::int16_t i = 0; i <= 10; ++i) EXPECT_EQ(positions[static_cast<std::size_t>(i)], i);
  // The onsets now span the whole ladder, since entries sorted by mass no longer follow position;
  // the flags tell which losses apply.
  EXPECT_EQ(area.ammoniaLossFromN, 0);
  EXPECT_EQ(area.waterLossFromC, 10);
  EXPECT_EQ(flags.nSide[3][0], 1);   // E present: water
  EXPECT_EQ(flags.cSide[10][1], 1);  // K, R present: ammonia
}

// Only the loss lookup reads the position maps, so a ladder built without
// them must hold the very masses of one built with them.
TEST_F(Ladders, CrosslinkedPairSortsTheSameMassesWithoutPositionMaps) {
  struct Case {
    const char* name;
    std::string combined;
    std::int32_t junction;
    std::int32_t firstSite;
    std::int32_t partnerSite;
    bool partnerNTerm;
    double partnerCarriedDa;
    std::vector<std::pair<std::size_t, std::int32_t>> loopSites;
  };
  const std::string longFirst = "MDEKTSAPWHNGQRVLCYIEKTSAPWHNGQR";
  const std::string longPartner = "GSALKALEGDAEWEAKFESEVYILSKDEGGR";
  // The cases vary how far the sort must move entries. In the heavy one the first site carries
  // 3000 Da, while the residues of GGWGGGGK sum to about 656 Da, so linked fragments of the first
  // peptide stand far above unlinked ones of the partner.
  const std::vector<Case> cases = {
      {"residue sites", "PEPKRGAKDE", 6, 4, 8, false, 700.0, {}},
      {"partner N-terminus", "PEPKRGAKDE", 6, 4, 5, true, 700.0, {}},
      {"heavy partner", "AKRGGWGGGGK", 4, 2, 11, false, 3000.0, {}},
      {"long pair", longFirst + longPartner, 32, 4, 36, false, 3500.0, {}},
      {"loop in the partner", "PEPKRGAKDKEK", 6, 4, 8, false, 700.0, {{9, -1}, {11, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrosslinkLadderInfo link;
    link.nTermGroupMass = search.masses.hydrogen;
    link.cTermGroupMass = search.masses.water - search.masses.hydrogen;
    link.junction = c.junction;
    link.firstLinkPosition = c.firstSite;
    link.partnerLinkPosition = c.partnerSite;
    link.partnerNTermLink = c.partnerNTerm;
    link.firstSiteCarries = test::toUnits(c.partnerCarriedDa);
    link.partnerSiteCarries = test::toUnits(650.0);
    LoopLinkInfo loop;
    for (const auto& [index, code] : c.loopSites) loop.sites[index] = code;
    const LoopLinkInfo* loopPtr = c.loopSites.empty() ? nullptr : &loop;
    LadderLossFlags flags;
    LadderPositionMaps maps;
    ASSERT_TRUE(build(c.combined, &link, loopPtr, &flags, &maps));
    const auto mappedN = area.nTermLadder;
    const auto mappedC = area.cTermLadder;
    ASSERT_TRUE(build(c.combined, &link, loopPtr, &flags, nullptr));
    const std::size_t count = c.combined.size() + 1;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(area.nTermLadder[i], mappedN[i]) << "N side " << i;
      EXPECT_EQ(area.cTermLadder[i], mappedC[i]) << "C side " << i;
    }
  }
}

TEST_F(Ladders, StringsTooLongForTheLaddersAreRefused) {
  const std::string two(254 + 254, 'A');
  const auto before = area.nTermLadder;
  EXPECT_FALSE(build(two));
  // A refused string must leave the N ladder as it was, so the length has to be tested before
  // anything is written there.
  EXPECT_EQ(area.nTermLadder, before);
  EXPECT_TRUE(build(std::string(255, 'A')));
  EXPECT_FALSE(build(std::string(256, 'A')));
  EXPECT_FALSE(build(""));
}

}  // namespace
}  // namespace korvex
