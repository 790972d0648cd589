// CQueryMassIndex: for one modification group's component row (one set of
// residue and terminal masses), which queries a peptide mass can match,
// found through 0.5-Da buckets instead of a search of the sorted queries.
//
// Built on the main thread when a chunk is prepared (sortAndPrepare), read
// by the search threads afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/input/query_preparation.h"

namespace korvex {

class CQueryArray;

// 16000 Da in 1/65536 Da: the heaviest peptide mass the search considers.
inline constexpr std::int32_t kHeaviestPeptideMass = 0x3e800000;

class CQueryMassIndex {
 public:
  // Fills the index for a component row from the array's plain queries (in
  // mass order) and its peptide length limits. False after the fatal
  // message 3 when the row's peptide mass range is empty.
  bool build(const CQueryArray& array, const ResidueMassBounds& row, std::int32_t allowance);

  std::int32_t lowestQueryMass = 0;
  std::int32_t highestQueryMass = 0;
  std::int32_t lowestResidueMass = 0;
  std::int32_t highestResidueMass = 0;
  std::int32_t firstBucket = 0;
  std::int32_t lastBucket = 0;
  std::int32_t binRangeLow = 0;
  std::int32_t binRangeHigh = kHeaviestPeptideMass;
  // Per 0.5-Da bucket from firstBucket: the first and last query (mass
  // order) whose window reaches it, -1 for none.
  std::vector<std::int32_t> firstQuery;
  std::vector<std::int32_t> lastQuery;
  // Per bucket: the first bucket from it on that a query reaches (the
  // bucket count when none does), so that a mass range is ruled out with
  // one look-up.
  std::vector<std::int32_t> nextOccupied;
};

// Per bucket, the first bucket from it on where both lists name a query
// (the bucket count when none does).
std::vector<std::int32_t> nextOccupiedBuckets(std::span<const std::int32_t> firstQuery,
                                              std::span<const std::int32_t> lastQuery);

// One array of indexes per modification group, one index per component row,
// appended to array.massIndexes. False when a row's range is empty.
bool buildMassIndexes(CQueryArray& array, const QueryModGroupSource& groups);

}  // namespace korvex
