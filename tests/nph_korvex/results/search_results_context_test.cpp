#include "nph_korvex/results/search_results_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/input/query_fixture.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/query_array_state.h"
#include "nph_korvex/results/stored_tag_match.h"
#include "nph_korvex/input/ion_series_table.h"

namespace korvex {
namespace {

// A chunk of three upload lines, sorted and prepared as a search chunk is:
// one precursor tried at 2+ and 3+; a spectrum with two precursors; a tag
// query.
class ChunkAdaptersTest : public test::QueryFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parse("0 FROM(600.5,2+ and 3+) IONS(300:1,301:1,302:1)", false, nullptr, 1));
    ASSERT_TRUE(parse("0 FROM(650,1+) FROM[1](420,2+)", false, nullptr, 2));
    ASSERT_TRUE(parse("0 FROM(500.5,2+) tag(100.1,PEP,900.2)", false, nullptr, 3));
    ASSERT_EQ(holder.array.queries.size(), 5u);
    holder.array.sortAndPrepare(false, false);
  }
  // The position of the query made from the precursor m/z at charge.
  int positionOf(double mz, int charge) const {
    const auto& queries = holder.array.queries;
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (queries[q]->precursorMz == mz && queries[q]->charge == charge) return static_cast<int>(q);
    }
    ADD_FAILURE() << "no query of " << mz << " at " << charge << "+";
    return 0;
  }
};

TEST_F(ChunkAdaptersTest, GroupsEntriesAndFirstQueries) {
  QueryArrayState state(holder.array);
  EXPECT_EQ(state.groupCount(), 3);
  EXPECT_EQ(state.precursorEntryCount(), 4);

  // Two charges of one precursor: one entry standing for both queries.
  const int q2 = positionOf(600.5, 2);
  const int q3 = positionOf(600.5, 3);
  const int g0 = state.queryGroup(q2);
  EXPECT_EQ(state.queryGroup(q3), g0);
  EXPECT_EQ(state.groupEntryCount(g0), 1);
  EXPECT_EQ(state.queryEntry(q2), 0);
  EXPECT_EQ(state.queryEntry(q3), 0);
  EXPECT_EQ(state.entryFirstQuery(g0, 0), q2);

  // Two precursors of one spectrum: two entries, in precursor order.
  const int first = positionOf(650, 1);
  const int second = positionOf(420, 2);
  const int g1 = state.queryGroup(first);
  EXPECT_EQ(state.queryGroup(second), g1);
  EXPECT_NE(g1, g0);
  EXPECT_EQ(state.groupEntryCount(g1), 2);
  EXPECT_EQ(state.entryFirstQuery(g1, state.queryEntry(first)), first);
  EXPECT_EQ(state.entryFirstQuery(g1, state.queryEntry(second)), second);
  EXPECT_EQ(state.queryEntry(first), 0);
  EXPECT_EQ(state.queryEntry(second), 1);

  // With automatic charge selection the master lists count precursor
  // entries over the real state.
  CModGroups groups;
  SearchResultsContext context(holder.array, search, options, groups);
  MasterSettings settings;
  settings.autoSelectCharge = true;
  EXPECT_EQ(CMasterResults(context, state, settings).getQueryUnitCount(), 4);
}

TEST_F(ChunkAdaptersTest, PeakCountsFlagsAndEarlierChunks) {
  QueryArrayState state(holder.array);
  const int tagged = positionOf(500.5, 2);
  EXPECT_EQ(state.queryPeakCount(positionOf(600.5, 3)), 3);
  EXPECT_EQ(state.queryPeakCount(positionOf(650, 1)), 0);
  EXPECT_NE(state.queryFlags(tagged) & kQueryHasTags, 0u);
  EXPECT_EQ(state.queryFlags(positionOf(600.5, 2)) & (kQueryHasTags | kQueryHasEtags), 0u);
  EXPECT_NE(state.queryFlags(positionOf(600.5, 2)) & kQueryHasPeaks, 0u);

  state.setEarlierChunks(7, 5);
  EXPECT_EQ(state.earlierUnits(false), 7);
  EXPECT_EQ(state.earlierUnits(true), 5);

  // A query whose source is gone is a group of its own after the sources'.
  holder.array.queries[static_cast<std::size_t>(tagged)]->sourceIndex = 99;
  state.refresh();
  EXPECT_EQ(state.groupCount(), 4);
  EXPECT_EQ(state.queryGroup(tagged), 3);
  EXPECT_EQ(state.entryFirstQuery(3, 0), tagged);
  EXPECT_EQ(state.precursorEntryCount(), 4);
}

// The query its source remembers making first stands for the entry while
// it is still a query of that precursor here; otherwise the lowest position.
TEST_F(ChunkAdaptersTest, RememberedFirstQueryStandsForItsEntry) {
  const int q2 = positionOf(600.5, 2);
  const int q3 = positionOf(600.5, 3);
  const int other = positionOf(650, 1);
  const auto& queries = holder.array.queries;
  const auto source = static_cast<std::size_t>(queries[static_cast<std::size_t>(q2)]->sourceIndex);
  QUERY stranger(holder.array.context, false);
  struct Case {
    const char* what;
    QUERY* remembered;
    int stands;
  };
  const Case cases[] = {
      {"the later charge", queries[static_cast<std::size_t>(q3)].get(), q3},
      {"the earlier charge", queries[static_cast<std::size_t>(q2)].get(), q2},
      {"a query of another precursor", queries[static_cast<std::size_t>(other)].get(),
       std::min(q2, q3)},
      {"a query not in the chunk", &stranger, std::min(q2, q3)},
      {"none", nullptr, std::min(q2, q3)},
  };
  QueryArrayState state(holder.array);
  for (const Case& c : cases) {
    holder.array.sources[source]->firstQueries = {c.remembered};
    state.refresh();
    const int group = state.queryGroup(q2);
    EXPECT_EQ(state.groupEntryCount(group), 1) << c.what;
    EXPECT_EQ(state.entryFirstQuery(group, 0), c.stands) << c.what;
    EXPECT_EQ(state.queryEntry(q3), 0) << c.what;
    EXPECT_EQ(state.precursorEntryCount(), 4) << c.what;
  }
}

TEST_F(ChunkAdaptersTest, ContextValuesOfTheSearch) {
  search.maxHits = 7;
  search.searchKind = kSearchPmf;
  search.hasNucleicAcidDatabase = 1;
  options.storeModPermutations = 0;
  CModGroups groups;
  groups.hasIsotopeComponents = true;
  holder.array.iterationCount = 12;
  holder.array.maxLength = 300;
  holder.array.queries[0]->maxLength = 17;

  SearchResultsContext context(holder.array, search, options, groups, 1);
  EXPECT_EQ(context.queryCount(), 5);
  EXPECT_EQ(context.querySlotCount(), 5);
  EXPECT_TRUE(context.hasTagQueries());
  EXPECT_EQ(context.queryLongestPeptide(0), 17);
  EXPECT_EQ(context.queryLongestPeptide(5), 0);
  EXPECT_EQ(context.longestPeptide(), 254);
  EXPECT_EQ(context.intensityIterations(), 10);
  EXPECT_EQ(context.proteinHitsToReport(), 7);
  EXPECT_TRUE(context.reportsProteinHits());
  EXPECT_TRUE(context.nucleicAcidSearch());
  EXPECT_FALSE(context.fullModificationComparison());
  EXPECT_TRUE(context.groupIsMatchIdentity());
  EXPECT_EQ(context.clusterMode(), 1);
  EXPECT_FALSE(context.keepsAlternativeStrings());

  // Values are the chunk's until the next refresh; the caller's are kept.
  context.setPassNumber(2);
  context.setCurrentDatabase(3);
  context.setModificationStrings(true, false, true);
  search.searchKind = kSearchMis;
  EXPECT_TRUE(context.reportsProteinHits());
  context.refresh();
  EXPECT_FALSE(context.reportsProteinHits());
  EXPECT_EQ(context.passNumber(), 2);
  EXPECT_EQ(context.currentDatabase(), 3);
  EXPECT_TRUE(context.keepsNeutralLossStrings());
  EXPECT_TRUE(context.keepsLocalStrings());

  // The records a list asks for are the real ones.
  ModStringOptions kept;
  kept.alternativeStrings = true;
  auto modded = context.makeModdedPeptide(12, kept);
  ASSERT_NE(dynamic_cast<StoredModdedPeptide*>(modded.get()), nullptr);
  EXPECT_NE(modded->strings().alternative, nullptr);
  EXPECT_EQ(modded->strings().local, nullptr);
  auto tag = context.makeTagMatch();
  CTagMatchSummary& summary = dynamic_cast<StoredTagMatch&>(*tag).summary;
  EXPECT_EQ(summary.firstResidue[0], -1);
  EXPECT_EQ(summary.firstResidue[99], -1);
  EXPECT_EQ(summary.siteFrom, -1);
  EXPECT_EQ(summary.siteTo, 255);
  summary.firstResidue[5] = 42;
  auto copy = context.makeTagMatch();
  copy->copyFrom(*tag);
  EXPECT_EQ(tagMatchSummaryOf(copy.get())->firstResidue[5], 42);
  copy->reset();
  EXPECT_EQ(tagMatchSummaryOf(copy.get())->firstResidue[5], -1);

  // The cluster's transfer form: 604 bytes that come back as the summary.
  summary.lastResidue[5] = 47;
  summary.seriesCode[99] = 3;
  summary.siteTo = 12;
  std::vector<std::uint8_t> bytes(MatchPartTransfer::kTagMatchBytes + 1, 0xAB);
  const StoredTagMatchTransfer transfer;
  transfer.pack(*tag, bytes.data());
  EXPECT_EQ(bytes.back(), 0xAB);
  transfer.unpack(*copy, bytes.data());
  EXPECT_EQ(*tagMatchSummaryOf(copy.get()), summary);
}

// Matched ions of a companion series are kept only when their trigger
// series matched; other series and unknown kinds always.
TEST_F(ChunkAdaptersTest, InstrumentFiltersCompanionIonsByTrigger) {
  auto tables = std::make_unique<IonSeriesInstrumentTables>();
  for (const int rule : {5, 6, 8, 9, 13}) tables->rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
  tables->order(false);
  const ionSeriesTable& table = tables->table;
  search.instrumentTables.push_back(std::make_unique<RuleFlagInstrumentTables>());
  search.instrumentTables.push_back(std::move(tables));
  CModGroups groups;
  SearchResultsContext context(holder.array, search, options, groups);

  // a* (code 1) follows a (0), b-loss (17) follows b (3); y (6) is no
  // companion of anything.
  const std::vector<IonAnnotation> ions = {{1, {}}, {17, {}}, {6, {}}, {200, {}}};
  struct Case {
    std::uint64_t matched;
    std::vector<std::uint32_t> kept;
  };
  const Case cases[] = {
      {0, {6, 200}},
      {table.bit(0), {1, 6, 200}},
      {table.bit(0) | table.bit(3), {1, 17, 6, 200}},
  };
  CPeptideMatch match(context, 10, {}, false);
  for (const Case& c : cases) {
    match.seriesB = c.matched;
    match.filterMatchedIons(ions, context.instrument(1));
    std::vector<std::uint32_t> kinds;
    for (const IonAnnotation& a : match.matchedIons()) kinds.push_back(a.kind);
    EXPECT_EQ(kinds, c.kept) << "matched " << c.matched;
  }
  // A rule-flag-only record reads every code at its own column; an index
  // outside the instruments reads the first.
  EXPECT_EQ(context.instrument(0).seriesForKind(17), 17);
  EXPECT_EQ(&context.instrument(9), &context.instrument(0));
  EXPECT_EQ(context.instrument(1).seriesForKind(1), table.column(1));
}

}  // namespace
}  // namespace korvex
