// Prepared queries (real seq() and comp() constraints) and their query mass
// index driving the real peptide matcher through the adapter.
#include "nph_korvex/scoring/match_queries_from_array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/input/seq_comp_commands.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::units;

// A minimal results object: the matcher notes its matches in the work record, which the test then
// reads. Each score is accepted as reaching the top and none is stored, so no score limit can
// influence which queries match.
class OneRecordResults : public CResultsBase {
 public:
  explicit OneRecordResults(int queries) {
    // Set before the record is built, since the record is created from this context.
    context.queries = queries;
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
  }
  CProteinWorkRecord* getWorkRecord() override { return record.get(); }
  void reset() override { record->reset(); }
  void incrementCount(int) override {}
  std::int64_t getCount(int) const override { return 0; }
  bool scoreReachesTop(int, double) const override { return true; }
  void recordScore(int, double) override {}

  // Declared before record, so it is destroyed after the record that was built from it.
  test::FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;
};

class MatchQueriesFromArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::makeTrypsin(trypsin);
    EntryDescriptionSetup setup = test::entrySetup(&trypsin, 1);
    setup.tables.siteTables = {{}};
    info.init(setup);
    ASSERT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
  }
  // A mass-only query around the mass of start..end, with its seq() and
  // comp() commands.
  std::shared_ptr<QUERY> query(int start, int end, const std::vector<std::string>& seq,
                               const std::string& comp = "") {
    auto q = std::make_shared<QUERY>(nullptr, false);
    // Residues plus one water make the peptide mass in units of 1/65536 Da. The window below is
    // that mass +-0.05 Da.
    const std::uint32_t mass = info.residueSum(start, end) + units(test::kWaterDa);
    q->mr = mass / 65536.0;
    q->mass = static_cast<std::int32_t>(mass);
    q->lowerMass = static_cast<std::int32_t>(mass - units(0.05));
    q->upperMass = static_cast<std::int32_t>(mass + units(0.05));
    q->charge = 2;
    // Starts with the mass flag; the branches below add theirs. The pattern flags are merged after
    // parsing, because parseSeqCommand works on the pattern object they are read from.
    q->flags = kQueryHasMass;
    std::string error;
    if (!seq.empty()) {
      q->seqPatterns = std::make_shared<SeqPatterns>();
      for (const std::string& s : seq) EXPECT_TRUE(parseSeqCommand(s, *q->seqPatterns, error));
      q->flags |= kQueryHasPatterns | q->seqPatterns->flags;
    }
    if (!comp.empty()) {
      EXPECT_TRUE(parseCompCommand(comp, q->composition, error)) << error;
      q->flags |= kQueryHasComp;
    }
    // Modification set 0 for the single group.
    q->perGroup = {0};
    return q;
  }

  CCleaveRules trypsin;
  CSequenceInfo info;
  const std::string text = "GGKAAAGRSSPEPTIDEK";
};

TEST_F(MatchQueriesFromArrayTest, TheMatcherAppliesEachQuerysOwnConstraints) {
  // Every query's window holds AAAGR (3..7); their constraints differ.
  CQueryArray array(nullptr);
  // Positions count from 0: in GGKAAAGRSS..., 3..7 is AAAGR. As the mass windows are identical, a
  // query can be turned down only by its pattern, its composition or its modification set.
  array.queries = {query(3, 7, {}), query(3, 7, {"SEQ(N-AA)", "SEQ(C-R)"}),
                   query(3, 7, {"SEQ(*-GA)"}), query(3, 7, {"SEQ(N-G)"}),
                   query(3, 7, {}, "COMP(3[A])"), query(3, 7, {}, "COMP(2[A])"),
                   query(3, 7, {})};
  // The last one searches another modification set of the group.
  array.queries.back()->perGroup = {1};
  // The count and the length limits are filled in before index.build, which takes the array as
  // input.
  array.nonEtagCount = static_cast<std::int32_t>(array.queries.size());
  array.minLength = 1;
  array.maxLengthNonEtag = 30;
  CQueryMassIndex index;
  const auto residue = [](double da) { return static_cast<std::int32_t>(units(da)); };
  // 57.02146 and 186.07931 are the residue masses of glycine and tryptophan, the lightest and
  // heaviest of the standard residues; the water mass follows twice.
  ASSERT_TRUE(index.build(array,
                          {residue(57.02146), residue(186.07931), residue(test::kWaterDa),
                           residue(test::kWaterDa)},
                          0));

  MatchQueryTable table;
  table.build(array.queries, 0);
  ASSERT_EQ(table.queries().size(), 7u);
  const MatchQuery& first = table.queries()[1];
  EXPECT_EQ(first.slot, 1);
  EXPECT_EQ(first.massSet, 0);
  EXPECT_EQ(table.queries()[6].massSet, 1);
  EXPECT_EQ(first.low, static_cast<std::uint32_t>(array.queries[1]->lowerMass));
  // The table points to the QUERY itself instead of copying its patterns, so the queries must
  // outlive the table.
  EXPECT_EQ(first.patterns, array.queries[1].get());
  EXPECT_EQ(table.queries()[4].composition.size(), 1u);
  // The seq() anywhere pattern GA matches AAAGR read backwards.
  EXPECT_TRUE(testQueryPattern(nullptr, array.queries[2].get(), kMatchAnywherePattern, "AAAGR", 5));

  // One terminal group with plain water, the same amount that query() adds, puts the peptide mass
  // at the centre of each window.
  std::vector<TerminalGroup> terminals = {{units(test::kWaterDa)}};
  MatchMassSet set;
  set.terminals = terminals;
  set.isotopeSpacing = units(1.00335);
  set.bins = queryBinsOf(index);
  // There is one mass set, number 0. The last query asks for set 1 and therefore must stay
  // unmatched.
  const std::vector<MatchMassSet> sets = {set};
  OneRecordResults results(7);
  MatchScratch scratch;
  // Sized for the 7 queries, like the results object above, before matching starts.
  scratch.reserve(0, 0, 7);
  MatchInputs inputs;
  inputs.entry = &info;
  inputs.queries = table.queries();
  inputs.massSets = sets;
  inputs.results = &results;
  // The seq() tests reach the matcher through this function pointer; the patterns pointer in each
  // MatchQuery supplies the QUERY it needs.
  inputs.services.testPattern = &testQueryPattern;
  ASSERT_TRUE(matchPeptideToQueries(inputs, scratch, test::spanOf(info, 3, 7), 0, 0));

  // 2 marks a match and 0 none. Query 3 wants G first but the peptide starts with A, query 5 wants
  // two A where there are three, and query 6 belongs to another set. Query 2 matches because AAAGR
  // read backwards is RGAAA, which contains GA.
  const std::vector<int> expected = {2, 2, 2, 0, 2, 0, 0};
  for (std::size_t q = 0; q < expected.size(); ++q) {
    EXPECT_EQ(results.record->queries[q].matched, expected[q]) << q;
  }
}

}  // namespace
}  // namespace korvex
