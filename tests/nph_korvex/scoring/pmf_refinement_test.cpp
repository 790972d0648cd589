// The refined fingerprint pass over an entry's own residue bins, as the
// running search scores proteins: the bins are filled only for entries
// whose first pass reaches 20, a refined score replaces an iteration score
// only when lower and marks the iteration refined, and a search context of
// a fingerprint search with cleavage rules carries the bins.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fed_residue_bins.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/pmf_fixtures.h"
#include "nph_korvex/scoring/protein_score.h"
#include "nph_korvex/scoring/search_context.h"
#include "search_context_fixtures.h"

namespace korvex {
namespace {

// The refined pass's window share of the tables' 1-Da tolerance: the
// window width in average residues, which the tables' rows hold already.
const double kOneDaWindow = std::sqrt(2.0 * 2.0 + 0.25) / 111.0;

double fixedIonScore(void*, const MatchState&, std::int32_t, IonSummaryValues&) { return 30.0; }

// 300 residues, a tryptic site every fifth: a cleavage density of about
// 0.2, twice what the tables assume, so the refined pass scores lower.
std::string densePeptides() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "GAGSK";
  return text;
}

class PmfRefinementTest : public ::testing::Test {
 protected:
  PmfRefinementTest() : queries(8), record(8), text(densePeptides()) {
    test::buildTrypticTables(model);
    test::makeTrypsin(trypsin);
    for (PmfQuery& q : queries.queries) {
      q.lengthEstimate = 10;
      q.refinedWindowFactor = kOneDaWindow;
    }
  }
  // Scores the entry with `matched` queries matched, through the feed
  // bound to the entry's description; returns the first iteration score.
  double score(test::FedEntry& entry, int matched) {
    for (QueryMatch& m : record.record->queries) m = QueryMatch{};
    for (int q = 0; q < 8; ++q) {
      record.match(q).usable = 1;
      if (q < matched) record.setMatch(q, 20 * q, 20 * q + 10);
    }
    model.scoreProtein(queries.view(), *record.record, &entry.feed, 300, 0, 300);
    return record.record->iterationScore[0];
  }

  CPepProb model;
  CCleaveRules trypsin;
  test::PmfQueries queries;
  test::PmfRecordFixture record;
  std::string text;
};

TEST_F(PmfRefinementTest, OnlyEntriesReachingTwentyFillTheirBins) {
  test::FedEntry entry(model, trypsin, 1, text);
  entry.feed.bindEntry(&entry.info);

  model.setSettings({true, false, 1});
  const double firstPass = score(entry, 6);
  ASSERT_GE(firstPass, 20.0);
  EXPECT_FALSE(entry.feed.filled());

  model.setSettings({false, false, 1});
  const double refined = score(entry, 6);
  EXPECT_TRUE(entry.feed.filled());
  EXPECT_LT(refined, firstPass);
  EXPECT_EQ(record.record->iterationRefined[0], 1);
  EXPECT_NEAR(entry.bins.ruleProbability(0), 59.0 / 300, 1e-12);

  // The next entry scores below 20 with one match: its bins stay empty.
  ASSERT_TRUE(entry.info.describe(text.c_str(), static_cast<int>(text.size())));
  EXPECT_LT(score(entry, 1), 20.0);
  EXPECT_FALSE(entry.feed.filled());
  EXPECT_EQ(record.record->iterationRefined[0], 0);
}

TEST_F(PmfRefinementTest, ARefinedScoreAboveTheFirstPassIsNotTaken) {
  // Sites three times sparser than the tables assume make the refined
  // score higher: the first pass's score stays, unmarked.
  std::string sparse;
  for (int i = 0; i < 10; ++i) sparse += "GAGSGAGSGAGSGAGSGAGSGAGSGAGSGK";
  text = sparse;
  test::FedEntry entry(model, trypsin, 1, text);
  entry.feed.bindEntry(&entry.info);
  model.setSettings({true, false, 1});
  const double firstPass = score(entry, 6);
  model.setSettings({false, false, 1});
  EXPECT_DOUBLE_EQ(score(entry, 6), firstPass);
  EXPECT_TRUE(entry.feed.filled());
  EXPECT_EQ(record.record->iterationRefined[0], 0);
}

// The running search's context: a fingerprint search with cleavage rules
// gives the entry description bins sized for the database, and scoring an
// entry that reaches 20 refines it through them.
class PmfSearchContextTest : public ::testing::Test {
 protected:
  PmfSearchContextTest() : pmf(1) {
    test::buildTrypticTables(model);
    model.setSettings({false, false, 1});
    pmf.queries[0].flags = kQueryHasMass;
    pmf.queries[0].lengthEstimate = 5;
    pmf.queries[0].refinedWindowFactor = kOneDaWindow;
    view = pmf.view();
    resultsContext.queries = 1;
    resultsContext.pmf = true;
    resultsContext.hits = 5;
    results = std::make_unique<CSeqIterateResults>(resultsContext, false);
    results->init(true, false, false, true, false);
  }
  void bindFingerprint() {
    std::uint32_t mass = test::units(test::kWaterDa);
    for (char c : std::string("AAAGR")) mass += test::residueMasses()[c];
    const double da = mass / 65536.0;
    chunk.bind(inputs, {{da - 0.01, da + 0.01}});
    inputs.services.ionScore = &fixedIonScore;
    inputs.model = &model;
    inputs.pmfQueries = &view;
    inputs.protein = &settings;
  }

  CPepProb model;
  test::PmfQueries pmf;
  PmfQueryArray view;
  ProteinScoringSettings settings;
  test::FakeContext resultsContext;
  std::unique_ptr<CSeqIterateResults> results;
  GroupSearchInputs inputs;
  test::ChunkWindows chunk;
};

TEST_F(PmfSearchContextTest, FingerprintEntriesAreRefinedThroughTheContextsBins) {
  bindFingerprint();
  SearchContext context(nullptr, inputs);
  ASSERT_NE(context.residueBins(), nullptr);
  ASSERT_TRUE(context.openDatabase(5000, false));
  context.prepareChunk();
  EXPECT_EQ(context.residueBins()->bins().binCapacity(), (context.entry().capacity() >> 7) + 1);

  const std::string hit = "GGKAAAGRLEPTIDEK";
  ASSERT_TRUE(context.entry().describe(hit.c_str(), static_cast<int>(hit.size())));
  CProteinWorkRecord* record = results->getWorkRecord();
  context.searchCurrentEntry(false, results.get());
  // One query: a first pass of about 22.8; the entry's own sites (2 in 16
  // residues) make a random match likelier and lower it.
  ASSERT_NE(record->queries[0].matched, 0);
  EXPECT_TRUE(context.residueBins()->filled());
  EXPECT_EQ(record->iterationRefined[0], 1);
  EXPECT_LT(record->iterationScore[0], 22.7);
  EXPECT_NEAR(context.residueBins()->bins().ruleProbability(0), 2.0 / 16, 1e-12);

  // With the no-refinement switch on the same entry keeps its first pass.
  model.setSettings({true, false, 1});
  ASSERT_TRUE(context.entry().describe(hit.c_str(), static_cast<int>(hit.size())));
  record = results->getWorkRecord();
  context.searchCurrentEntry(false, results.get());
  EXPECT_GE(record->iterationScore[0], 20.0);
  EXPECT_FALSE(context.residueBins()->filled());
  EXPECT_EQ(record->iterationRefined[0], 0);
}

// In the fingerprint search mode the context scores each entry itself
// (screen, digestion, first pass, refinement, hit list) and reports no
// match of its own; progress counts one entry each time.
TEST_F(PmfSearchContextTest, TheFingerprintModeScoresEntryByEntry) {
  bindFingerprint();
  inputs.pmfScreen = true;
  SearchContext context(nullptr, inputs);
  ASSERT_TRUE(context.openDatabase(5000, false));
  context.prepareChunk();

  const std::string hit = "GGKAAAGRLEPTIDEK";
  ASSERT_TRUE(context.entry().describe(hit.c_str(), static_cast<int>(hit.size())));
  CProteinWorkRecord* record = results->getWorkRecord();
  EXPECT_FALSE(context.searchCurrentEntry(false, results.get()));
  EXPECT_EQ(context.localProgress(), 100);
  ASSERT_EQ(results->hitList()->count(), 1);
  EXPECT_EQ(record->iterationRefined[0], 1);
  EXPECT_TRUE(context.residueBins()->filled());

  const std::string miss = "GGKPEPTIDEK";
  ASSERT_TRUE(context.entry().describe(miss.c_str(), static_cast<int>(miss.size())));
  EXPECT_FALSE(context.searchCurrentEntry(false, results.get()));
  EXPECT_EQ(context.localProgress(), 200);
  EXPECT_EQ(results->hitList()->count(), 1);
}

TEST_F(PmfSearchContextTest, NoBinsWithoutRulesOrProteinScoring) {
  bindFingerprint();
  inputs.entry.rules = nullptr;
  EXPECT_EQ(SearchContext(nullptr, inputs).residueBins(), nullptr);
  bindFingerprint();
  inputs.model = nullptr;
  EXPECT_EQ(SearchContext(nullptr, inputs).residueBins(), nullptr);
}

}  // namespace
}  // namespace korvex
