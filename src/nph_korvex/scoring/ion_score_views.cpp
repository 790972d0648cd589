/*
 * Connects the search's parameters and queries to the ion scorer. For a chunk, the instrument
 * series tables are built first and their largest series counts size the probability tables; the
 * per-instrument views are then collected from both. Queries and search views are turned into
 * light structs that mostly point into their source, so the sources must outlive them and stay
 * unchanged while scoring runs.
 */
#include "nph_korvex/scoring/ion_score_views.h"

#include <algorithm>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/scoring/ion_score_tables.h"
#include "nph_korvex/scoring/tag_query_scoring.h"

namespace korvex {

// Peaks and bin index are borrowed from the query, while the counts per level are copied.
IonScoreQuery ionScoreQueryOf(const QUERY& query) {
  IonScoreQuery view;
  view.peakWindows = query.selectedPeaks.data();
  view.windowCount = query.selectedPeakCount;
  for (std::size_t level = 0; level < view.rankCounts.size(); ++level) {
    const PeakLevelCounts& counts = query.levelCounts[level];
    view.rankCounts[level] = {counts.bothOrNeither, counts.bOnly, counts.yOnly, counts.all};
  }
  view.binIndex = query.binIndex.data();
  // -1 marks an empty index, whatever binCount says.
  view.highestBin = query.binIndex.empty() ? -1 : query.binCount;
  view.mr = query.mr;
  view.totalIntensity = query.levelIntensity[kPeakLevels - 1];
  view.charge = query.charge;
  view.queryNumber = query.position1;
  view.instrument = query.instrumentIndex;
  return view;
}

IonScoreContext IonScoreSearchViews::context(std::int32_t minPeakIteration,
                                             std::int32_t job) const {
  IonScoreContext view;
  // Points into this object, so it must stay in place while the context is used.
  view.tables = &tables;
  view.instrumentRules = rules.data();
  view.ionSeries = columns.data();
  view.tagSeries = tagSeries.data();
  view.tagSeriesCount = tagSeries.size();
  view.minPeakIteration = minPeakIteration;
  view.job = job;
  return view;
}

bool prepareChunkIonTables(CSearchParameters& search, SearchData& data,
                           const QueryArrayHolder& holder, const FragmentMasses& masses,
                           bool doubleIons) {
  // Cleared first so that maxima from an earlier chunk do not carry over.
  search.maxSeriesCount = 0;
  search.maxDoubleSeriesCount = 0;
  for (const auto& instrument : search.instrumentTables) {
    auto* tables = dynamic_cast<IonSeriesInstrumentTables*>(instrument.get());
    if (tables == nullptr) continue;
    tables->build(masses);
    // The two maxima may come from different instruments: 6 single with 2 double and 4 single with
    // 5 double give 6 and 5.
    search.maxSeriesCount = std::max(search.maxSeriesCount, tables->table.singleSeriesCount);
    search.maxDoubleSeriesCount =
        std::max(search.maxDoubleSeriesCount, tables->table.doubleSeriesCount);
  }
  return setupIonScoreTables(data, search.fragmentTolerance, search.fragmentToleranceUnit, holder,
                             search.maxSeriesCount, search.maxDoubleSeriesCount, doubleIons);
}

IonScoreSearchViews ionScoreViewsOf(const CSearchParameters& search, const SearchData& data) {
  IonScoreSearchViews views;
  // Taken after prepareChunkIonTables, since rebuilding the tables can move the storage these
  // pointers refer to.
  views.tables = ionScoreTablesOf(data);
  for (const auto& instrument : search.instrumentTables) {
    const auto* tables = dynamic_cast<const IonSeriesInstrumentTables*>(instrument.get());
    if (tables == nullptr) {
      // An instrument without series tables still gets an entry in all three lists, which keeps
      // them parallel and in instrument order.
      views.rules.emplace_back();
      views.columns.push_back(ionSeriesTable().columns());
      views.tagSeries.emplace_back();
      continue;
    }
    views.rules.push_back(ruleFlagsOf(tables->rules));
    views.columns.push_back(tables->table.columns());
    views.tagSeries.push_back(tagSeriesOf(tables->table, tables->rules));
  }
  return views;
}

}  // namespace korvex
