/*
 * Builds, for each component row of each modification group, a table from mass buckets to query
 * numbers. Masses are integers in 1/65536 Da, so a shift by 15 bits gives a bucket 0.5 Da wide.
 * build needs the plain queries in mass order at the front of the array, with the length limits
 * and counts already set; buildMassIndexes runs it row by row and stops at the first row that
 * fails.
 */
#include "nph_korvex/input/query_mass_index.h"

#include <algorithm>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/input/query_array.h"

namespace korvex {
namespace {

// A mass plus a terminal sum that may be negative, never below 0.
std::int64_t withTerminal(std::int64_t mass, std::int32_t terminal) {
  return std::max<std::int64_t>(0, mass + terminal);
}

}  // namespace

bool CQueryMassIndex::build(const CQueryArray& array, const ResidueMassBounds& row,
                            std::int32_t allowance) {
  const std::int64_t shortest = array.minLength;
  const std::int64_t longest = array.maxLengthNonEtag;
  const std::int64_t lowest =
      withTerminal(std::int64_t{row.minResidue} * shortest, row.minTerminal);
  std::int64_t highest = withTerminal(std::int64_t{row.maxResidue} * longest, row.maxTerminal);
  // Near the top the range is simply set to 16000 Da. With a heaviest residue of 186 Da the
  // division gives 86, so a longest peptide of 85 residues or more takes this path.
  if (row.maxResidue > 0 && longest >= kHeaviestPeptideMass / row.maxResidue - 1) {
    highest = kHeaviestPeptideMass;
  }
  highest = std::min<std::int64_t>(highest, kHeaviestPeptideMass);
  binRangeLow = static_cast<std::int32_t>(lowest);
  binRangeHigh = static_cast<std::int32_t>(highest);
  firstBucket = binRangeLow >> 15;
  lastBucket = binRangeHigh >> 15;
  // A range that lies within one bucket fails as well.
  if (firstBucket >= lastBucket) {
    reportSearchMessage(3, __LINE__, __FILE__, lastBucket - firstBucket, array.minLength,
                        array.maxLengthNonEtag);
    return false;
  }

  const std::int32_t plain = array.nonEtagCount;
  if (plain > 0) {
    const QUERY& first = *array.queries.front();
    const QUERY& last = *array.queries[static_cast<std::size_t>(plain - 1)];
    lowestQueryMass = allowance < first.lowerMass ? first.lowerMass - allowance : first.lowerMass;
    // The heaviest terminal sum leaves the smallest residue mass, hence maxTerminal for the lower
    // bound and minTerminal for the upper one.
    lowestResidueMass = static_cast<std::int32_t>(
        std::max<std::int64_t>(0, std::int64_t{lowestQueryMass} - row.maxTerminal));
    highestQueryMass = last.upperMass;
    highestResidueMass = static_cast<std::int32_t>(
        std::max<std::int64_t>(0, std::int64_t{highestQueryMass} - row.minTerminal));
  }
  if (array.hasEtagQueries) {
    // Etag queries open the residue range fully, whatever the plain queries' windows allow.
    highestResidueMass = kHeaviestPeptideMass;
    lowestResidueMass = 0;
  }

  const std::int32_t buckets = lastBucket - firstBucket + 10;
  firstQuery.assign(static_cast<std::size_t>(buckets), -1);
  lastQuery.assign(static_cast<std::size_t>(buckets), -1);
  for (std::int32_t i = 0; i < plain; ++i) {
    const QUERY& query = *array.queries[static_cast<std::size_t>(i)];
    // The extra bucket below makes up for the fractions lost in the shifts. With firstBucket 200,
    // no allowance and a window of 500.2 to 500.8 Da, the query enters buckets 799 to 801.
    const std::int32_t from =
        std::max(0, (query.lowerMass >> 15) - firstBucket - (allowance >> 15) - 1);
    const std::int32_t to = std::min(buckets, (query.upperMass >> 15) - firstBucket + 1);
    for (std::int32_t b = from; b < to; ++b) {
      if (firstQuery[static_cast<std::size_t>(b)] < 0) firstQuery[static_cast<std::size_t>(b)] = i;
      lastQuery[static_cast<std::size_t>(b)] = std::max(lastQuery[static_cast<std::size_t>(b)], i);
    }
  }
  nextOccupied = nextOccupiedBuckets(firstQuery, lastQuery);
  return true;
}

std::vector<std::int32_t> nextOccupiedBuckets(std::span<const std::int32_t> firstQuery,
                                              std::span<const std::int32_t> lastQuery) {
  const auto buckets = static_cast<std::int32_t>(std::min(firstQuery.size(), lastQuery.size()));
  std::vector<std::int32_t> next(static_cast<std::size_t>(buckets), buckets);
  // Going down from the top lets an empty bucket copy its neighbour's answer: with buckets 1 and 3
  // of 5 occupied, the result is 1, 1, 3, 3, 5.
  for (std::int32_t b = buckets - 1; b >= 0; --b) {
    const auto at = static_cast<std::size_t>(b);
    const bool occupied = firstQuery[at] >= 0 && lastQuery[at] >= 0;
    next[at] = occupied ? b : b + 1 < buckets ? next[at + 1] : buckets;
  }
  return next;
}

bool buildMassIndexes(CQueryArray& array, const QueryModGroupSource& groups) {
  const std::int32_t allowance = groups.massStepAllowance();
  for (int g = 0; g < groups.groupCount(); ++g) {
    std::vector<CQueryMassIndex> rows(static_cast<std::size_t>(groups.componentRowCount(g)));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].build(array, groups.componentRowBounds(g, static_cast<int>(r)), allowance)) {
        return false;
      }
    }
    array.massIndexes.push_back(std::move(rows));
  }
  return true;
}

}  // namespace korvex
