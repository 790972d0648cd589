/*
 * Builds and recycles the record that scores one database entry. The constructor prepares one
 * match slot per query, reset() returns the slots touched since the last reset to their unmatched
 * state, and the rank functions condense the iteration ranks into bestRank and topCount. Writes
 * that bypass touchQuery are cleared only after touchAllQueries.
 */
#include "nph_korvex/results/protein_work_record.h"

#include <algorithm>
#include <limits>

#include "nph_korvex/results/modded_peptide_part.h"

namespace korvex {

CProteinWorkRecord::CProteinWorkRecord(const ResultsContext& context, const WorkRecordShape& shape)
    : queryCount(std::max(context.queryCount(), 0)) {
  const int extra = context.clusterMode() == 1 ? 1 : 0;
  queries.resize(static_cast<std::size_t>(queryCount));
  for (int q = 0; q < queryCount; ++q) {
    QueryMatch& m = queries[static_cast<std::size_t>(q)];
    // The slot starts with the no-match value a reset leaves, because reset() skips slots that
    // were not touched.
    m.massError = std::numeric_limits<std::int32_t>::max();
    m.modded = context.makeModdedPeptide(context.queryLongestPeptide(q) + extra, shape.options);
    if (auto* stored = dynamic_cast<StoredModdedPeptide*>(m.modded.get())) {
      m.storedRecord = &stored->record();
    }
    if (shape.tagQueries) m.tagMatch = context.makeTagMatch();
  }
  m_touched.assign(queries.size(), 0);
  m_touchedSlots.reserve(queries.size());
}

void CProteinWorkRecord::resetQuery(QueryMatch& m) {
  m.matched = 0;
  m.matchFlags = 0;
  m.matchScore = 0.0;
  m.countAsUnmatched = 0;
  m.ionSummary.seriesA = 0;
  m.ionSummary.seriesB = 0;
  m.massError = std::numeric_limits<std::int32_t>::max();
  if (m.tagMatch) m.tagMatch->reset();
}

// An entry touches a few of the chunk's queries (those whose window one of
// its peptides fell in); walking all of them per entry cost more than the
// matching of many entries.
void CProteinWorkRecord::reset() {
  if (m_allTouched) {
    for (QueryMatch& m : queries) resetQuery(m);
    m_allTouched = false;
  } else {
    for (const std::int32_t slot : m_touchedSlots) resetQuery(queries[static_cast<std::size_t>(slot)]);
  }
  // Needed after both branches: a flag left at 1 would stop touchQuery from listing the slot
  // again, and the next reset would miss it.
  for (const std::int32_t slot : m_touchedSlots) m_touched[static_cast<std::size_t>(slot)] = 0;
  m_touchedSlots.clear();
  hasMatches = false;
}

// Ranks 3, 0 and 12 with ten hits to keep give bestRank 0 and topCount 2.
void CProteinWorkRecord::recomputeRankSummary(int iterations, int hitsToKeep) {
  std::int32_t best = std::numeric_limits<std::int32_t>::max();
  std::int32_t top = 0;
  for (int i = 0; i < iterations; ++i) {
    best = std::min(best, iterationRank[static_cast<std::size_t>(i)]);
    if (iterationRank[static_cast<std::size_t>(i)] < hitsToKeep) ++top;
  }
  bestRank = iterations > 0 ? best : 0;
  topCount = top;
}

void CProteinWorkRecord::clearRanks(int iterations, int hitsToKeep) {
  iterationRank.fill(0);
  recomputeRankSummary(iterations, hitsToKeep);
}

}  // namespace korvex
