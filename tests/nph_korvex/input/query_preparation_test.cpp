/*
 * Checks how a query is made ready for searching: its precursor window, its peak list, its length
 * limits and the prior probabilities of its sequence, composition and tag terms. The fixture
 * points the shared context at a fake modification source, and cases change the search settings,
 * options or fake before they call the code. Results are read back from the query, from flags
 * raised on the shared search data, and from the numbered messages held by the recorder. Later
 * cases cover the compiled seq() and comp() patterns and the regex offsets beneath them. Masses
 * are integers with 65536 steps to the dalton.
 */
#include "nph_korvex/input/query_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "query_fixture.h"

namespace korvex {
namespace {

// The modification groups as preparation reads them: fixed residue bounds,
// an isotope step and optional exclusion masses.
class FakeModGroups : public QueryModGroupSource {
 public:
  int groupCount() const override { return groups; }
  std::int32_t isotopeStep(int) const override { return step; }
  ResidueMassBounds residueBounds(int) const override { return bounds; }
  bool excludesPeaks() const override { return !exclusions.empty(); }
  // Group -1 alone carries the exclusion list; other groups get null, so preparation has to ask
  // for -1 to see the masses.
  const std::vector<double>* exclusionMasses(int group, int) const override {
    return group == -1 ? &exclusions : nullptr;
  }
  int componentRowCount(int) const override { return 1; }
  ResidueMassBounds componentRowBounds(int, int) const override { return bounds; }
  std::int32_t massStepAllowance() const override { return allowance; }

  int groups = 1;
  std::int32_t step = massToInt(1.003355);
  // Lightest and heaviest residue, then two 18 Da terms. The length limits worked out in
  // LengthLimits depend on these numbers.
  ResidueMassBounds bounds{massToInt(57.0), massToInt(186.0), massToInt(18.0), massToInt(18.0)};
  std::vector<double> exclusions;
  std::int32_t allowance = 0;
};

// The context keeps a pointer to the groups member, so a change to the fake inside a case is seen
// by the next call. The default window is 1 Da either side.
class QueryPreparationTest : public test::QueryFixture {
 protected:
  QueryPreparationTest() : work(SearchData::kPeakCount) {
    context.modGroups = &groups;
    search.peptideTolerance = 1.0;
    search.peptideToleranceUnit = kUnitDa;
  }

  // Builds a singly charged query whose peaks keep the order given, so callers can pass unsorted
  // lists. The peak flag and peakCount are set by hand and must agree with the vector.
  QUERY withPeaks(double mr, const std::vector<std::pair<double, double>>& peaks) {
    QUERY query = makeQuery(mr, mr + 1.007276, 1);
    query.flags |= kQueryHasPeaks;
    for (const auto& [mz, intensity] : peaks) {
      PeakRecord peak;
      peak.mz = mz;
      peak.intensity = intensity;
      query.peaks.push_back(peak);
    }
    query.peakCount = static_cast<std::int32_t>(query.peaks.size());
    return query;
  }

  // A comp() query with the compiled command.
  QUERY compQuery(const std::string& command) {
    QUERY query = makeQuery(1000.0, 0.0, 1);
    query.flags |= kQueryHasComp;
    std::string error;
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a QUERY.
    EXPECT_TRUE(parseCompCommand(command, query.composition, error)) << error;
    return query;
  }

  FakeModGroups groups;
  std::vector<PeakWorkRecord> work;
};

TEST_F(QueryPreparationTest, PrecursorWindowFromTheSearchTolerance) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  prepareQuery(query, work);
  EXPECT_EQ(query.mass, 1000 * 65536);
  EXPECT_EQ(query.lowerMass, 999 * 65536);
  EXPECT_EQ(query.upperMass, 1001 * 65536);
  // The width beside it is about 0.0186 Da, far below this 2 Da window, yet the ratio is 1.0 and
  // not their quotient.
  EXPECT_DOUBLE_EQ(query.toleranceRatio, 1.0);
  EXPECT_DOUBLE_EQ(query.toleranceWidth, std::sqrt(4.25) / 111);
  // 1000 / 111 is 9.009, cut down to 9.
  EXPECT_EQ(query.residueEstimate, 9);
  EXPECT_TRUE(search.massOnlyQueriesPresent);
}

// A tolerance on the query itself overrides the search-wide 1 Da: 10 ppm of 1000 is 0.01 Da on
// each side.
TEST_F(QueryPreparationTest, PrecursorWindowFromPeptol) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.hasPeptideTolerance = 1;
  query.peptideTolerance = 10.0;
  query.peptideToleranceUnit = kUnitPpm;
  prepareQuery(query, work);
  EXPECT_EQ(query.lowerMass, massToInt(999.99));
  EXPECT_EQ(query.upperMass, massToInt(1000.01));
  // The window is 0.02 Da wide and the reference width about 0.01857, so the ratio is near 1.077;
  // it may exceed 1.
  EXPECT_NEAR(query.toleranceRatio, 0.02 / (std::sqrt(4.25) / 111), 1e-9);
}

// A kind flag alone is enough: preparation derives the general pattern flag from it and asks for
// ion scoring on the search.
TEST_F(QueryPreparationTest, PatternKindsMarkPatternQueries) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.flags |= kQuerySeqKindC;
  prepareQuery(query, work);
  EXPECT_NE(query.flags & kQueryHasPatterns, 0);
  EXPECT_TRUE(search.ionScoringNeeded);
}

// Peaks come out in the order a stable sort by m/z gives, whether they
// came in order or not, with equal m/z in their own order and a NaN where
// the sort leaves it.
TEST_F(QueryPreparationTest, PeaksEndInTheOrderAStableSortGives) {
  const double nan = std::nan("");
  const std::vector<std::vector<std::pair<double, double>>> lists = {
      {{300.0, 1.0}, {400.0, 2.0}, {400.0, 3.0}, {500.0, 4.0}},
      {{500.0, 1.0}, {300.0, 2.0}, {400.0, 3.0}, {300.0, 4.0}},
      {{400.0, 1.0}, {nan, 2.0}, {300.0, 3.0}, {500.0, 4.0}},
      {{300.0, 1.0}, {nan, 2.0}, {500.0, 3.0}, {200.0, 4.0}},
      {{300.0, 1.0}},
      {}};
  for (const auto& list : lists) {
    QUERY query = withPeaks(1000.0, list);
    std::vector<PeakRecord> expected = query.peaks;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const PeakRecord& a, const PeakRecord& b) { return a.mz < b.mz; });
    prepareQuery(query, work);
    ASSERT_EQ(query.peaks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Intensities are unique within each list, so they identify a peak even among equal m/z
      // values. Comparing m/z would fail for NaN, which never equals itself.
      EXPECT_EQ(query.peaks[i].intensity, expected[i].intensity) << "peak " << i;
    }
  }
}

// The doubly charged peak at 500 becomes 2 * 500 - 1.0073 = 998.9927 with charge 1. The triply
// charged one is above the limit of 2 and stays as it is. Both peaks then have to be in m/z order
// again, which swaps them.
TEST_F(QueryPreparationTest, DechargingUpToTheOptionsCharge) {
  options.dechargeFragmentPeaks = 2;
  QUERY query = withPeaks(1797.97, {{500.0, 10.0}, {400.0, 5.0}});
  query.precursorMz = 600.0;
  query.charge = 3;
  query.peaks[0].charge = 2;
  query.peaks[1].charge = 3;
  prepareQuery(query, work);
  ASSERT_EQ(query.peaks.size(), 2u);
  EXPECT_DOUBLE_EQ(query.peaks[0].mz, 400.0);
  EXPECT_EQ(query.peaks[0].charge, 3);
  EXPECT_NEAR(query.peaks[1].mz, 998.9927, 1e-3);
  EXPECT_EQ(query.peaks[1].charge, 1);
}

TEST_F(QueryPreparationTest, MergingNeedsMoreThanCentroidWidthCountPeaks) {
  // The two counts sit on either side of the threshold: 1000 peaks pass through unmerged, while
  // 1001 trigger merging.
  for (const int count : {1000, 1001}) {
    std::vector<std::pair<double, double>> peaks;
    // Pairs 0.1 Da apart, pairs 10 Da apart: merging halves the count.
    for (int i = 0; i < count; ++i)
      peaks.emplace_back(100.0 + 10.0 * (i / 2) + 0.1 * (i % 2), 1.0 + i % 2);
    // The highest m/z is near 5100, so an Mr of 20000 keeps the whole list below the precursor
    // mass.
    QUERY query = withPeaks(20000.0, peaks);
    prepareQuery(query, work);
    if (count == 1000) {
      EXPECT_EQ(query.peakCount, 1000);
    } else {
      // 500 pairs collapse to one peak each, and the last peak has no partner: 501.
      EXPECT_EQ(query.peakCount, 501);
      // The centre took the intensity sum and the weighted m/z.
      EXPECT_DOUBLE_EQ(query.peaks[0].intensity, 3.0);
      EXPECT_NEAR(query.peaks[0].mz, (100.0 * 1 + 100.1 * 2) / 3, 1e-9);
    }
  }
}

// Eleven peaks one dalton apart compete for ten levels. Intensities fall from 100 to 90, so level
// and selection order both equal the index, and the eleventh gets level 10, which marks a peak as
// not selected.
TEST_F(QueryPreparationTest, TenLevelsPerWindowByIntensity) {
  std::vector<std::pair<double, double>> peaks;
  for (int i = 0; i < 11; ++i) peaks.emplace_back(200.0 + i, 100.0 - i);
  peaks.emplace_back(1000.5, 500.0);  // at or above Mr: never selected
  QUERY query = withPeaks(1000.0, peaks);
  prepareQuery(query, work);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(query.peaks[static_cast<std::size_t>(i)].level, i);
    EXPECT_EQ(query.peaks[static_cast<std::size_t>(i)].selectionOrder, i);
  }
  EXPECT_EQ(query.peaks[10].level, 10);
  EXPECT_EQ(query.peaks[11].level, 10);
  EXPECT_EQ(query.selectedPeakCount, 10);
  // Ten selected peaks plus a closing entry with lower bound 0 and level 10; selectedPeakCount
  // leaves that entry out.
  ASSERT_EQ(query.selectedPeaks.size(), 11u);
  EXPECT_EQ(query.selectedPeaks.back().lowerBound, 0);
  EXPECT_EQ(query.selectedPeaks.back().level, 10);
  // Counts and intensities are running totals up to a level: level 9 covers ten peaks, level 0
  // one, and the intensity at level 1 is 100 + 99 = 199.
  EXPECT_EQ(query.levelCounts[9].all, 10);
  EXPECT_EQ(query.levelCounts[0].all, 1);
  EXPECT_DOUBLE_EQ(query.levelIntensity[1], 199.0);
}

TEST_F(QueryPreparationTest, SelectedWindowsAndTheTwoDaltonBinIndex) {
  search.fragmentTolerance = 0.5;
  QUERY query = withPeaks(1000.0, {{300.2, 5.0}, {300.9, 4.0}, {500.0, 3.0}});
  prepareQuery(query, work);
  // A shift by 17 divides by 131072, which is 2 Da in integer mass. The last window ends at 500.5,
  // giving bin 250, and the index needs one more entry than that so bin 250 itself can be read.
  EXPECT_EQ(query.binCount, massToInt(500.5) >> 17);
  ASSERT_EQ(query.binIndex.size(), static_cast<std::size_t>(query.binCount) + 1);
  const SelectedPeak& first = query.selectedPeaks[0];
  EXPECT_EQ(first.lowerBound, massToInt(299.7));
  EXPECT_EQ(first.upperBound, massToInt(300.7));
  // 299.7..300.7 and 300.4..301.4 share bin 150; the first window holds it.
  EXPECT_EQ(query.binIndex[149], 0);
  // Each bin holds the position of the first selected window touching it, and -1 if none does. Bin
  // 149 covers 298 to 300 Da and is reached by the lower edge 299.7.
  EXPECT_EQ(query.binIndex[150], 0);
  EXPECT_EQ(query.binIndex[250], 2);
  EXPECT_EQ(query.binIndex[151], -1);
}

// 500.3 lies within the 0.5 Da tolerance of the peak at 500, so that peak is left at level 10
// although it is the strongest. 147.11 is near no peak and changes nothing.
TEST_F(QueryPreparationTest, ExclusionMassesMakePeaksIneligible) {
  search.fragmentTolerance = 0.5;
  groups.exclusions = {147.11, 500.3};
  QUERY query = withPeaks(1000.0, {{300.0, 5.0}, {500.0, 9.0}, {600.0, 1.0}});
  prepareQuery(query, work);
  EXPECT_EQ(query.peaks[1].level, 10);
  EXPECT_EQ(query.selectedPeakCount, 2);
}

// Each tag mass gets a window of its own, lower edge first: 300 - 0.5 and 500 + 0.5.
TEST_F(QueryPreparationTest, TagWindowsAndToleranceTerm) {
  search.fragmentTolerance = 0.5;
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.flags |= kQueryHasTags;
  CSeqTag tag;
  tag.lowMass = 300.0;
  tag.highMass = 500.0;
  query.tags.push_back(tag);
  prepareQuery(query, work);
  EXPECT_EQ(query.tags[0].lowWindow[0], static_cast<std::uint32_t>(massToInt(299.5)));
  EXPECT_EQ(query.tags[0].highWindow[1], static_cast<std::uint32_t>(massToInt(500.5)));
  EXPECT_NEAR(query.tags[0].massProbability, 0.25 * std::sqrt(std::pow(1.0 / 111, 2) + 0.0025),
              1e-12);
  EXPECT_TRUE(search.ionScoringNeeded);
}

// The fewest residues come from dividing the lower mass by the heaviest residue, the most from
// dividing the upper mass by the lightest, after taking off 18 Da. One residue of slack is added
// at each end.
TEST_F(QueryPreparationTest, LengthLimits) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.lowerMass = massToInt(999.0);
  query.upperMass = massToInt(1001.0);
  setLengthLimits(query);
  // (999 - 18) / 186 = 5, less one; (1001 - 18) / 57 + 1.
  EXPECT_EQ(query.minLength, 4);
  EXPECT_EQ(query.maxLength, 18);

  // A light query has no lower limit; never below 1.
  QUERY light = makeQuery(10.0, 0.0, 1);
  // 9 - 18 is negative, so the division gives no usable lower limit and the result is held at 1.
  light.lowerMass = massToInt(9.0);
  light.upperMass = massToInt(11.0);
  search.isotopeErrors = 2;
  setLengthLimits(light);
  EXPECT_EQ(light.minLength, 1);
  EXPECT_EQ(light.maxLength, 1);

  // A negative isotope count must not wrap into a huge allowance.
  search.isotopeErrors = -3;
  setLengthLimits(query);
  EXPECT_EQ(query.minLength, 4);
}

TEST_F(QueryPreparationTest, TagQueriesWidenTheLengthWindow) {
  QUERY tagged = makeQuery(1000.0, 0.0, 1);
  tagged.lowerMass = massToInt(999.0);
  tagged.upperMass = massToInt(1001.0);
  tagged.flags |= kQueryHasTags;
  CSeqTag tag;
  tag.minResidues = 6;
  tagged.tags = {tag, tag};
  tagged.tags[1].minResidues = 5;
  setLengthLimits(tagged);
  // The mass alone allows 4, but the shorter of the two tags needs 5. The smallest tag minimum is
  // used because matching the shorter tag must stay possible.
  EXPECT_EQ(tagged.minLength, 5);
  EXPECT_EQ(tagged.maxLength, 18);

  // Assigning the flags drops the plain tag flag. With etags the mass no longer bounds the length
  // from above, so the limit rises from 18 to 254, while the tag minimum still holds.
  tagged.flags = kQueryHasMass | kQueryHasEtags;
  setLengthLimits(tagged);
  EXPECT_EQ(tagged.minLength, 5);
  EXPECT_EQ(tagged.maxLength, 254);
}

// Expects an uppercase letter, since 'A' is entry 0 of the table.
double f(char c) { return defaultResidueFrequencies()[static_cast<std::size_t>(c - 'A')]; }

// A two-residue pattern has 5 - 2 + 1 = 4 places in a peptide of length 5, so the chance of at
// least one hit is 1 - (1 - g)^4. Searching both directions doubles the exponent to 8. AXA reads
// the same backwards, so its 3 places count once, and X adds no factor.
TEST_F(QueryPreparationTest, SeqPriorsByPrefixAndSymmetry) {
  struct Case {
    std::string text;
    // The factor at length 5.
    double expected;
  };
  const double g = f('A') * f('C');
  const Case cases[] = {
      {"AC", 1 - std::pow(1 - g, 4)},                   // no prefix: somewhere in the b series
      {"Y-AC", 1 - std::pow(1 - g, 4)},                 // y series alike
      {"N-AC", g},                                      // anchored, not symmetric
      {"*-AC", 1 - std::pow(1 - g, 8)},                 // anywhere, both directions
      {"*-AXA", 1 - std::pow(1 - f('A') * f('A'), 3)},  // symmetric: once
      {"N-[AC]", f('A') + f('C')},                      // one position, symmetric
  };
  for (const Case& c : cases) {
    QUERY query = makeQuery(1000.0, 0.0, 1);
    query.flags |= kQueryHasPatterns;
    query.seqTexts = {c.text};
    query.seqCount = 1;
    computeLengthPriors(query, 10);
    // One entry for each length from 0 to the maximum; the first and last keep the neutral value
    // 1.
    ASSERT_EQ(query.lengthPriors.size(), 11u);
    EXPECT_NEAR(query.lengthPriors[5], c.expected, 1e-12) << c.text;
    EXPECT_DOUBLE_EQ(query.lengthPriors[0], 1.0);
    EXPECT_DOUBLE_EQ(query.lengthPriors[10], 1.0) << c.text;
  }
}

// A query of 15000 Da is over the limit of 14208 quoted in the message, so it reports 361. Below
// it, the prior is binomial: two C in eight residues can be placed in 28 ways, the other six being
// anything else.
TEST_F(QueryPreparationTest, CompositionPriorAndItsMassLimit) {
  QUERY heavy = makeQuery(15000.0, 0.0, 1);
  heavy.flags |= kQueryHasComp;
  computeLengthPriors(heavy, 20);
  ASSERT_EQ(recorder.numbers(), std::vector<int>{361});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"14208"});

  QUERY query = compQuery("COMP(2[C])");
  computeLengthPriors(query, 10);
  const double c = f('C');
  // Exactly two C in eight residues.
  EXPECT_NEAR(query.lengthPriors[8], std::pow(1 - c, 6) * 28 * c * c, 1e-12);
  EXPECT_DOUBLE_EQ(query.lengthPriors[1], 1.0);  // impossible lengths stay 1
  EXPECT_NEAR(compositionProbability(query, {"C"}, {2}, 8), std::pow(1 - c, 6) * 28 * c * c, 1e-12);
}

TEST_F(QueryPreparationTest, StarredCompositionSumsItsCounts) {
  QUERY query = compQuery("COMP(*[L])");
  computeLengthPriors(query, 4);
  const double l = f('L');
  double expected = 0.0;
  // A star means one or more, so counting starts at 1. The sum stops at the first term under 0.01,
  // and the check has to stop there too or the totals would differ.
  for (int k = 1; k <= 3; ++k) {
    const double term = compositionProbability(query, {"L"}, {k}, 3);
    if (term < 0.01) break;
    expected += term;
  }
  EXPECT_NEAR(query.lengthPriors[3], expected, 1e-12);
  // Shows that the single-L term was counted, so the comparison above cannot pass with both sides
  // zero.
  EXPECT_GT(expected, 3 * l * (1 - l) * (1 - l) - 1e-12);
}

// The pattern splits into three elements: an alternation, a residue class and a single residue.
// Both orders of AG have the same product, hence the factor 2; a class adds its frequencies. The
// reverse list holds the same values backwards, and the whole sequence is their product.
TEST_F(QueryPreparationTest, TagProbabilities) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  query.flags |= kQueryHasTags;
  CSeqTag tag;
  tag.forwardPattern = "(AG|GA)[KR]W";
  query.tags.push_back(tag);
  computeTagProbabilities(query);
  const CSeqTag& done = query.tags[0];
  ASSERT_EQ(done.forwardElementProbability.size(), 3u);
  EXPECT_NEAR(done.forwardElementProbability[0], 2 * f('A') * f('G'), 1e-15);
  EXPECT_NEAR(done.forwardElementProbability[1], f('K') + f('R'), 1e-15);
  EXPECT_EQ(done.reverseElementProbability[0], done.forwardElementProbability[2]);
  EXPECT_NEAR(done.sequenceProbability, 2 * f('A') * f('G') * (f('K') + f('R')) * f('W'), 1e-15);
}

// Every pattern has to match: PEPTIDER passes ^PE but fails K$. A pattern that was never compiled
// counts as no match and reports message 6.
TEST_F(QueryPreparationTest, PatternMatching) {
  CSequencePattern patterns[2];
  std::string error;
  ASSERT_TRUE(patterns[0].compile("^PE", error));
  ASSERT_TRUE(patterns[1].compile("K$", error));
  EXPECT_TRUE(matchSeqPatterns("PEPTIDEK", patterns, 2));
  EXPECT_FALSE(matchSeqPatterns("PEPTIDER", patterns, 2));
  EXPECT_TRUE(recorder.messages.empty());

  CSequencePattern never[1];
  EXPECT_FALSE(matchSeqPatterns("PEPTIDEK", never, 1));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{6});
}

// A pair holds the pattern at index i and its reversal at i + kMaxSeqPatterns. PEPDEKAR contains
// DEK and PEPKEDAR contains KED; PEPDKEAR contains neither.
TEST_F(QueryPreparationTest, PatternPairsNeedOneDirection) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  std::string error;
  query.seqPatterns = std::make_shared<SeqPatterns>();
  ASSERT_TRUE(parseSeqCommand("SEQ(*-DEK)", *query.seqPatterns, error)) << error;
  EXPECT_TRUE(matchSeqPatternPairs(query, "PEPDEKAR"));
  EXPECT_TRUE(matchSeqPatternPairs(query, "PEPKEDAR"));
  EXPECT_FALSE(matchSeqPatternPairs(query, "PEPDKEAR"));
  EXPECT_TRUE(recorder.messages.empty());
  // A pair whose matchers cannot run matches nothing and says so.
  query.seqPatterns->anywhere[0].regex.release();
  query.seqPatterns->anywhere[kMaxSeqPatterns].regex.release();
  EXPECT_FALSE(matchSeqPatternPairs(query, "PEPDEKAR"));
  // Two messages, because the reverse matcher is still tried after the forward one fails to run.
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{6, 6}));
}

// Terms are uppercased and X becomes a dot. An n- term is stored twice, anchored and unanchored. A
// y- term is reversed, so K[DE] becomes [ED]K and can share the ion series list with the bare ACD,
// while seqTexts keeps the direction as entered.
TEST_F(QueryPreparationTest, SeqTermsAreCompiledIntoTheQuery) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  double mz = 0.0;
  for (std::string term : {"seq(n-acx)", "seq(y-k[de])", "seq(*-[^p]k)", "seq(acd)"}) {
    ASSERT_TRUE(query.parseTerm(kTermSeq, term, 3, mz, 1)) << term;
  }
  ASSERT_NE(query.seqPatterns, nullptr);
  const SeqPatterns& patterns = *query.seqPatterns;
  EXPECT_EQ(patterns.nTerm.text(), "^AC.");
  ASSERT_EQ(patterns.wholeSequence.size(), 1u);
  EXPECT_EQ(patterns.wholeSequence[0].text(), "AC.");
  ASSERT_EQ(patterns.ionSeries.size(), 2u);
  EXPECT_EQ(patterns.ionSeries[0].text(), "[ED]K");
  EXPECT_EQ(patterns.ionSeries[1].text(), "ACD");
  // The reverse keeps an excluding bracket expression excluding.
  EXPECT_EQ(patterns.anywhere[0].text(), "[^P]K");
  EXPECT_EQ(patterns.anywhere[kMaxSeqPatterns].text(), "K[^P]");
  EXPECT_EQ(query.seqCount, 4);
  EXPECT_EQ(query.seqTexts[1], "Y-K[DE]");
  EXPECT_EQ(query.patternPairCount, 1);
  EXPECT_EQ(query.flags & (kQuerySeqKindA | kQuerySeqKindB | kQuerySeqKindC | kQuerySeqKindD),
            kQuerySeqKindA | kQuerySeqKindC | kQuerySeqKindD);
  // Copies share the compiled patterns.
  const QUERY copy = query;
  EXPECT_EQ(copy.seqPatterns, query.seqPatterns);
  // K followed by A satisfies the reversed K[^P]. In PEPKPR the K has P on both sides, so neither
  // direction matches.
  EXPECT_TRUE(matchSeqPatternPairs(copy, "PEPKAR"));
  EXPECT_FALSE(matchSeqPatternPairs(copy, "PEPKPR"));

  std::string bad = "seq(q-ac)";
  EXPECT_FALSE(query.parseTerm(kTermSeq, bad, 7, mz, 1));
  ASSERT_EQ(recorder.numbers(), std::vector<int>{586});
  EXPECT_EQ(recorder.messages[0].args[0], "Invalid letter before '-' in seq()");
}

TEST_F(QueryPreparationTest, CompTermsFillTheCompositionTable) {
  QUERY query = makeQuery(1000.0, 0.0, 1);
  double mz = 0.0;
  std::string term = "comp(2[c]*[bw])";
  ASSERT_TRUE(query.parseTerm(kTermComp, term, 3, mz, 1));
  ASSERT_NE(query.composition, nullptr);
  ASSERT_EQ(query.composition->rows.size(), 2u);
  EXPECT_EQ(query.composition->rows[0].residues, "C");
  EXPECT_EQ(query.composition->rows[0].count, 2);
  // B stands for D or N and is expanded on entry, so the row lists both next to W.
  EXPECT_EQ(query.composition->rows[1].residues, "DNW");
  EXPECT_EQ(query.composition->rows[1].count, kCompAnyCount);
  EXPECT_NE(query.flags & kQueryHasComp, 0);

  struct Case {
    std::string term;
    std::string error;
  };
  const Case cases[] = {
      {"comp(1[n])", "Residue 'N' is used more than once in comp()"},
      {"comp(1[x])", "Residue 'X' not currently allowed in comp()"},
      {"comp(2[a])x", "Expected a space after ')' in comp()"},
  };
  // The cases run on the query already filled above: 1[n] is refused because N was taken through
  // B. Clearing the recorder leaves one message to check per case.
  for (const Case& c : cases) {
    recorder.clear();
    std::string text = c.term;
    EXPECT_FALSE(query.parseTerm(kTermComp, text, 4, mz, 1)) << c.term;
    ASSERT_EQ(recorder.numbers(), std::vector<int>{98});
    EXPECT_EQ(recorder.messages[0].args[0], c.error);
  }
}

// The end offset is one past the match, and both offsets count from the start of the text even
// when the search begins later: from 4 the next hit is DQK at 6 to 9. Without a hit both are set
// to -1.
TEST(CRegexTest, FindMatchGivesOffsetsIntoTheText) {
  platform::ExtendedRegex matcher;
  std::string error;
  ASSERT_TRUE(matcher.compile("D[EQ]K", error));
  int start = 0;
  int end = 0;
  EXPECT_TRUE(CRegex::findMatch(matcher, "PEPDEKDQKR", 0, start, end));
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 6);
  EXPECT_TRUE(CRegex::findMatch(matcher, "PEPDEKDQKR", 4, start, end));
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 9);
  EXPECT_FALSE(CRegex::findMatch(matcher, "PEPDEKDQKR", 7, start, end));
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  // A copy matches as the original does.
  const platform::ExtendedRegex copy = matcher;
  EXPECT_TRUE(CRegex::findMatch(copy, "DQK", 0, start, end));
}

}  // namespace
}  // namespace korvex
