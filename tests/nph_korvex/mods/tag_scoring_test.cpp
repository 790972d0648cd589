#include "nph_korvex/mods/tag_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>


namespace korvex {
namespace {

constexpr double kUnits = 65536.0;
std::int32_t units(double da) { return static_cast<std::int32_t>(da * kUnits + 0.5); }

// -10 log10 C(n, k) for k <= n < 40, row n from n (n + 1) / 2.
struct Binomials {
  static constexpr int kSize = 40;
  Binomials() : table(kSize * (kSize + 1) / 2, 0.0) {
    for (int n = 0; n < kSize; ++n) {
      double* row = &table[n * (n + 1) / 2];
      for (int k = 0; k < n; ++k) {
        row[k + 1] = row[k] - 10.0 * (std::log10(n - k) - std::log10(k + 1));
      }
    }
  }
  double at(int n, int k) const { return table[n * (n + 1) / 2 + k]; }
  std::vector<double> table;
};

class TagScoring : public ::testing::Test {
 protected:
  void SetUp() override {
    masses.binomialScores = binomials.table.data();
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
      binomials.at(m, 1) - 10.0 * (std::log10(p) + (m - 1) * std::log10(1 - p));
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
      binomials.at(m, 1) - 10.0 * (std::log10(p) + (m - 1) * std::log10(1 - p));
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


// One tag read on a peptide of G, A and S (fragment masses only, no
// terminal groups or electron), with the scorer's own occurrence lists.
class TagOnPeptide : public TagScoring {
 protected:
  void SetUp() override {
    TagScoring::SetUp();
    residues.assign(256, 0);
    residues['G'] = units(57.02146);
    residues['A'] = units(71.03711);
    residues['S'] = units(87.03203);
    masses.fragmentResidueMasses = residues.data();
    forward.prepare(1);
    reverse.prepare(1);
    query.forward = &forward;
    query.reverse = &reverse;
  }
  // The tag's windows at low and high (Da), 0.1 Da wide each side.
  void readTag(const char* pattern, double low, double high) {
    useTags(1);
    CSeqTag& tag = tags[0];
    tag.parse(pattern, static_cast<std::int32_t>(std::string(pattern).size()));
    tag.valid = 1;
    tag.lowWindow = {static_cast<std::uint32_t>(units(low - 0.1)),
                     static_cast<std::uint32_t>(units(low + 0.1))};
    tag.highWindow = {static_cast<std::uint32_t>(units(high - 0.1)),
                      static_cast<std::uint32_t>(units(high + 0.1))};
    patterns = {tag.forwardRegex};
    query.patterns = patterns;
    query.tags = tags;
  }
  double score(const std::string& peptide) {
    text = peptide;
    reversed.assign(peptide.rbegin(), peptide.rend());
    TagArrangement arrangement;
    arrangement.peptide = text.c_str();
    arrangement.reversed = reversed.c_str();
    arrangement.length = static_cast<std::int32_t>(text.size());
    return scorer.scoreTagArrangement(query, arrangement, masses);
  }
  void useNSingly(const std::vector<std::int32_t>& codes) {
    nCodes = codes;
    nOffsets.assign(codes.size(), 0);
    series.families[TagInstrumentSeries::kNSingle] = {nCodes.data(), nOffsets.data(),
                                                      static_cast<std::int32_t>(nCodes.size()), 0, 0};
  }

  std::vector<std::int32_t> residues;
  std::vector<std::int32_t> nCodes;
  std::vector<std::int32_t> nOffsets;
  std::vector<platform::ExtendedRegex> patterns;
  CTagMatches forward;
  CTagMatches reverse;
  std::string text;
  std::string reversed;
};

// A tag covering the whole peptide with wholeFits is a hit whatever its
// windows, explained by the first N-terminal series; a plain tag is read in
// one pass, an etag() in two, each pass keeping its own hit.
TEST_F(TagOnPeptide, AWholePeptideTagHitsWithoutTheLadderInOneOrTwoPasses) {
  useNSingly({tag_series::kB});
  for (const bool etag : {false, true}) {
    SCOPED_TRACE(etag);
    readTag("GASG", 900.0, 990.0);
    tags[0].wholeFits = 1;
    query.etag = etag;
    EXPECT_GT(score("GASG"), 0.0);
    EXPECT_EQ(scorer.hits(0).size(), etag ? 2u : 1u);
    EXPECT_EQ(scorer.hits(0)[0].seriesCode, tag_series::kB);
    tags[0].wholeFits = 0;
    EXPECT_EQ(score("GASG"), 0.0);
  }
}

// b-H2O explains a gap only where an S, T, D or E lies at or before the
// fragment's last residue; b always does.
TEST_F(TagOnPeptide, WaterLossSeriesNeedALosingResidueAtOrBeforeThePosition) {
  const struct {
    const char* peptide;
    double low;  // the ladder at the tag's first residue
    bool waterLoss;
  } kCases[] = {
      {"GGGGS", 2 * 57.02146, false},            // GG at 2..3, S after
      {"SGGGG", 87.03203 + 57.02146, true},      // GG at 2..3, S before
      {"GGSGG", 2 * 57.02146 + 87.03203, true},  // GG at 3..4, S the last residue before
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.peptide);
    for (const std::int32_t code : {tag_series::kB, tag_series::kBH2o}) {
      useNSingly({code});
      readTag("GG", c.low, c.low + 2 * 57.02146);
      tags[0].gapFits = 1;
      const bool hit = score(c.peptide) > 0.0;
      EXPECT_EQ(hit, code == tag_series::kB || c.waterLoss) << code;
    }
  }
}

// Thirteen tags with two hits each give 3^13 choices, more than the bound:
// the enumeration polls the job as it goes, reports the bound once and
// keeps the best choice found by then.
TEST_F(TagScoring, TheChoicesOfManyRepeatedTagsAreBounded) {
  tags.resize(13, tags[0]);
  useTags(13);
  series.singleSeriesCount = 2;  // n stays within the binomial table
  for (std::int32_t t = 0; t < 13; ++t) {
    scorer.addTagHit(t, 2 * t, 2 * t + 1, 3, 2);
    scorer.addTagHit(t, 2 * t + 30, 2 * t + 31, 3, 2);
  }
  struct Counts {
    int polls = 0;
    int bounded = 0;
  } counts;
  scorer.hooks = {&counts, [](void* self) { ++static_cast<Counts*>(self)->polls; },
                  [](void* self) { ++static_cast<Counts*>(self)->bounded; }};
  const std::string peptide(60, 'A');
  EXPECT_GT(scorer.combineTagScore(query, peptide.c_str(), masses), 0.0);
  EXPECT_GT(counts.polls, 0);
  EXPECT_EQ(counts.bounded, 1);
}

}  // namespace
}  // namespace korvex
