// The chunk's prepared queries as the peptide matcher reads them: one
// MatchQuery per query of the array (same order, so a query's slot is its
// place in the array) with the mass set of the modification group searched,
// the bins of a component row's query mass index, and the pattern test the
// matcher calls through MatchServices.
//
// Built on the main thread after the chunk's queries are prepared; read by
// the search threads. The table points into the queries (their patterns and
// comp() rows), which must stay unchanged while it is used.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/scoring/peptide_matching.h"

namespace korvex {

class QUERY;
class CQueryMassIndex;

class MatchQueryTable {
 public:
  MatchQueryTable() = default;
  // The view points into the object's own storage.
  MatchQueryTable(const MatchQueryTable&) = delete;
  MatchQueryTable& operator=(const MatchQueryTable&) = delete;

  // group: the modification group searched (-1: the main component's sets).
  void build(std::span<const std::shared_ptr<QUERY>> queries, int group);
  std::span<const MatchQuery> queries() const { return m_queries; }

 private:
  std::vector<MatchQuery> m_queries;
  std::vector<std::vector<CompositionTerm>> m_composition;
};

QueryBins queryBinsOf(const CQueryMassIndex& index);

// MatchServices::testPattern for queries of a MatchQueryTable (patterns is
// the query): the group's seq() patterns must all match the peptide.
bool testQueryPattern(void* self, const void* patterns, std::int32_t group, const char* peptide,
                      std::int32_t length);

}  // namespace korvex
