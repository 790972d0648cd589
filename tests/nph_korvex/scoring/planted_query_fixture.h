// The real inputs of a chunk's MS/MS search, for tests that score through
// the engine's own units: a chunk of one query, built by the chunk reader's
// line parser and the query array's preparation, holding the singly charged
// b and y ions of a tryptic peptide (the planted peptide); a real
// modification group (fixed Carbamidomethyl (C), variable Oxidation (M));
// the MS/MS ion score over the search's ion-score tables; and the group
// inputs' sources over that chunk with trypsin.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/quantitation/mod_groups_fixture.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/fake_input_context.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/ion_score_views.h"

namespace korvex::test {

// The result lists' context of the real scorer: its records keep the
// scorer's modified peptides.
class StoredPartsContext : public FakeContext {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    return std::make_unique<StoredModdedPeptide>(maxLength, options);
  }
};

class PlantedQueryTest : public ModGroupsTestBase {
 protected:
  static constexpr const char* kPlanted = "ELVISLIVESK";

  PlantedQueryTest() : holder(&queryContext) {}

  void SetUp() override {
    ModGroupsTestBase::SetUp();
    useGroup(list({"Carbamidomethyl (C)"}), list({"Oxidation (M)"}));
    addPlantedQuery();
    ASSERT_TRUE(prepareChunkIonTables(search, data, holder, fragments, false));
    views = ionScoreViewsOf(search, data);
    ionContext = views.context(1, -1);
  }

  // One modification group, the search's tolerances and ion series, and the
  // query context over them; no query yet.
  void useGroup(const ModDefinitionList& fixed, const ModDefinitionList& variable,
                bool errorTolerant = false) {
    buildSingleGroup(groups, fixed, variable, errorTolerant);
    querySource = std::make_unique<ModGroupsQuerySource>(groups);
    search.charges = {2};
    search.peptideTolerance = 0.5;
    search.peptideToleranceUnit = kUnitDa;
    search.fragmentTolerance = 0.5;
    search.fragmentToleranceUnit = kUnitDa;
    search.enzymeKind = kEnzymeSpecific;
    auto tables = std::make_unique<IonSeriesInstrumentTables>();
    for (const int rule : {1, 2, 8, 13}) tables->rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
    tables->order(false);
    search.instrumentTables.push_back(std::move(tables));
    options.chunkPreparationThreads = 0;
    queryContext.input = &input;
    queryContext.search = &search;
    queryContext.data = &data;
    queryContext.options = &options;
    queryContext.neighbours = &neighbours;
    queryContext.holder = &holder;
    queryContext.modGroups = querySource.get();
    fragments = fragmentMassesOf(groups.groups[0], 0);
  }
  void TearDown() override {
    groups.clear();
    ModGroupsTestBase::TearDown();
  }

  double residues(const std::string& text) const {
    double sum = 0.0;
    for (char c : text) sum += fragments.residue(c) / 65536.0;
    return sum;
  }
  // The chunk line of the planted peptide's [M+2H]2+ with its b and y ions.
  void addPlantedQuery() {
    const double proton = fragments.hydrogen / 65536.0 - fragments.electron / 65536.0;
    const double water = fragments.water / 65536.0;
    const std::string peptide = kPlanted;
    const double mr = residues(peptide) + water;
    std::string ions;
    for (std::size_t i = 1; i < peptide.size(); ++i) {
      const double b = residues(peptide.substr(0, i)) + proton;
      const double y = residues(peptide.substr(i)) + water + proton;
      ions += (ions.empty() ? "" : ",") + std::to_string(b) + ":100," + std::to_string(y) + ":100";
    }
    const std::string line = std::to_string(mr) + " FROM(" + std::to_string((mr + 2 * proton) / 2) +
                             ",2+) IONS(" + ions + ")";
    std::vector<QueryPrecursor> precursors;
    QueryLineBuffers buffers;
    ASSERT_TRUE(parseQuery(&queryContext, holder.array, line, precursors, 1, false, false,
                           nullptr, buffers, true, 0));
    ASSERT_EQ(holder.array.queries.size(), 1u);
    holder.array.sortAndPrepare(false, true);
    ASSERT_EQ(holder.array.massIndexes.size(), 1u);
  }

  ChunkGroupSources sources() {
    ChunkGroupSources src;
    src.queries = &holder.array;
    src.components = {&groups.groups[0]};
    src.mainComponent = groups.mainComponent.get();
    makeTrypsin(trypsin);
    src.rules = &trypsin;
    src.missedCleavages = 1;
    src.ionContext = &ionContext;
    src.modLimits.tableDimension = data.maxIons;
    src.maxSeriesColumns = views.columns.at(0).primaryCount;
    return src;
  }

  CModGroups groups;
  std::unique_ptr<ModGroupsQuerySource> querySource;
  FakeInputContext input;
  CSearchParameters search;
  SearchData data{nullptr};
  EngineOptions options;
  QueryNeighbours neighbours;
  QueryContext queryContext;
  QueryArrayHolder holder;
  FragmentMasses fragments;
  IonScoreSearchViews views;
  IonScoreContext ionContext;
  CCleaveRules trypsin;
};

}  // namespace korvex::test
