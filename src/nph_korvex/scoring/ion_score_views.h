// The scorer's read-only views filled from the search's real tables: a
// prepared QUERY as an IonScoreQuery, and the per-instrument rule flags and
// ion-series columns with the ion-score tables as an IonScoreContext. Also
// the per-chunk set-up that builds those tables in order.
//
// Everything here runs on the main thread before the search threads of a
// chunk start; the views point into records that stay unchanged while the
// threads run.
#pragma once

#include <vector>

#include "nph_korvex/mods/tag_scoring.h"
#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/input/ion_series_table.h"

namespace korvex {

class CSearchParameters;
class SearchData;
struct QueryArrayHolder;

// The view of a prepared query; it points into the query's peak windows
// and bin index.
IonScoreQuery ionScoreQueryOf(const QUERY& query);

// The search-wide views of one chunk; keep it alive while the threads run.
struct IonScoreSearchViews {
  IonScoreTables tables;
  std::vector<InstrumentRuleFlags> rules;
  std::vector<IonSeriesColumns> columns;
  std::vector<TagInstrumentSeries> tagSeries;

  IonScoreContext context(std::int32_t minPeakIteration, std::int32_t job) const;
};

// The per-chunk set-up: builds every instrument's offset lists from masses,
// keeps the largest series counts in the search parameters and builds the
// ion-score tables. False when the fragment tolerance unit has no tables
// (the caller reports message 21).
bool prepareChunkIonTables(CSearchParameters& search, SearchData& data,
                           const QueryArrayHolder& holder, const FragmentMasses& masses,
                           bool doubleIons);

// The views of the search's instruments (records other than
// IonSeriesInstrumentTables get default columns) and of data's tables.
IonScoreSearchViews ionScoreViewsOf(const CSearchParameters& search, const SearchData& data);

}  // namespace korvex
