// QueryArrayState: the chunk's queries as the master lists read them, taken
// from the query array. A spectrum group is a query source (one line of the
// upload), a precursor entry is one of the source's precursors (a FROM term),
// and every charge tried for that precursor made one query of the entry.
// A query's index is its position in the array's queries.
//
// refresh() takes the groups, entries, peak counts and flags once per chunk,
// after the array has been sorted and prepared (sources and queries
// renumbered). Within a group the entries follow the precursor order;
// precursors that kept no query in the chunk get no entry. A query whose
// source index names no source of the array is a group of its own, after
// the sources' groups.
//
// Thread-safety: main thread only, while no search thread runs.
#pragma once

#include <cstdint>
#include <vector>

#include "nph_korvex/results/master_results.h"

namespace korvex {

class CQueryArray;

class QueryArrayState : public MasterQueryState {
 public:
  // The array must outlive this object. Takes the first values (refresh).
  explicit QueryArrayState(const CQueryArray& queries);

  void refresh();
  // The chunk bookkeeping's running totals of the earlier chunks.
  void setEarlierChunks(int queries, int precursorEntries) {
    m_earlierQueries = queries;
    m_earlierEntries = precursorEntries;
  }
  // The chunk's precursor entries (what the running total adds per chunk).
  int precursorEntryCount() const { return m_entryCount; }

  int groupCount() const override { return static_cast<int>(m_entryFirst.size()); }
  int groupEntryCount(int group) const override {
    return static_cast<int>(m_entryFirst[static_cast<std::size_t>(group)].size());
  }
  int entryFirstQuery(int group, int entry) const override {
    return m_entryFirst[static_cast<std::size_t>(group)][static_cast<std::size_t>(entry)];
  }
  int queryGroup(int query) const override { return m_queryGroup[static_cast<std::size_t>(query)]; }
  int queryEntry(int query) const override { return m_queryEntry[static_cast<std::size_t>(query)]; }
  int queryPeakCount(int query) const override {
    return m_queryPeaks[static_cast<std::size_t>(query)];
  }
  std::uint32_t queryFlags(int query) const override {
    return m_queryFlags[static_cast<std::size_t>(query)];
  }
  int earlierUnits(bool byPrecursorEntry) const override {
    return byPrecursorEntry ? m_earlierEntries : m_earlierQueries;
  }

 private:
  const CQueryArray& m_array;
  // [group][entry] -> the query made first from the entry.
  std::vector<std::vector<std::int32_t>> m_entryFirst;
  std::vector<std::int32_t> m_queryGroup;
  std::vector<std::int32_t> m_queryEntry;
  std::vector<std::int32_t> m_queryPeaks;
  std::vector<std::uint32_t> m_queryFlags;
  int m_entryCount = 0;
  int m_earlierQueries = 0;
  int m_earlierEntries = 0;
};

}  // namespace korvex
