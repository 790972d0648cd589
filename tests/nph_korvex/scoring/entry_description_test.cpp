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
  EXPECT_EQ(info.mainComponentSum().wraps, 1);
}

TEST_F(EntryDescriptionTest, AmbiguityAndSiteCounts) {
  describe("AXSBTZSX");
  const std::vector<std::uint32_t> x = {0, 0, 1, 1, 1, 1, 1, 1, 2};
  const std::vector<std::uint32_t> bz = {0, 0, 0, 0, 1, 1, 2, 2, 2};
  const std::vector<std::int32_t> st = {0, 0, 0, 1, 1, 2, 2, 3, 3};
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(info.xCounts[i], x[i]) << i;
    EXPECT_EQ(info.bzCounts[i], bz[i]) << i;
    EXPECT_EQ(info.siteCounts(0, 0)[i], st[i]) << i;
  }
}

// Tables that accept the same residues (a site class of one modification,
// the same modification in another slot) may share their counts; each
// table still counts exactly its own residues, within a candidate whose
// residues were substituted too.
TEST_F(EntryDescriptionTest, EverySiteTableCountsItsOwnResidues) {
  static std::uint8_t serineOnly[256] = {};
  static std::uint8_t stAgain[256] = {};
  serineOnly['S'] = 1;
  stAgain['S'] = stAgain['T'] = 2;  // any non-zero accepts
  stAgain['X'] = 1;                 // X is never a site
  const std::vector<std::vector<const std::uint8_t*>> tables = {
      {serineThreonine(), serineOnly, stAgain}, {stAgain, serineOnly}};
  EntryDescriptionSetup setup = entrySetup(&trypsin, 1);
  setup.tables.siteTables = tables;
  info.init(setup);
  text = "STXSAGTBS";
  ASSERT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
  ASSERT_EQ(info.siteSlotCount(), 2u);
  const auto expected = [&](const std::uint8_t* table, int start, int end) {
    int n = 0;
    for (int i = start; i <= end; ++i) {
      const auto r = static_cast<unsigned char>(info.residues[i]);
      n += r != 'X' && table[r] != 0 ? 1 : 0;
    }
    return n;
  };
  const auto checkAll = [&](int first, int last) {
    for (std::size_t slot = 0; slot < tables.size(); ++slot) {
      for (std::size_t mod = 0; mod < tables[slot].size(); ++mod) {
        for (int start = first; start <= last; ++start) {
          for (int end = start; end <= last; ++end) {
            EXPECT_EQ(info.siteCountOf(slot, mod, start, end),
                      expected(tables[slot][mod], start, end))
                << slot << ' ' << mod << ' ' << start << ' ' << end;
          }
        }
      }
    }
  };
  checkAll(0, info.length - 1);
  ASSERT_TRUE(info.prepareAmbiguityExpansion(spanOf(1, 4)));
  ASSERT_TRUE(info.nextAmbiguityVariant());
  while (info.residues[2] != 'S') ASSERT_TRUE(info.nextAmbiguityVariant());
  checkAll(1, 4);
  info.endExpansion();
  checkAll(0, info.length - 1);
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
  // The counts first read during a variant are the entry's own again.
  EXPECT_EQ(info.siteCountOf(0, 0, 0, 4), 1);
}

TEST_F(EntryDescriptionTest, EverythingIsRestoredAfterTheLastVariant) {
  std::string heavy(360, 'W');  // the candidate's masses wrap
  describe(heavy + "KXBSZ" + heavy);
  const std::string residuesBefore(info.residues, static_cast<std::size_t>(info.length));
  const std::vector<std::uint32_t> massesBefore = info.cumulative;
  const std::span<const std::int32_t> sites = info.siteCounts(0, 0);
  const std::vector<std::int32_t> sitesBefore(sites.begin(), sites.end());
  const int wrapsBefore = info.wrapCount;
  EXPECT_EQ(variants(spanOf(350, 364), false).size(), 80u);  // 20 x 2 x 2
  EXPECT_EQ(std::string(info.residues, static_cast<std::size_t>(info.length)), residuesBefore);
  EXPECT_EQ(info.cumulative, massesBefore);
  EXPECT_EQ(std::vector<std::int32_t>(sites.begin(), sites.end()), sitesBefore);
  EXPECT_EQ(info.wrapCount, wrapsBefore);
}

// The capacity is the larger of MaxSequenceLen and the database's longest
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
  EXPECT_EQ(info.siteCounts(0, 0)[25], 25);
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

// The tables are sized for the longest entry the database names and grow
// with a longer one within the capacity, site rows of a later set-up too:
// every position of every table is the entry's own, the ambiguity counts
// of an entry without X, B or Z after one with them included.
TEST_F(EntryDescriptionTest, TablesGrowToALongerEntryWithinTheCapacity) {
  EntryDescriptionSetup setup = entrySetup(&trypsin, 1);
  setup.maxSequenceLen = 100;
  setup.tables.siteTables = {{serineThreonine()}};
  info.init(setup);
  info.openDatabase(4);
  const auto expectDescribed = [this](const std::string& entry) {
    ASSERT_TRUE(info.describe(entry.c_str(), static_cast<std::int32_t>(entry.size())));
    std::uint32_t mass = 0;
    std::int32_t sites = 0;
    std::uint32_t x = 0;
    std::uint32_t bz = 0;
    for (std::size_t i = 0; i < entry.size(); ++i) {
      mass += residueMasses()[static_cast<unsigned char>(entry[i])];
      sites += entry[i] == 'S' || entry[i] == 'T' ? 1 : 0;
      x += entry[i] == 'X' ? 1 : 0;
      bz += entry[i] == 'B' || entry[i] == 'Z' ? 1 : 0;
      ASSERT_EQ(info.cumulative[i + 1], mass) << entry << " " << i;
      ASSERT_EQ(info.xCounts[i + 1], x) << entry << " " << i;
      ASSERT_EQ(info.bzCounts[i + 1], bz) << entry << " " << i;
      ASSERT_EQ(info.siteCounts(info.siteSlotCount() - 1, 0)[i + 1], sites) << entry << " " << i;
    }
    EXPECT_EQ(info.cumulative[0], 0u);
    EXPECT_EQ(info.siteCounts(0, 0)[0], 0);
    EXPECT_EQ(info.siteCounts(info.siteSlotCount() - 1, 0)[0], 0);
  };
  expectDescribed("SAK");
  std::string longer;
  for (int i = 0; i < 9; ++i) longer += "GSTAKBXP";
  expectDescribed(longer);
  expectDescribed("TTS");
  expectDescribed(longer.substr(0, 7) + "GGGGGGGGGGGG");  // B and X, then none
  expectDescribed(longer.substr(8));
  expectDescribed(std::string(60, 'G'));

  // A later set-up whose site table is a new row: it reads no stale counts.
  static std::uint8_t lysines[256] = {};
  lysines['K'] = 1;
  setup.tables.siteTables = {{lysines}, {serineThreonine()}};
  info.init(setup);
  const std::string longest = longer + longer.substr(0, 20);
  expectDescribed(longest);
  EXPECT_EQ(info.siteCounts(0, 0)[longest.size()], 11);
  EXPECT_EQ(info.refusedEntries, 0);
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

// The fragment walk tests a bond in full only where the filter lets it
// through: the filter must pass every site, and decide alone where it says
// it is exact.
TEST(CleavageSiteFilterTest, PassesEverySiteOfEachRuleSet) {
  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  CCleaveRules independent;
  test::makeAspNAndLysC(independent);
  // Two C-terminal rules tested as one enzyme: after K unless before P,
  // after F anywhere.
  CCleaveRules twoRules;
  twoRules.cTermCleave = {test::letters("K"), test::letters("F")};
  twoRules.cTermAllowed = {test::allExcept("P"), test::allExcept("")};
  twoRules.cTermCount = 2;
  const std::vector<CleaveRulePair> pairs = independentRulePairs(independent);
  const struct {
    const char* name;
    const CCleaveRules* rules;
    const CleaveRulePair* pair;
    bool exact;
  } cases[] = {
      {"trypsin", &trypsin, nullptr, true},
      {"independent rules as one enzyme", &independent, nullptr, false},
      {"independent N-terminal rule", &independent, &pairs[0], true},
      {"independent C-terminal rule", &independent, &pairs[1], true},
      {"two C-terminal rules", &twoRules, nullptr, false},
  };
  const std::string residues = "ACDEFGHIKLMNPQRSTVWXYZBU@*-";
  for (const auto& c : cases) {
    const CleavageSiteFilter filter(*c.rules, c.pair);
    EXPECT_EQ(filter.exact(), c.exact) << c.name;
    EXPECT_TRUE(filter.serves(c.pair)) << c.name;
    int sites = 0;
    for (char before : residues) {
      for (char after : residues) {
        const auto b = static_cast<unsigned char>(before);
        const auto a = static_cast<unsigned char>(after);
        const bool site = isCleavageSite(*c.rules, c.pair, b, a);
        sites += site ? 1 : 0;
        if (site) {
          EXPECT_TRUE(filter.mayCut(b, a)) << c.name << ' ' << before << after;
        }
        if (c.exact) {
          EXPECT_EQ(filter.mayCut(b, a), site) << c.name << ' ' << before << after;
        }
      }
    }
    EXPECT_GT(sites, 0) << c.name;
  }
}

TEST_F(EntryDescriptionTest, EachRuleSetOfAnIndependentEnzymeCutsOnItsOwn) {
  CCleaveRules independent;
  test::makeAspNAndLysC(independent);
  info.init(entrySetup(&independent, 0));
  text = "AKGDKPDA";
  ASSERT_TRUE(info.describe(text.c_str(), 8));
  const auto ends = [&] {
    std::vector<int> out;
    for (int i = 0; i < info.fragmentCount; ++i) {
      out.push_back(info.fragments[static_cast<std::size_t>(i)].end);
    }
    return out;
  };
  const std::vector<CleaveRulePair> pairs = independentRulePairs(independent);
  // Alternating the rule sets, as the dispatch does, keeps each its own.
  for (int round = 0; round < 2; ++round) {
    info.buildFragments(nullptr, false, false);
    EXPECT_EQ(ends(), (std::vector<int>{1, 2, 4, 5, 7}));
    info.buildFragments(&pairs[0], false, false);
    EXPECT_EQ(ends(), (std::vector<int>{2, 5, 7}));  // before each D
    info.buildFragments(&pairs[1], false, false);
    EXPECT_EQ(ends(), (std::vector<int>{1, 4, 7}));  // after each K
  }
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
