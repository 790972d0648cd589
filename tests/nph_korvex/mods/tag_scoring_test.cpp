#include "nph_korvex/mods/tag_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>


namespace korvex {
namespace {

constexpr double kUnits = 65536.0;
std::int32_t units(double da) { return static_cast<std::int32_t>(da * kUnits + 0.5); }

// -10 log10 C(n, k) for n, k below 40.
struct Binomials {
  static constexpr int kSize = 40;
  Binomials() : table(kSize * kSize, 0.0) {
    for (int n = 0; n < kSize; ++n) {
      for (int k = 0; k < n; ++k) {
        table[n * kSize + k + 1] =
            table[n * kSize + k] - 10.0 * (std::log10(n - k) - std::log10(k + 1));
      }
    }
  }
  std::vector<double> table;
};

class TagScoring : public ::testing::Test {
 protected:
  void SetUp() override {
    masses.binomialScores = binomials.table.data();
    masses.binomialStride = Binomials::kSize;
    masses.binomialRows = Binomials::kSize;
    series.singleSeriesCount = 4;
    tags.resize(3);
    for (CSeqTag& tag : tags) {
      tag.valid = 1;
      tag.massProbability = 0.01;
      tag.sequenceProbability = 0.05;
    }
    query.series = &series;
    query.charge = 1;
    scorer.clearHits(tags.size());
  }
  void useTags(std::size_t count) {
    tags.resize(count);
    query.tags = tags;
    scorer.clearHits(count);
  }

  Binomials binomials;
  TagScoringMasses masses;
  TagInstrumentSeries series;
  std::vector<CSeqTag> tags;
  TagScoringQuery query;
  CTagScorer scorer;
};

TEST_F(TagScoring, OneTagHitOnceScoresTheBinomialOfItsSeries) {
  useTags(1);
  scorer.addTagHit(0, 2, 5, 6, 2);
  const double p = 0.01 * 0.05;
  const int m = 4;
  const double expected =
      binomials.table[m * Binomials::kSize + 1] - 10.0 * (std::log10(p) + (m - 1) * std::log10(1 - p));
  EXPECT_NEAR(scorer.combineTagScore(query, "PEPTIDEK", masses), expected, 1e-9);
  EXPECT_EQ(scorer.summary.firstResidue[0], 2);
  EXPECT_EQ(scorer.summary.lastResidue[0], 4);
  EXPECT_EQ(scorer.summary.seriesCode[0], 6);
}

// An etag's first-pass hit puts the mass difference before it, a
// second-pass hit after it: the two are chosen together only when the
// places agree.
TEST_F(TagScoring, PassesOfAnErrorTolerantTagBoundTheSiteRange) {
  struct Case {
    std::int32_t secondStart, secondEnd;  // pass-2 hit, residues start..end-1
    bool together;
  };
  for (const Case c : {Case{2, 4, true}, Case{6, 9, false}}) {
    useTags(2);
    scorer.addTagHit(0, 5, 8, 3, 1);  // residues 5 to 7
    scorer.addTagHit(1, c.secondStart, c.secondEnd, 3, 2);
    EXPECT_GT(scorer.combineTagScore(query, "AAAAAAAAAAAA", masses), 0.0);
    EXPECT_EQ(scorer.summary.firstResidue[0] >= 0 && scorer.summary.firstResidue[1] >= 0,
              c.together);
    if (c.together) {
      EXPECT_EQ(scorer.summary.siteFrom, 4);
      EXPECT_EQ(scorer.summary.siteTo, 4);
    }
  }
}

TEST_F(TagScoring, RepeatedOccurrencesAddOneHitAndTheListIsBounded) {
  useTags(1);
  scorer.addTagHit(0, 2, 4, 3, 2);
  scorer.addTagHit(0, 2, 4, 3, 2);
  EXPECT_EQ(scorer.hits(0).size(), 1u);
  scorer.addTagHit(0, 2, 4, 3, 1);  // another pass kind
  EXPECT_EQ(scorer.hits(0).size(), 2u);
  for (int start = 3; start < 400; ++start) scorer.addTagHit(0, start, start + 2, 3, 2);
  EXPECT_EQ(scorer.hits(0).size(), static_cast<std::size_t>(kMaxTagHits));
  EXPECT_EQ(scorer.hits(0).back().start, 3 + kMaxTagHits - 3);
}

TEST(MergeTagRuns, OverlappingRunsTakeTheSmallerProduct) {
  const std::vector<TagElementRun> first{{0, 0, 0.1}, {1, 1, 0.2}, {2, 2, 0.3}};
  const std::vector<TagElementRun> second{{2, 3, 0.5}, {4, 4, 0.4}};
  std::vector<TagElementRun> out;
  mergeTagRuns(first, second, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].from, 2);
  EXPECT_EQ(out[2].to, 3);
  EXPECT_DOUBLE_EQ(out[2].probability, 0.3);
  EXPECT_DOUBLE_EQ(out[3].probability, 0.4);
}

// Touching hit ranges make one group, scored as one hit.
TEST_F(TagScoring, TouchingTagsFormOneGroup) {
  useTags(2);
  tags[0].forwardPattern = "AC";
  tags[0].forwardElementProbability = {0.1, 0.1};
  tags[1].forwardPattern = "DE";
  tags[1].forwardElementProbability = {0.1, 0.1};
  query.tags = tags;
  scorer.addTagHit(0, 0, 2, 3, 2);
  scorer.addTagHit(1, 2, 4, 3, 2);
  const double p = 0.01 * 0.1 * 0.1 * 0.1 * 0.1;
  const int m = 4;
  const double expected =
      binomials.table[m * Binomials::kSize + 1] - 10.0 * (std::log10(p) + (m - 1) * std::log10(1 - p));
  EXPECT_NEAR(scorer.combineTagScore(query, "ACDEK", masses), expected, 1e-9);
}

// A plain tag read from the y ions of PEPTIDE: the ladder check explains it
// by y, the whole arrangement scores it.
TEST_F(TagScoring, ALadderCheckExplainsAGapTag) {
  std::vector<std::int32_t> residues(256, 0);
  residues['P'] = units(97.05276);
  residues['E'] = units(129.04259);
  residues['T'] = units(101.04768);
  residues['I'] = units(113.08406);
  residues['D'] = units(115.02694);
  masses.fragmentResidueMasses = residues.data();
  masses.hydrogen = units(1.007825);
  masses.electron = units(0.000549);
  const std::int32_t codes[] = {6};
  const std::int32_t offsets[] = {2 * masses.hydrogen};
  series.families[TagInstrumentSeries::kCSingle] = {codes, offsets, 1, offsets[0], offsets[0]};
  // y2 (DE) 263.088 and y4 (TIDE) 477.219: "IT" read from the low end.
  useTags(1);
  CSeqTag& tag = tags[0];
  tag.lowWindow = {static_cast<std::uint32_t>(units(262.9)), static_cast<std::uint32_t>(units(263.3))};
  tag.highWindow = {static_cast<std::uint32_t>(units(477.0)), static_cast<std::uint32_t>(units(477.4))};
  tag.parse("IT", 2);
  tag.valid = 1;
  tag.gapFits = 1;
  query.tags = tags;
  const std::vector<platform::ExtendedRegex> patterns{tag.forwardRegex};
  CTagMatches forward;
  CTagMatches reverse;
  forward.prepare(1);
  reverse.prepare(1);
  query.patterns = patterns;
  query.forward = &forward;
  query.reverse = &reverse;
  TagArrangement arrangement;
  arrangement.peptide = "PEPTIDE";
  arrangement.reversed = "EDITPEP";
  arrangement.length = 7;
  arrangement.cTermFragment = units(17.00274);
  EXPECT_GT(scorer.scoreTagArrangement(query, arrangement, masses), 0.0);
  EXPECT_EQ(scorer.summary.firstResidue[0], 3);
  EXPECT_EQ(scorer.summary.lastResidue[0], 4);
  EXPECT_EQ(scorer.summary.seriesCode[0], 6);

  // A mass alternative that loses 98 Da more from the C-terminal side
  // moves the ladder: the same windows no longer fit, windows 98 Da
  // lighter do.
  std::vector<std::int32_t> cLoss(8, units(98.0));
  std::vector<std::int32_t> nLoss(8, 0);
  arrangement.nLoss = nLoss.data();
  arrangement.cLoss = cLoss.data();
  EXPECT_EQ(scorer.scoreTagArrangement(query, arrangement, masses), 0.0);
  tag.lowWindow = {static_cast<std::uint32_t>(units(164.9)), static_cast<std::uint32_t>(units(165.3))};
  tag.highWindow = {static_cast<std::uint32_t>(units(379.0)), static_cast<std::uint32_t>(units(379.4))};
  query.tags = tags;
  EXPECT_GT(scorer.scoreTagArrangement(query, arrangement, masses), 0.0);
  EXPECT_EQ(scorer.summary.firstResidue[0], 3);
}

}  // namespace
}  // namespace korvex
