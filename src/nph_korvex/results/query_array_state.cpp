#include "nph_korvex/results/query_array_state.h"

#include <algorithm>

#include "nph_korvex/input/query_array.h"

namespace korvex {

QueryArrayState::QueryArrayState(const CQueryArray& queries) : m_array(queries) { refresh(); }

void QueryArrayState::refresh() {
  const auto& queries = m_array.queries;
  const auto& sources = m_array.sources;
  const std::size_t n = queries.size();
  m_queryGroup.assign(n, 0);
  m_queryEntry.assign(n, 0);
  m_queryPeaks.assign(n, 0);
  m_queryFlags.assign(n, 0);

  // Each query's group and precursor, and each group's precursor slots
  // (as many as its highest precursor + 1), laid end to end.
  std::vector<std::int32_t> precursorOf(n, 0);
  std::vector<std::size_t> slotsOf(sources.size(), 0);
  std::size_t groups = sources.size();
  for (std::size_t q = 0; q < n; ++q) {
    const QUERY& query = *queries[q];
    m_queryPeaks[q] = query.peakCount;
    m_queryFlags[q] = static_cast<std::uint32_t>(query.flags);
    const std::int32_t s = query.sourceIndex;
    std::size_t group = groups;
    if (s >= 0 && static_cast<std::size_t>(s) < sources.size() && sources[static_cast<std::size_t>(s)]) {
      group = static_cast<std::size_t>(s);
      precursorOf[q] = std::max(query.precursorIndex, 0);
    } else {
      ++groups;
      slotsOf.push_back(0);
    }
    m_queryGroup[q] = static_cast<std::int32_t>(group);
    slotsOf[group] = std::max(slotsOf[group], static_cast<std::size_t>(precursorOf[q]) + 1);
  }
  std::vector<std::size_t> slotStart(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) slotStart[g + 1] = slotStart[g] + slotsOf[g];

  // firstAt: the lowest position of a query of the slot's precursor (-1:
  // none). made: the position of the query the source remembers making
  // first for that precursor, when it is still a query of it here; that one
  // stands for the entry.
  std::vector<std::int32_t> firstAt(slotStart[groups], -1);
  std::vector<std::int32_t> made(slotStart[groups], -1);
  for (std::size_t q = 0; q < n; ++q) {
    const auto g = static_cast<std::size_t>(m_queryGroup[q]);
    const auto p = static_cast<std::size_t>(precursorOf[q]);
    const std::size_t slot = slotStart[g] + p;
    if (firstAt[slot] < 0) firstAt[slot] = static_cast<std::int32_t>(q);
    if (g >= sources.size() || made[slot] >= 0) continue;
    const auto& remembered = sources[g]->firstQueries;
    if (p < remembered.size() && remembered[p] == queries[q].get()) {
      made[slot] = static_cast<std::int32_t>(q);
    }
  }

  m_entryFirst.resize(groups);
  std::vector<std::int32_t> entryOf(slotStart[groups], -1);
  m_entryCount = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    std::vector<std::int32_t>& entries = m_entryFirst[g];
    entries.clear();
    for (std::size_t slot = slotStart[g]; slot < slotStart[g + 1]; ++slot) {
      if (firstAt[slot] < 0) continue;
      entryOf[slot] = static_cast<std::int32_t>(entries.size());
      entries.push_back(made[slot] >= 0 ? made[slot] : firstAt[slot]);
      ++m_entryCount;
    }
  }
  for (std::size_t q = 0; q < n; ++q) {
    const auto g = static_cast<std::size_t>(m_queryGroup[q]);
    m_queryEntry[q] = entryOf[slotStart[g] + static_cast<std::size_t>(precursorOf[q])];
  }
}

}  // namespace korvex
