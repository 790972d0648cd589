// The records a chunk's query sections are written from: what each query's
// section shows, read from the query and its source alone. They hold
// nothing of the chunk's other output (its lists, its query numbers), so
// they can be made while the chunk is still being searched, on another
// thread: the search reads the queries and writes none of what a section
// shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "nph_korvex/output/query_sections.h"

namespace korvex {

class CQueryArray;
class QUERY;
class QUERY_SOURCE;

class QuerySectionRecords {
 public:
  // The instrument record a query's section shows (null: its name only).
  using InstrumentOf = std::function<std::optional<QuerySectionInstrument>(const QUERY& query)>;

  QuerySectionRecords() = default;
  // queries (not owned; null: no queries) must outlive the records' use.
  QuerySectionRecords(const CQueryArray* queries, InstrumentOf instrument);

  int count() const;
  QuerySectionRecord record(int position) const;
  // The query's source (null when the chunk has none).
  const QUERY_SOURCE* sourceOf(const QUERY& query) const;

 private:
  const CQueryArray* m_queries = nullptr;
  InstrumentOf m_instrument;
  // The chunk's sources by their index, in ascending order (the first of
  // an index first), so that finding a query's source does not walk the
  // chunk's sources: one block rather than a node per source to make.
  std::vector<std::pair<std::int32_t, const QUERY_SOURCE*>> m_sourceByIndex;
};

}  // namespace korvex
