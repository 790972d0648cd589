#include "nph_korvex/results/query_array_state.h"

#include <algorithm>
#include <unordered_map>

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

  // Each query's group and precursor; firstAt[g][p] is the lowest position
  // of a query of that precursor (-1: none).
  std::vector<std::int32_t> precursorOf(n, 0);
  std::vector<std::vector<std::int32_t>> firstAt(sources.size());
  std::unordered_map<const QUERY*, std::int32_t> positionOf;
  for (std::size_t q = 0; q < n; ++q) {
    const QUERY& query = *queries[q];
    positionOf.emplace(&query, static_cast<std::int32_t>(q));
    m_queryPeaks[q] = query.peakCount;
    m_queryFlags[q] = static_cast<std::uint32_t>(query.flags);
    const std::int32_t s = query.sourceIndex;
    std::size_t group = firstAt.size();
    if (s >= 0 && static_cast<std::size_t>(s) < sources.size() && sources[static_cast<std::size_t>(s)]) {
      group = static_cast<std::size_t>(s);
      precursorOf[q] = std::max(query.precursorIndex, 0);
    } else {
      firstAt.emplace_back();
    }
    m_queryGroup[q] = static_cast<std::int32_t>(group);
    auto& slots = firstAt[group];
    const auto p = static_cast<std::size_t>(precursorOf[q]);
    if (p >= slots.size()) slots.resize(p + 1, -1);
    if (slots[p] < 0) slots[p] = static_cast<std::int32_t>(q);
  }

  // The source remembers which query its precursor made first; that one
  // stands for the entry when it is still a query of this precursor.
  for (std::size_t g = 0; g < sources.size(); ++g) {
    if (!sources[g]) continue;
    const auto& made = sources[g]->firstQueries;
    auto& slots = firstAt[g];
    for (std::size_t p = 0; p < made.size() && p < slots.size(); ++p) {
      const auto it = positionOf.find(made[p]);
      if (it == positionOf.end()) continue;
      const auto q = static_cast<std::size_t>(it->second);
      if (m_queryGroup[q] == static_cast<std::int32_t>(g) &&
          precursorOf[q] == static_cast<std::int32_t>(p)) {
        slots[p] = it->second;
      }
    }
  }

  m_entryFirst.assign(firstAt.size(), {});
  std::vector<std::vector<std::int32_t>> entryOf(firstAt.size());
  m_entryCount = 0;
  for (std::size_t g = 0; g < firstAt.size(); ++g) {
    entryOf[g].assign(firstAt[g].size(), -1);
    for (std::size_t p = 0; p < firstAt[g].size(); ++p) {
      if (firstAt[g][p] < 0) continue;
      entryOf[g][p] = static_cast<std::int32_t>(m_entryFirst[g].size());
      m_entryFirst[g].push_back(firstAt[g][p]);
      ++m_entryCount;
    }
  }
  for (std::size_t q = 0; q < n; ++q) {
    const auto g = static_cast<std::size_t>(m_queryGroup[q]);
    m_queryEntry[q] = entryOf[g][static_cast<std::size_t>(precursorOf[q])];
  }
}

}  // namespace korvex
