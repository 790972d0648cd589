/*
 * Keeps the best protein records of a search in a bounded list with one spare slot behind it.
 * init() sizes the list and makes the records; insert() then refuses or places each scored record
 * and hands back the one to fill next. With one iteration the list stays sorted and its last
 * record sets the threshold once it is full. With several, ranks per iteration decide and the
 * records stand unsorted until sortByIteration(). merge() takes pointers to another list's
 * records, and free() restores the list's own.
 */
#include "nph_korvex/results/query_hit_list.h"

#include <algorithm>

#include "nph_korvex/results/score_key.h"

namespace korvex {

namespace {

// Start value of the minimum in updateIterationThresholds.
constexpr double kNoThreshold = 2147483647.0;

// The kept record stays before the newcomer: a better score, or the same
// score and a lower entry number.
bool staysBefore(const CProteinWorkRecord& kept, const CProteinWorkRecord& record, int i) {
  // Scores are compared by key, as in insert's threshold test. With equal keys and equal entry
  // numbers the newcomer goes first.
  const auto k = scoreKey(kept.iterationScore[static_cast<std::size_t>(i)]);
  const auto r = scoreKey(record.iterationScore[static_cast<std::size_t>(i)]);
  return k > r || (k == r && kept.entry < record.entry);
}

}  // namespace

CQueryHitList::CQueryHitList(const ResultsContext& context)
    : m_context(context),
      m_queryCount(context.queryCount()),
      m_isPmf(context.reportsProteinHits()) {}

int CQueryHitList::iterations() const {
  // At least 1 because insert reads iteration 0 unconditionally, at most the length of the
  // records' iteration arrays.
  return std::clamp(m_context.intensityIterations(), 1, kMaxIntensityIterations);
}

void CQueryHitList::init(bool keepHits, const WorkRecordShape& shape) {
  m_isPmf = m_context.reportsProteinHits();
  m_queryCount = m_context.queryCount();
  m_hitsToKeep = keepHits ? m_context.proteinHitsToReport() : 0;
  if (m_hitsToKeep < 0) {
    free(true);
    m_hitsToKeep = 0;
    return;
  }
  // 50 hits to keep give 200 kept places and, with the spare, 201 records. Without protein hits
  // only the spare is made.
  m_capacity = m_isPmf ? 4 * m_hitsToKeep : 0;
  const std::size_t wanted = static_cast<std::size_t>(m_capacity) + 1;
  const bool sameShape = !m_owned.empty() && m_owned.front()->queryCount == m_queryCount;
  if (m_owned.size() != wanted || !sameShape) {
    m_owned.clear();
    m_owned.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
      m_owned.push_back(std::make_unique<CProteinWorkRecord>(m_context, shape));
    }
  }
  m_items.resize(wanted);
  // Undoes the reordering of earlier inserts and drops pointers taken over by a merge.
  for (std::size_t i = 0; i < wanted; ++i) m_items[i] = m_owned[i].get();
  m_count = 0;
  m_iterationThreshold.fill(0.0);
  m_threshold = 0.0;
}

void CQueryHitList::free(bool release) {
  m_iterationThreshold.fill(0.0);
  m_threshold = 0.0;
  m_count = 0;
  if (release) {
    m_items.clear();
    m_owned.clear();
    m_capacity = 0;
    return;
  }
  // Drop any records borrowed from merged lists; ours come back in order.
  m_items.resize(m_owned.size());
  for (std::size_t i = 0; i < m_owned.size(); ++i) m_items[i] = m_owned[i].get();
  m_capacity = m_owned.empty() ? 0 : static_cast<int>(m_owned.size()) - 1;
}

CProteinWorkRecord* CQueryHitList::insert(CProteinWorkRecord* record) {
  if (m_capacity <= 0 || m_items.empty() || record == nullptr) return record;
  // The record takes the spare slot first, so a refusal needs no further move.
  m_items[static_cast<std::size_t>(m_count)] = record;
  const int n = iterations();
  record->clearRanks(n, m_hitsToKeep);
  std::int32_t best = scoreKey(record->iterationScore[0]);
  for (int i = 1; i < n; ++i) {
    best = std::max(best, scoreKey(record->iterationScore[static_cast<std::size_t>(i)]));
  }
  // The best score of all iterations must exceed the lowest iteration threshold; with thresholds
  // 40 and 25, a best score of 25 is refused.
  if (best <= scoreKey(m_threshold)) return record;
  if (n == 1) {
    insertOneIteration(record);
  } else {
    insertIterations(record);
  }
  // This is the refused record, the one pushed out of a full list, or the next unused one after
  // the list grew.
  return m_items[static_cast<std::size_t>(m_count)];
}

void CQueryHitList::insertOneIteration(CProteinWorkRecord* record) {
  int j = m_count;
  while (j > 0 && !staysBefore(*m_items[static_cast<std::size_t>(j - 1)], *record, 0)) {
    m_items[static_cast<std::size_t>(j)] = m_items[static_cast<std::size_t>(j - 1)];
    --j;
  }
  m_items[static_cast<std::size_t>(j)] = record;
  // In a full list of 200 the shift moved the last record from index 199 to 200, the spare slot,
  // and the count stays 200.
  m_count = std::min(m_count + 1, m_capacity);
  m_threshold = m_count == m_capacity
                    ? m_items[static_cast<std::size_t>(m_count - 1)]->iterationScore[0]
                    : 0.0;
}

// Ranks the record against each kept one, per iteration, counting from 0. Ranks matter only below
// m_hitsToKeep, so counting stops there.
void CQueryHitList::insertIterations(CProteinWorkRecord* record) {
  const int n = iterations();
  const int h = m_hitsToKeep;
  int worst = -1;
  for (int k = 0; k < m_count; ++k) {
    CProteinWorkRecord& kept = *m_items[static_cast<std::size_t>(k)];
    bool keptChanged = false;
    for (int i = 0; i < n; ++i) {
      auto& rank = record->iterationRank[static_cast<std::size_t>(i)];
      if (rank >= h) continue;
      if (staysBefore(kept, *record, i)) {
        // Behind a kept record that is itself outside the top h, the newcomer must be outside too,
        // so its rank jumps to h.
        rank = kept.iterationRank[static_cast<std::size_t>(i)] >= h ? h : rank + 1;
      } else {
        ++kept.iterationRank[static_cast<std::size_t>(i)];
        keptChanged = true;
      }
    }
    record->recomputeRankSummary(n, h);
    if (keptChanged) kept.recomputeRankSummary(n, h);
    updateIterationThresholds(kept, n);
    if (record->bestRank >= h) {
      updateIterationThresholds(*record, n);
      return;  // refused: it stays the spare
    }
    if (worst < 0) {
      worst = k;
    } else {
      const CProteinWorkRecord& w = *m_items[static_cast<std::size_t>(worst)];
      // The worst kept record has the highest bestRank; among equals, the one in the top h of
      // fewer iterations. Of 7 with topCount 3 and 7 with topCount 1, the second is worse.
      if (kept.bestRank > w.bestRank ||
          (kept.bestRank == w.bestRank && kept.topCount < w.topCount)) {
        worst = k;
      }
    }
  }
  // Only now is the newcomer's rank final, so its score may set a threshold.
  updateIterationThresholds(*record, n);
  if (m_count < m_capacity) {
    ++m_count;  // appended: it already sits at the old spare slot
    return;
  }
  // The list is full and its capacity is above 0, so the loop has set worst.
  CProteinWorkRecord* w = m_items[static_cast<std::size_t>(worst)];
  if (record->bestRank < w->bestRank ||
      (record->bestRank == w->bestRank && record->topCount > w->topCount)) {
    m_items[static_cast<std::size_t>(worst)] = record;
    m_items[static_cast<std::size_t>(m_count)] = w;
  }
}

void CQueryHitList::updateIterationThresholds(const CProteinWorkRecord& record, int iterations) {
  double t = kNoThreshold;
  for (int i = 0; i < iterations; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    // Rank h - 1 is the last place in the top h, for example 9 of 10, so its score is the one to
    // beat in this iteration.
    if (record.iterationRank[ui] == m_hitsToKeep - 1) {
      m_iterationThreshold[ui] = record.iterationScore[ui];
    }
    t = std::min(t, m_iterationThreshold[ui]);
  }
  m_threshold = t;
}

// Ownership stays with the other list: it must keep its records alive while this list points to
// them. Inserting also recomputes their ranks.
void CQueryHitList::merge(CQueryHitList& other) {
  if (m_capacity > 0 && !m_items.empty()) {
    // Snapshot first: inserting never touches the other list's order, but
    // the records themselves move into this one.
    const int n = other.m_count;
    for (int k = 0; k < n; ++k) insert(other.m_items[static_cast<std::size_t>(k)]);
    return;
  }
  // A list without places of its own takes over the other's order, limits and thresholds as they
  // stand.
  m_count = other.m_count;
  m_capacity = other.m_capacity;
  m_hitsToKeep = other.m_hitsToKeep;
  m_items = other.m_items;
  m_iterationThreshold = other.m_iterationThreshold;
  m_threshold = other.m_threshold;
}

void CQueryHitList::sortByIteration(int iteration) {
  const auto i = static_cast<std::size_t>(std::clamp(iteration, 0, kMaxIntensityIterations - 1));
  for (int k = 0; k < m_count; ++k) {
    CProteinWorkRecord& r = *m_items[static_cast<std::size_t>(k)];
    r.sortKey = r.iterationScore[i];
  }
  // Sorts only the kept part; the spare at m_count must stay behind it.
  std::stable_sort(m_items.begin(), m_items.begin() + m_count,
                   [](const CProteinWorkRecord* a, const CProteinWorkRecord* b) {
                     const auto ka = scoreKey(a->sortKey);
                     const auto kb = scoreKey(b->sortKey);
                     return ka > kb || (ka == kb && a->entry < b->entry);
                   });
}

// Counts the leading records whose rank in the iteration equals their position: ranks 0, 1, 3 give
// 2. If all agree, the result is the number of records checked.
int CQueryHitList::firstDifferingRank(int iteration) const {
  if (!m_isPmf) return 0;
  const auto i = static_cast<std::size_t>(std::clamp(iteration, 0, kMaxIntensityIterations - 1));
  const int limit = std::min(m_count, m_hitsToKeep);
  int p = 0;
  while (p < limit && m_items[static_cast<std::size_t>(p)]->iterationRank[i] == p) ++p;
  return p;
}

}  // namespace korvex
