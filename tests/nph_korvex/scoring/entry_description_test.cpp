#include "nph_korvex/scoring/entry_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digestion_fixtures.h"

namespace korvex {
namespace {

using test::entrySetup;
using test::residueMasses;

const std::uint8_t* serineThreonine() {
  static std::uint8_t table[256] = {};
  table['S'] = table['T'] = 1;
  return table;
}

class EntryDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::makeTrypsin(trypsin); }

  void describe(const std::string& sequence, int missed = 1) {
    text = sequence;
    EntryDescriptionSetup setup = entrySetup(&trypsin, missed);
    setup.tables.siteTables = {{serineThreonine()}};
    info.init(setup);
    ASSERT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
  }

  // Every variant of the candidate, as the candidate's residues.
  std::vector<std::string> variants(const PeptideSpan& candidate, bool siteTested) {
    std::vector<std::string> out;
    const bool expanding = siteTested ? info.prepareSiteTestedExpansion(candidate, 0, 0, nullptr)
                                      : info.prepareAmbiguityExpansion(candidate);
    if (!expanding) return out;
    while (info.nextAmbiguityVariant()) {
      out.emplace_back(info.residues + candidate.start,
                       static_cast<std::size_t>(candidate.length()));
    }
    info.endExpansion();
    return out;
  }

  PeptideSpan spanOf(int start, int end, bool startsAtSite = false, bool endsAtSite = false) {
    return test::spanOf(info, start, end, startsAtSite, endsAtSite);
  }

  CCleaveRules trypsin;
  CSequenceInfo info;
  std::string text;
};

TEST_F(EntryDescriptionTest, CumulativeMassesCountTheirWrap) {
  describe(std::string(400, 'W'));  // 74 432 Da
  const std::uint64_t total =
      info.cumulative[400] + (std::uint64_t{static_cast<std::uint32_t>(info.wrapCount)} << 32);
  EXPECT_EQ(info.wrapCount, 1);
  EXPECT_EQ(total, 400ull * residueMasses()['W']);
  EXPECT_EQ(info.secondWraps, 1);
}

TEST_F(EntryDescriptionTest, AmbiguityAndSiteCounts) {
  describe("AXSBTZSX");
  const std::vector<std::uint32_t> x = {0, 0, 1, 1, 1, 1, 1, 1, 2};
  const std::vector<std::uint32_t> bz = {0, 0, 0, 0, 1, 1, 2, 2, 2};
  const std::vector<std::int32_t> st = {0, 0, 0, 1, 1, 2, 2, 3, 3};
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(info.xCounts[i], x[i]) << i;
    EXPECT_EQ(info.bzCounts[i], bz[i]) << i;
    EXPECT_EQ(info.siteCounts[0][0][i], st[i]) << i;
  }
}

TEST_F(EntryDescriptionTest, FirstAmbiguousPositionChangesSlowest) {
  describe("GKXBG");
  const std::vector<std::string> all = variants(spanOf(1, 3), false);
  ASSERT_EQ(all.size(), 40u);
  EXPECT_EQ(all[0], "KAN");
  EXPECT_EQ(all[1], "KAD");
  EXPECT_EQ(all[2], "KRN");
  EXPECT_EQ(all[3], "KRD");
  EXPECT_EQ(all.back(), "KVD");
}

TEST_F(EntryDescriptionTest, TwoXAreNotExpanded) {
  describe("GXXG");
  EXPECT_FALSE(info.prepareAmbiguityExpansion(spanOf(0, 3)));
  EXPECT_FALSE(info.expanding());
}

TEST_F(EntryDescriptionTest, ReplacementBreakingThePrecedingSiteIsSkipped) {
  describe("AAKXDEFGR");
  const std::vector<std::string> tested = variants(spanOf(3, 8, true, true), true);
  EXPECT_EQ(tested.size(), 19u);
  for (const std::string& v : tested) EXPECT_NE(v[0], 'P') << v;
  // Without the site test (a candidate made by joining fragments) P stays.
  EXPECT_EQ(variants(spanOf(3, 8, true, true), false).size(), 20u);
}

TEST_F(EntryDescriptionTest, VariantMassesAndSiteCountsFollowTheResidues) {
  describe("GGBSX");
  ASSERT_TRUE(info.prepareAmbiguityExpansion(spanOf(2, 4)));
  while (info.nextAmbiguityVariant()) {
    std::uint32_t expected = 0;
    for (int i = 2; i <= 4; ++i) expected += residueMasses()[info.residues[i]];
    EXPECT_EQ(info.residueSum(2, 4), expected);
    const int sites = (info.residues[4] == 'S' || info.residues[4] == 'T') ? 2 : 1;
    EXPECT_EQ(info.siteCountOf(0, 0, 2, 4), sites);
    const Substitutions& subs = info.substitutions();
    ASSERT_EQ(subs.count, 2);
    EXPECT_EQ(subs.positions[0], 0);
    EXPECT_EQ(subs.entryResidues[1], 'X');
    EXPECT_EQ(subs.replacementResidues[1], info.residues[4]);
  }
  info.endExpansion();
}

TEST_F(EntryDescriptionTest, EverythingIsRestoredAfterTheLastVariant) {
  std::string heavy(360, 'W');  // the candidate's masses wrap
  describe(heavy + "KXBSZ" + heavy);
  const std::string residuesBefore(info.residues, static_cast<std::size_t>(info.length));
  const std::vector<std::uint32_t> massesBefore = info.cumulative;
  const std::vector<std::int32_t> sitesBefore = info.siteCounts[0][0];
  const int wrapsBefore = info.wrapCount;
  EXPECT_EQ(variants(spanOf(350, 364), false).size(), 80u);  // 20 x 2 x 2
  EXPECT_EQ(std::string(info.residues, static_cast<std::size_t>(info.length)), residuesBefore);
  EXPECT_EQ(info.cumulative, massesBefore);
  EXPECT_EQ(info.siteCounts[0][0], sitesBefore);
  EXPECT_EQ(info.wrapCount, wrapsBefore);
}

// The buffers hold the larger of MaxSequenceLen and the database's longest
// entry; a longer entry is refused, never written past the buffers.
TEST_F(EntryDescriptionTest, BuffersFollowTheDatabasesLongestEntry) {
  EntryDescriptionSetup setup = entrySetup(&trypsin, 1);
  setup.maxSequenceLen = 10;
  setup.tables.siteTables = {{serineThreonine()}};
  info.init(setup);
  info.openDatabase(25);
  EXPECT_EQ(info.capacity(), 25);
  const std::string longest(25, 'S');
  ASSERT_TRUE(info.describe(longest.c_str(), 25));
  EXPECT_EQ(info.siteCounts[0][0][25], 25);
  EXPECT_EQ(info.cumulative[25], 25 * residueMasses()['S']);

  const std::string tooLong(40, 'S');
  EXPECT_FALSE(info.describe(tooLong.c_str(), 40));
  EXPECT_EQ(info.refusedEntries, 1);
  EXPECT_EQ(info.length, 0);
  info.buildFragments(nullptr, false, false);
  EXPECT_EQ(info.fragmentCount, 0);

  info.openDatabase(5);  // the option stays the floor
  EXPECT_EQ(info.capacity(), 10);
}

// The database opened as translated nucleic acid: a stop (`@`) ends the
// fragment before it, whatever kind the set-up named; opened again as
// protein, the stop is a residue like any other.
TEST_F(EntryDescriptionTest, ATranslatedDatabaseSplitsItsFramesAtStops) {
  info.init(entrySetup(&trypsin, 0));
  const std::string frame = "GKLAVFAVR@LDTFEK";
  info.openDatabase(40, true);
  ASSERT_TRUE(info.nucleicAcid());
  ASSERT_TRUE(info.describe(frame.c_str(), static_cast<std::int32_t>(frame.size())));
  info.buildFragments(nullptr, false, false);
  ASSERT_EQ(info.fragmentCount, 3);
  EXPECT_EQ(std::make_pair(info.fragments[1].start, info.fragments[1].end), std::make_pair(2, 8));
  EXPECT_EQ(std::make_pair(info.fragments[2].start, info.fragments[2].end), std::make_pair(10, 15));

  info.openDatabase(40, false);
  EXPECT_FALSE(info.nucleicAcid());
  ASSERT_TRUE(info.describe(frame.c_str(), static_cast<std::int32_t>(frame.size())));
  info.buildFragments(nullptr, false, false);
  ASSERT_EQ(info.fragmentCount, 2);
  EXPECT_EQ(std::make_pair(info.fragments[1].start, info.fragments[1].end), std::make_pair(2, 15));
}

TEST_F(EntryDescriptionTest, FragmentsOfTrypsin) {
  describe("MAGKLLRPGKAA", 2);
  info.buildFragments(nullptr, false, false);
  EXPECT_TRUE(info.initiatorCut);
  // start, end, allowance: the initiator site allows one more; R|P is no
  // site; the last fragment allows none; a filler follows.
  const std::vector<std::tuple<int, int, int>> expected = {
      {0, 0, 3}, {1, 3, 2}, {4, 9, 2}, {10, 11, 0}};
  ASSERT_EQ(info.fragmentCount, 4);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PeptideSpan& f = info.fragments[i];
    EXPECT_EQ(std::make_tuple(f.start, f.end, static_cast<int>(f.allowance)), expected[i]) << i;
    EXPECT_EQ(f.startsAtSite + f.endsAtSite, 2);
  }
  EXPECT_EQ(info.fragments[4].end, -1);
  EXPECT_EQ(info.cleavageFragments().size(), 4u);

  // With a crosslink partner the initiator M is not cut.
  info.buildFragments(nullptr, false, true);
  EXPECT_FALSE(info.initiatorCut);
  EXPECT_EQ(info.fragments[0].end, 3);
}

// The fingerprint bins double: what the entry description tells it.
struct BinsDouble : EntryResidueBins {
  void reset(bool withSites) override {
    ++resets;
    resetWithSites = withSites;
    sites.clear();
  }
  void addSite(std::int32_t position) override { sites.push_back(position); }
  int resets = 0;
  bool resetWithSites = false;
  std::vector<std::int32_t> sites;
};

TEST_F(EntryDescriptionTest, CleavageSitesGoToTheResidueBinsWhenAsked) {
  BinsDouble bins;
  EntryDescriptionSetup setup = entrySetup(&trypsin, 0);
  setup.residueBins = &bins;
  info.init(setup);
  text = "AKGRPGKAA";
  ASSERT_TRUE(info.describe(text.c_str(), 9));
  EXPECT_EQ(bins.resets, 1);
  EXPECT_TRUE(bins.resetWithSites);
  info.buildFragments(nullptr, false, false);
  EXPECT_TRUE(bins.sites.empty());
  info.buildFragments(nullptr, true, false);
  EXPECT_EQ(bins.sites, (std::vector<std::int32_t>{1, 6}));  // R|P is no site
}

}  // namespace
}  // namespace korvex
