/*
 * Exercises the step that turns matched query masses into one protein score, from the mass sum up
 * to ranking entries in the hit list. A fixture holds queries, settings and result lists; a test
 * writes matches into the current work record, hands it to a scorer and reads back flags, scores
 * and histograms. Settings and query flags are put in place before the scorer is built or called,
 * and matches go in before scoring. Small hand-computed cases come first, and a ten-protein search
 * closes the set.
 */
#include "nph_korvex/scoring/protein_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/pmf_fixtures.h"
#include "support/test_data.h"

namespace korvex {
namespace {

using test::FakeWindowTerms;
using test::PmfQueries;

// Only the tolerance varies between callers. Cleavage is marked present with probability 0.09, so
// the expected scores of all tests rest on the same tables.
CPepProb makeModel(double toleranceDa = 0.1) {
  CPepProb model;
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.09;
  model.buildTables(cleavage, 1, toleranceDa, 3, 41, 100000);
  return model;
}

// Result lists that keep protein hits for `queries` queries.
struct ScoringFixture {
  // The result lists are created in the body because they are constructed from the context, whose
  // query count, hit limit and iterations must be set first.
  explicit ScoringFixture(int queries, int iterations = 1) : pmf(queries) {
    context.queries = queries;
    context.pmf = true;
    context.hits = 5;
    context.iterations = iterations;
    results = std::make_unique<CSeqIterateResults>(context, false);
    results->init(true, false, false, true, false);
    for (PmfQuery& q : pmf.queries) {
      q.flags = kQueryHasMass;
      q.lengthEstimate = 10;
    }
    scale.assign(100, 0.0);
    // Entry n holds 10 * log10(n), so 10 gives 10.0. The loop starts at 1 and leaves entry 0 at
    // 0.0, since the logarithm of zero is minus infinity.
    for (int n = 1; n < 100; ++n) scale[static_cast<std::size_t>(n)] = 10.0 * std::log10(n);
    settings.peptideScoreScale = 1.0;
    settings.scaleTable = scale;
  }
  // Asks the result lists anew on each call. Tests that inspect a record after scoring take its
  // address beforehand, so they don't depend on which record is handed out afterwards.
  CProteinWorkRecord& record() { return *results->getWorkRecord(); }
  // Also raises the record-wide hasMatches flag, so a test never has a matched query in a record
  // that claims to have none. A second call for the same query overwrites the first.
  void match(int q, int start, int end, double score = 0.0) {
    QueryMatch& m = record().queries[static_cast<std::size_t>(q)];
    m.matched = 1;
    m.start = start;
    m.end = end;
    m.matchScore = score;
    record().hasMatches = true;
  }
  struct Match {
    int query, start, end;
    double score;
  };
  void matchAll(std::initializer_list<Match> matches) {
    for (const Match& m : matches) match(m.query, m.start, m.end, m.score);
  }
  // One flag per query in query order; 1 marks a match that lies outside the chosen segment and is
  // counted as unmatched.
  static std::vector<int> outsideFlags(const CProteinWorkRecord& scored) {
    std::vector<int> flags;
    for (const QueryMatch& m : scored.queries) flags.push_back(m.countAsUnmatched);
    return flags;
  }
  // A scorer for MS/MS queries with a protein segment limit.
  ProteinScorer segmentScorer(const CPepProb& model, int limit) {
    // The peaks flag is added with |= so the mass flag set by the constructor stays. This changes
    // the fixture's own queries and settings, not a copy.
    for (PmfQuery& q : pmf.queries) q.flags |= kQueryHasPeaks;
    settings.segmentLimit = limit;
    return ProteinScorer(model, settings);
  }
  int total(int iteration) const {
    const auto h = results->histogram(iteration);
    return std::accumulate(h.begin(), h.end(), 0);
  }

  // Members are destroyed in reverse order, so the result lists go before the context they were
  // built from.
  test::FakeContext context;
  PmfQueries pmf;
  std::unique_ptr<CSeqIterateResults> results;
  std::vector<double> scale;
  ProteinScoringSettings settings;
};

TEST(ProteinScore, MassCountsEveryWrapAsTwoToThe32) {
  // The first argument counts 1/65536 Da and the second counts wraps of 2^32 such units, or 65536
  // Da each. So 65536 units with 2 wraps give 1 + 131072 = 131073 Da.
  EXPECT_DOUBLE_EQ(proteinMassDa(5, 0, 1.0, 17.0), 5.0 / 65536 + 18.0);
  EXPECT_DOUBLE_EQ(proteinMassDa(0, 1, 0.0, 0.0), 65536.0);
  EXPECT_DOUBLE_EQ(proteinMassDa(65536, 2, 0.0, 0.0), 131073.0);

  ScoringFixture f(2);
  const CPepProb model = makeModel();
  f.settings.proteinNTermMass = 1.007825;
  f.settings.proteinCTermMass = 17.00274;
  ProteinScorer scorer(model, f.settings);
  f.match(0, 0, 10);
  CProteinWorkRecord* record = &f.record();
  // The last two fields are the mass and its wraps: 100 << 16 is 100 Da, and one wrap adds 65536
  // Da. Both terminal masses from the settings come on top.
  scorer.scoreEntryProtein({500, 3, 0, 0, 100u << 16, 1}, f.pmf.view(), *f.results, nullptr);
  EXPECT_DOUBLE_EQ(record->proteinMass, 65536.0 + 100.0 + 1.007825 + 17.00274);
  EXPECT_EQ(record->entry, 3);
}

// Queries 0 and 1 match the same stretch 10 to 20, while query 2 stands alone. The winner ends
// with usable 2, the loser with 0 and the unrivalled match with 1, so two queries are kept in
// every case.
TEST(ProteinScore, DuplicateStretchesCountOnce) {
  const struct {
    bool selection;
    int rank0, rank1;
    double score0, score1;
    int usable0, usable1;
  } cases[] = {
      {false, 0, 0, 30.0, 30.0, 2, 0},  // equal: the earlier keeps it
      {false, 0, 0, 30.0, 31.0, 0, 2},  // the better one wins
      {true, 5, 2, 40.0, 30.0, 0, 2},   // selection: lower intensity rank wins
      {true, 3, 3, 40.0, 30.0, 2, 0},   // same rank: scores decide
  };
  const CPepProb model = makeModel();
  for (const auto& c : cases) {
    ScoringFixture f(3);
    for (PmfQuery& q : f.pmf.queries) q.flags |= kQueryHasPeaks;
    f.pmf.queries[0].intensityRank = c.rank0;
    f.pmf.queries[1].intensityRank = c.rank1;
    // With selection on, the intensity rank is compared before the score: in the third case rank 2
    // beats rank 5 although its score is 30 against 40.
    f.settings.pmfQuerySelection = c.selection;
    ProteinScorer scorer(model, f.settings);
    f.match(0, 10, 20, c.score0);
    f.match(1, 10, 20, c.score1);
    f.match(2, 30, 40, 25.0);
    scorer.dropDuplicatePeptides(f.pmf.view(), f.record(), *f.results);
    EXPECT_EQ(f.record().queries[0].usable, c.usable0) << c.score0 << " " << c.rank0;
    EXPECT_EQ(f.record().queries[1].usable, c.usable1);
    EXPECT_EQ(f.record().queries[2].usable, 1);
    EXPECT_EQ(f.record().keptQueryCount, 2);
  }
}

TEST(ProteinScore, PeptideScoresLoseTheCandidateCountTerm) {
  const CPepProb model = makeModel();
  ScoringFixture f(2);
  f.pmf.queries[0].flags |= kQueryHasPeaks;
  // Ten candidates cost 10 * log10(10) = 10 points and a thousand cost 30, so equal raw scores of
  // 50 become 40 and 20. The thousand lies beyond the 100-entry scale table and must still follow
  // the same formula.
  for (int i = 0; i < 10; ++i) f.results->incrementCount(0);
  for (int i = 0; i < 1000; ++i) f.results->incrementCount(1);
  f.pmf.queries[1].flags |= kQueryHasPeaks;
  ProteinScorer scorer(model, f.settings);
  f.match(0, 0, 10, 50.0);
  f.match(1, 20, 30, 50.0);
  // The scorer first sees the candidate counts in this call, so it has to come before peptideScore
  // is read.
  scorer.dropDuplicatePeptides(f.pmf.view(), f.record(), *f.results);
  EXPECT_DOUBLE_EQ(scorer.peptideScore(0), 40.0);
  EXPECT_DOUBLE_EQ(scorer.peptideScore(1), 20.0);
}

// An unmatched entry still belongs in the score distribution: each of the three iterations gains
// one count in bin 0, while the hit list stays empty.
TEST(ProteinScore, EntryWithoutMatchesOnlyCountsBinZero) {
  const CPepProb model = makeModel();
  ScoringFixture f(4, 3);
  f.pmf.ends = {2, 3, 4};
  ProteinScorer scorer(model, f.settings);
  scorer.scoreEntryProtein({300, 1, 0, 0, 0, 0}, f.pmf.view(), *f.results, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.results->histogram(i)[0], 1);
    EXPECT_EQ(f.total(i), 1);
  }
  // Index 3 is one past the last of the three iterations and has to stay empty.
  EXPECT_EQ(f.total(3), 0);
  EXPECT_EQ(f.results->hitList()->count(), 0);
}

TEST(ProteinScore, ErrorTolerantPassDoesNothing) {
  const CPepProb model = makeModel();
  ScoringFixture f(2);
  // The entry is the same kind that adds a count to bin 0 in an ordinary pass; here even that
  // count must not appear.
  f.settings.errorTolerantPass = true;
  ProteinScorer scorer(model, f.settings);
  scorer.scoreEntryProtein({300, 1, 0, 0, 0, 0}, f.pmf.view(), *f.results, nullptr);
  EXPECT_EQ(f.total(0), 0);
}

// The matches reach from 10 to 110, exactly the limit of 100, so the limit is inclusive and
// nothing is left outside. No candidates were counted, so the scores add up undiminished: 30 + 20
// + 10 = 60.
TEST(ProteinScore, MatchesWithinTheSegmentLimitAreScoredInOnePiece) {
  const CPepProb model = makeModel();
  ScoringFixture f(4);
  ProteinScorer scorer = f.segmentScorer(model, 100);
  f.matchAll({{0, 10, 20, 30.0}, {1, 50, 60, 20.0}, {2, 100, 110, 10.0}});
  CProteinWorkRecord* record = &f.record();
  scorer.scoreEntryProtein({1000, 9, 0, 0, 0, 0}, f.pmf.view(), *f.results, nullptr);
  EXPECT_DOUBLE_EQ(record->scoreSum, 60.0);
  EXPECT_EQ(ScoringFixture::outsideFlags(*record), (std::vector<int>{0, 0, 0, 0}));
  // The model's score over a 100-residue protein plus the peptide scores.
  CPepProb alone = makeModel();
  test::PmfRecordFixture copy(4);
  copy.setMatch(0, 10, 20);
  copy.setMatch(1, 50, 60);
  copy.setMatch(2, 100, 110);
  // The fixture copy carries positions but no peptide scores, which isolates the model's share. It
  // is scored from the first match's start, 10, over the limit of 100 residues, not the entry's
  // 1000.
  alone.scoreProtein(f.pmf.view(), *copy.record, nullptr, 100, 10, 100);
  EXPECT_NEAR(record->iterationScore[0], copy.record->iterationScore[0] + 60.0, 1e-9);
  EXPECT_EQ(f.results->hitList()->count(), 1);
}

// The span from 10 to 560 exceeds the limit of 100. The segment holding 500 to 560 sums to 60
// against 20 for the first match, so only query 0 is flagged as outside.
TEST(ProteinScore, WiderMatchesUseTheBestSegment) {
  const CPepProb model = makeModel();
  ScoringFixture f(4);
  ProteinScorer scorer = f.segmentScorer(model, 100);
  // Two clusters 500 residues apart; the later one holds more score.
  // Query 3 duplicates query 1 and is dropped.
  f.matchAll({{0, 10, 20, 20.0}, {1, 500, 510, 30.0}, {2, 550, 560, 30.0}, {3, 500, 510, 10.0}});
  CProteinWorkRecord* record = &f.record();
  FakeWindowTerms bins;
  scorer.scoreEntryProtein({1000, 9, 0, 0, 0, 0}, f.pmf.view(), *f.results, &bins);
  EXPECT_EQ(record->queries[3].usable, 0);
  EXPECT_EQ(ScoringFixture::outsideFlags(*record), (std::vector<int>{1, 0, 0, 0}));
  // Only a lower bound is checked: the two kept peptide scores give 60, and the model's share
  // comes on top.
  EXPECT_GE(record->iterationScore[0], 60.0);
}

TEST(ProteinScore, EqualSegmentsKeepTheEarliest) {
  const CPepProb model = makeModel();
  ScoringFixture f(2);
  ProteinScorer scorer = f.segmentScorer(model, 50);
  f.matchAll({{0, 100, 110, 30.0}, {1, 400, 410, 30.0}});
  CProteinWorkRecord* record = &f.record();
  scorer.scoreEntryProtein({1000, 9, 0, 0, 0, 0}, f.pmf.view(), *f.results, nullptr);
  // Both segments hold 30, so the tie goes to the one at 100 and the match at 400 is flagged.
  EXPECT_EQ(ScoringFixture::outsideFlags(*record), (std::vector<int>{0, 1}));
}

// A fingerprint of one protein among ten ranks that protein first.
TEST(ProteinScore, SyntheticFingerprintRanksItsProteinFirst) {
  const std::vector<std::string> proteins = test::tenProteins();
  ASSERT_EQ(proteins.size(), 10u);
  constexpr int kTarget = 6;
  const std::vector<double> masses = test::fingerprintOf(proteins[kTarget]);
  ASSERT_EQ(masses.size(), 16u);

  const double tolerance = 0.1;
  const CPepProb model = makeModel(tolerance);
  ScoringFixture f(static_cast<int>(masses.size()));
  for (std::size_t q = 0; q < masses.size(); ++q) {
    // A mass of 1129 gives (1129 - 19) / 111 = 10 residues.
    f.pmf.queries[q].lengthEstimate = static_cast<int>(std::lround((masses[q] - 19.0) / 111.0));
  }
  ProteinScorer scorer(model, f.settings);
  for (std::size_t e = 0; e < proteins.size(); ++e) {
    // The reset comes before the record is fetched and filled, so matches of the previous protein
    // can't leak into this one.
    f.results->reset();
    CProteinWorkRecord& record = f.record();
    for (QueryMatch& m : record.queries) m.usable = 1;
    for (const test::TrypticPeptide& p : test::trypticDigest(proteins[e], 1)) {
      for (std::size_t q = 0; q < masses.size(); ++q) {
        // The first peptide within tolerance keeps the query; without the matched check a later
        // peptide of similar mass would overwrite its position.
        if (std::abs(p.mh - masses[q]) <= tolerance && record.queries[q].matched == 0) {
          f.match(static_cast<int>(q), p.start, p.end);
        }
      }
    }
    scorer.scoreEntryProtein(
        {static_cast<int>(proteins[e].size()), static_cast<int>(e) + 1, 0, 0, 0, 0}, f.pmf.view(),
        *f.results, nullptr);
  }
  const auto kept = f.results->hitList()->kept();
  ASSERT_GE(kept.size(), 1u);
  // Entries are numbered from 1 while the protein list is indexed from 0, hence the added one.
  EXPECT_EQ(kept[0]->entry, kTarget + 1);
  // If only one protein was kept, the runner-up counts as 0 and the margin test still holds a
  // meaning.
  const double second = kept.size() > 1 ? kept[1]->iterationScore[0] : 0.0;
  EXPECT_GT(kept[0]->iterationScore[0], 50.0);
  EXPECT_GT(kept[0]->iterationScore[0] - second, 30.0);
}

}  // namespace
}  // namespace korvex
