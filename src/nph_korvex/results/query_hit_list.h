// CQueryHitList: the best protein work records of a peptide mass
// fingerprint search, per search context and merged in the master lists.
//
// The list owns capacity + 1 records (capacity = 4 x the protein hits to
// report): the kept ones in order, then the spare, which is the work record
// of the entry being searched. insert() takes the scored spare in or refuses
// it and returns the new spare; records only change places.
//
// With several intensity iterations each record carries its rank in every
// iteration; a record is kept while it ranks among the hits to report in at
// least one iteration, and the worst kept record (largest best rank, then
// fewest iterations in the top) makes room for a better one.
//
// A list that merges others without a capacity of its own points at their
// records; those lists must outlive it. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nph_korvex/results/protein_work_record.h"

namespace korvex {

class CQueryHitList {
 public:
  explicit CQueryHitList(const ResultsContext& context);
  CQueryHitList(const CQueryHitList&) = delete;
  CQueryHitList& operator=(const CQueryHitList&) = delete;

  void init(bool keepHits, const WorkRecordShape& shape);
  // Clears the thresholds and empties the list; with release, frees every
  // record as well.
  void free(bool release);
  // Takes the scored spare in or refuses it; returns the new spare.
  CProteinWorkRecord* insert(CProteinWorkRecord* record);
  void merge(CQueryHitList& other);
  void sortByIteration(int iteration);
  int firstDifferingRank(int iteration) const;

  CProteinWorkRecord* spare() const { return m_items.empty() ? nullptr : m_items[m_count]; }
  std::span<CProteinWorkRecord* const> kept() const {
    return {m_items.data(), static_cast<std::size_t>(m_count)};
  }
  bool isPmf() const { return m_isPmf; }
  int capacity() const { return m_capacity; }
  int count() const { return m_count; }
  int hitsToKeep() const { return m_hitsToKeep; }
  int ownedRecordCount() const { return static_cast<int>(m_owned.size()); }
  double threshold() const { return m_threshold; }
  double iterationThreshold(int i) const {
    return m_iterationThreshold[static_cast<std::size_t>(i)];
  }

 private:
  int iterations() const;
  void insertOneIteration(CProteinWorkRecord* record);
  void insertIterations(CProteinWorkRecord* record);
  void updateIterationThresholds(const CProteinWorkRecord& record, int iterations);

  const ResultsContext& m_context;
  int m_queryCount = 0;
  bool m_isPmf = false;
  std::vector<CProteinWorkRecord*> m_items;  // capacity + 1 slots; [count] is the spare
  int m_capacity = 0;
  int m_count = 0;
  int m_hitsToKeep = 0;
  std::array<double, kMaxIntensityIterations> m_iterationThreshold{};
  double m_threshold = 0.0;
  std::vector<std::unique_ptr<CProteinWorkRecord>> m_owned;
};

}  // namespace korvex
