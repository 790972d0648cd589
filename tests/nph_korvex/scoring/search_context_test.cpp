/*
 * Runs single protein entries through a SearchContext and checks which peptides are tried, what
 * reaches the results and how progress moves. Each test binds a query window around the mass of
 * AAAGR, builds the context from the filled inputs, opens the database, prepares the chunk,
 * describes an entry and then searches it. The ion score is replaced by a constant and the results
 * by a counting double, so outcomes depend on digestion and mass matching alone.
 */
#include "nph_korvex/scoring/search_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "search_context_fixtures.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::units;

// Results double that accepts every score and keeps one candidate count for all queries, ignoring
// the query number passed in.
class EntryResults : public CResultsBase {
 public:
  explicit EntryResults(int queries) {
    // The query count must be set before the work record is built from context.
    context.queries = queries;
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
  }
  CProteinWorkRecord* getWorkRecord() override { return record.get(); }
  void reset() override {
    record->reset();
    ++resets;
  }
  void incrementCount(int) override { ++candidates; }
  std::int64_t getCount(int) const override { return candidates; }
  bool scoreReachesTop(int, double) const override { return true; }
  void recordScore(int, double) override {}
  test::FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;
  std::int64_t candidates = 0;
  int resets = 0;
};

double fixedScore(void*, const MatchState&, std::int32_t, IonSummaryValues&) { return 30.0; }

// One query whose window holds the mass of one tryptic peptide.
class SearchContextTest : public ::testing::Test {
 protected:
  // Fills inputs, so it comes before the SearchContext that is built from them. The window is 0.01
  // Da to each side, narrow enough to exclude the entry's other peptides.
  void bindQuery(std::uint32_t mass) {
    const double da = mass / 65536.0;
    chunk.bind(inputs, {{da - 0.01, da + 0.01}});
    inputs.services.ionScore = &fixedScore;
  }

  // Adds water and residues in whole mass units, so no floating-point rounding enters the sum.
  static std::uint32_t peptideMass(const std::string& p) {
    std::uint32_t m = units(test::kWaterDa);
    for (char c : p) m += test::residueMasses()[c];
    return m;
  }

  GroupSearchInputs inputs;
  test::ChunkWindows chunk;
};

TEST_F(SearchContextTest, SearchesTheCurrentEntryThroughDigestionAndMatching) {
  bindQuery(peptideMass("AAAGR"));
  std::vector<std::string> seen;
  inputs.prepareSelf = &seen;
  inputs.prepareCandidate = [](void* self, const CSequenceInfo& e, const PeptideSpan& c,
                               std::int32_t) {
    static_cast<std::vector<std::string>*>(self)->emplace_back(
        e.residues + c.start, static_cast<std::size_t>(c.length()));
  };
  SearchContext context(nullptr, inputs);
  ASSERT_TRUE(context.openDatabase(100, false));
  context.prepareChunk();
  EntryResults results(1);
  const std::string hit = "GGKAAAGRLEPTIDEK";
  ASSERT_TRUE(context.entry().describe(hit.c_str(), static_cast<int>(hit.size())));
  // The entry cuts into GGK, AAAGR and LEPTIDEK. The expected list joins at most two neighbours,
  // ordered by start and then by length, so the whole entry is not among the candidates.
  EXPECT_TRUE(context.searchCurrentEntry(false, &results));
  // Every candidate is prepared before it is matched.
  EXPECT_EQ(seen, (std::vector<std::string>{"GGK", "GGKAAAGR", "AAAGR", "AAAGRLEPTIDEK",
                                            "LEPTIDEK"}));
  // Zero-based start of AAAGR, just behind the three residues of GGK.
  EXPECT_EQ(results.record->queries[0].start, 3);
  EXPECT_GT(results.candidates, 0);
  EXPECT_EQ(context.localProgress(), 100);

  const std::string miss = "GGKPEPTIDEK";
  ASSERT_TRUE(context.entry().describe(miss.c_str(), static_cast<int>(miss.size())));
  // An entry without a matching peptide returns false but still advances the progress by 100 and
  // resets the results once.
  EXPECT_FALSE(context.searchCurrentEntry(false, &results));
  EXPECT_EQ(context.localProgress(), 200);
  EXPECT_EQ(results.resets, 2);
}

TEST_F(SearchContextTest, ProteinMassCountsTheWraps) {
  bindQuery(peptideMass("AAAGR"));
  inputs.entry.maxSequenceLen = 1000;
  SearchContext context(nullptr, inputs);
  ASSERT_TRUE(context.openDatabase(1000, false));
  context.prepareChunk();
  // 600 W: about 111 645 Da, beyond one 32-bit wrap of 65 536 Da.
  const std::string heavy(600, 'W');
  ASSERT_TRUE(context.entry().describe(heavy.c_str(), static_cast<int>(heavy.size())));
  EntryResults results(1);
  context.searchCurrentEntry(false, &results);
  // The low 32 bits alone would read about 46111.6 Da. Water is not part of the expected mass.
  // Rounding W to whole units can add up to 600 * 0.5 = 300 units, about 0.005 Da, which the
  // tolerance covers.
  EXPECT_NEAR(context.lastProteinMass(), 600 * 186.07931, 0.01);
}

TEST_F(SearchContextTest, IndependentRulesAdvanceOneEntry) {
  CCleaveRules independent;
  test::makeAspNAndLysC(independent);
  bindQuery(peptideMass("AAAGR"));
  inputs.entry.rules = &independent;
  SearchContext context(nullptr, inputs);
  ASSERT_TRUE(context.openDatabase(100, false));
  context.prepareChunk();
  const std::string e = "GGKAAADGRK";
  ASSERT_TRUE(context.entry().describe(e.c_str(), static_cast<int>(e.size())));
  EntryResults results(1);
  context.searchCurrentEntry(false, &results);
  // Progress moves by one entry's 100, not by 100 for each independent rule.
  EXPECT_EQ(context.localProgress(), 100);
}

}  // namespace
}  // namespace korvex
