/*
 * Scores one entry as a protein from its peptide matches and offers the record to the hit list.
 * scoreEntryProtein drives the work: dropDuplicatePeptides settles which queries count and fills
 * the peptide scores, then the spread of the matches decides between one model call and
 * scoreBestSegment, which tries several windows. The steps communicate through the shared work
 * record and m_peptideScores, so duplicates must be settled before anything is summed or modelled.
 * Entries without a match only reach the histograms.
 */
#include "nph_korvex/scoring/protein_score.h"

#include <algorithm>
#include <cmath>

#include "nph_korvex/results/score_key.h"
#include "nph_korvex/results/seq_iterate_results.h"

namespace korvex {

// Gives the spare record the histogram base as its score in each iteration, then has it counted
// `times` times, so one call can stand for many entries. Without a spare nothing is counted.
void countEntryWithoutMatch(CSeqIterateResults& results, int iterations, std::int32_t times) {
  CProteinWorkRecord* spare = results.getWorkRecord();
  if (spare == nullptr) return;
  // The spare is rescored before it is offered, so its scores may carry the
  // bin-0 marks here.
  const int n = std::clamp(iterations, 0, kMaxIntensityIterations);
  for (int i = 0; i < n; ++i) {
    spare->iterationScore[static_cast<std::size_t>(i)] = spare->histogramBase;
  }
  results.accumulateScoreHistograms(n, times);
}

double ProteinScorer::offset(const PmfQuery& query, int length) const {
  // A stretch length outside the query's table adds no offset.
  if (length < 0 || static_cast<std::size_t>(length) >= query.scoreOffsets.size()) return 0.0;
  return query.scoreOffsets[static_cast<std::size_t>(length)];
}

// Compares each matched query with the earlier ones on the same start and end. At most one earlier
// query per stretch is still kept, so one comparison settles it. If query 1 beats query 0, they
// become 2 and 0, and query 2 then meets only query 1.
void ProteinScorer::dropDuplicatePeptides(const PmfQueryArray& queries, CProteinWorkRecord& record,
                                          const CSeqIterateResults& results) {
  const int count = std::min(queries.count(), static_cast<int>(record.queries.size()));
  // Reset before the early return, so a record without matches does not leave the previous entry's
  // scores behind.
  m_peptideScores.assign(static_cast<std::size_t>(std::max(count, 0)), 0.0);
  if (!record.hasMatches) return;
  for (int i = 0; i < count; ++i) {
    QueryMatch& mi = record.queries[static_cast<std::size_t>(i)];
    const PmfQuery& qi = queries.query(i);
    // Unmatched queries are marked 1 as well, so they are included in keptQueryCount.
    mi.usable = 1;
    double& score = m_peptideScores[static_cast<std::size_t>(i)];
    if ((qi.flags & (kQueryHasPeaks | kQueryHasTags)) != 0 && mi.matchScore > 0.0) {
      const std::int64_t candidates = results.getCount(i);
      double d = 0.0;
      // The deduction grows with the number of candidates: at scale 1, a count of 1000 takes off
      // 30, so a match score of 45 becomes 15. A count below 1, or one up to 99 that the table
      // does not reach, deducts nothing.
      if (candidates >= 1 && candidates <= 99 &&
          static_cast<std::size_t>(candidates) < m_settings.scaleTable.size()) {
        d = m_settings.scaleTable[static_cast<std::size_t>(candidates)];
      } else if (candidates > 99) {
        d = m_settings.peptideScoreScale * 10.0 * std::log10(static_cast<double>(candidates));
      }
      score = std::max(0.0, mi.matchScore - d);
    }
    if (mi.matched == 0) continue;
    for (int j = 0; j < i; ++j) {
      QueryMatch& mj = record.queries[static_cast<std::size_t>(j)];
      if (mj.matched == 0 || mj.usable == 0) continue;
      if (mj.start != mi.start || mj.end != mi.end) continue;
      const PmfQuery& qj = queries.query(j);
      bool iWins = false;
      // The lower intensity rank wins; equal ranks fall through to the score comparison.
      if (m_settings.pmfQuerySelection && qi.intensityRank != qj.intensityRank) {
        iWins = qi.intensityRank < qj.intensityRank;
      } else {
        const int length = mi.end - mi.start;
        // Strictly greater, so on equal keys the earlier query stays.
        iWins = scoreKey(score + offset(qi, length)) >
                scoreKey(m_peptideScores[static_cast<std::size_t>(j)] + offset(qj, length));
      }
      (iWins ? mi : mj).usable = 2;
      (iWins ? mj : mi).usable = 0;
      break;
    }
  }
  // Counted once all duplicates are settled, so a query that lost to a
  // later one is not counted.
  record.keptQueryCount = static_cast<std::int32_t>(
      std::count_if(record.queries.begin(), record.queries.begin() + count,
                    [](const QueryMatch& m) { return m.usable != 0; }));
}

// Tries a segment starting at each kept match, in order of start, and returns the best total of
// peptide scores plus model score. The record is left flagged for the winning segment.
double ProteinScorer::scoreBestSegment(const PmfQueryArray& queries, CProteinWorkRecord& record,
                                       PmfWindowTerms* bins, int length) {
  const int count = std::min(queries.count(), static_cast<int>(record.queries.size()));
  const int limit = m_settings.segmentLimit;
  m_triples.clear();
  for (int q = 0; q < count; ++q) {
    const QueryMatch& m = record.queries[static_cast<std::size_t>(q)];
    if (m.matched == 0 || m.usable == 0 || (queries.query(q).flags & kQueryHasEtags) != 0) continue;
    m_triples.push_back({m.start, m.end, q});
  }
  // Stable, so equal starts keep query order: the earliest segment is
  // always the same one.
  std::stable_sort(m_triples.begin(), m_triples.end(),
                   [](const Triple& a, const Triple& b) { return a.start < b.start; });

  // Flags every listed match as inside or outside the segment that starts at match `first`, and
  // sums the peptide scores inside. allInside ignores matches before `first`.
  auto markOutside = [&](std::size_t first) {
    const std::int64_t segmentStart = m_triples[first].start;
    bool allInside = true;
    double sum = 0.0;
    for (std::size_t t = 0; t < m_triples.size(); ++t) {
      QueryMatch& m = record.queries[static_cast<std::size_t>(m_triples[t].query)];
      const bool outside = t < first || m_triples[t].end - segmentStart > limit;
      m.countAsUnmatched = outside ? 1 : 0;
      if (t >= first && outside) allInside = false;
      if (!outside && m.matchScore > 0.0) {
        sum += m_peptideScores[static_cast<std::size_t>(m_triples[t].query)];
      }
    }
    return std::pair{sum, allInside};
  };

  double best = 0.0;
  std::size_t bestIndex = 0;
  bool haveBest = false;
  for (std::size_t k = 0; k < m_triples.size(); ++k) {
    const auto [sum, allInside] = markOutside(k);
    const int start = m_triples[k].start;
    // Must follow markOutside, since the model reads the flags it sets. The end is computed in 64
    // bits and capped because start + limit can exceed an int.
    m_model.scoreProtein(queries, record, bins, length, start,
                         static_cast<int>(std::min<std::int64_t>(
                             static_cast<std::int64_t>(start) + limit, INT_MAX)));
    const double total = sum + record.iterationScore[0];
    // haveBest lets the first total stand even if negative; after that only a higher key replaces
    // it, so ties keep the earliest segment.
    if (!haveBest || scoreKey(total) > scoreKey(best)) {
      best = total;
      bestIndex = k;
      haveBest = true;
    }
    // Once everything from k onwards fits, later starts could only cover fewer matches. With limit
    // 1000 and matches 100-120, 900-920 and 1500-1520, the first segment misses the last match,
    // the second reaches it (620) and the loop stops.
    if (allInside) break;
  }

  record.iterationScore[0] = 0.0;
  if (!haveBest) return 0.0;
  // The flags still describe the last segment tried, so they are rebuilt for the best one.
  markOutside(bestIndex);
  const std::int64_t bestStart = m_triples[bestIndex].start;
  for (int q = 0; q < count; ++q) {
    QueryMatch& m = record.queries[static_cast<std::size_t>(q)];
    // Dropped duplicates were never listed, so they are flagged here, by their end alone.
    if (m.matched != 0 && m.usable == 0) m.countAsUnmatched = m.end - bestStart > limit ? 1 : 0;
  }
  return best;
}

void ProteinScorer::scoreEntryProtein(const ProteinEntry& entry, const PmfQueryArray& queries,
                                      CSeqIterateResults& results, PmfWindowTerms* bins) {
  if (m_settings.errorTolerantPass) return;
  const int iterations = std::clamp(queries.iterationCount, 1, kMaxIntensityIterations);
  CProteinWorkRecord* record = results.getWorkRecord();
  if (record == nullptr) return;
  if (!record->hasMatches) {
    countEntryWithoutMatch(results, iterations);
    return;
  }
  // Each wrap of the 32-bit residue sum adds 65536 Da.
  const double mass = proteinMassDa(entry.residueSum, entry.wraps, m_settings.proteinNTermMass,
                                    m_settings.proteinCTermMass);
  dropDuplicatePeptides(queries, *record, results);
  record->iterationScore.fill(0.0);
  const int limit = m_settings.segmentLimit;
  const int length = std::min(entry.length, limit);

  const int count = std::min(queries.count(), static_cast<int>(record->queries.size()));
  int lo = INT_MAX;
  int hi = INT_MIN;
  double sum = 0.0;
  for (int q = 0; q < count; ++q) {
    QueryMatch& m = record->queries[static_cast<std::size_t>(q)];
    if (m.matched == 0) continue;
    // The range covers dropped duplicates too, while the sum takes only kept queries.
    lo = std::min(lo, m.start);
    hi = std::max(hi, m.end);
    if (m.usable != 0) sum += m_peptideScores[static_cast<std::size_t>(q)];
  }
  // With no matched query the range is still inverted; zero makes it empty and selects the
  // whole-entry path.
  if (lo > hi) lo = hi = 0;
  record->proteinMass = mass;
  record->scoreSum = sum;
  record->database = m_settings.currentDatabase;
  record->entry = entry.entryNumber;
  record->frame = entry.frame;
  record->geneticCode = entry.geneticCode;

  if (static_cast<std::int64_t>(hi) - lo > limit) {
    const double segment = scoreBestSegment(queries, *record, bins, length);
    // This total already contains the peptide scores, so the sum is added only in the other
    // branch.
    record->iterationScore[0] = segment;
  } else {
    m_model.scoreProtein(queries, *record, bins, length, lo, length);
    for (double& s : record->iterationScore) s += sum;
  }
  // Counted whether or not there is a hit list to take the record.
  results.accumulateScoreHistograms(iterations);
  if (CQueryHitList* list = results.hitList()) list->insert(record);
}

}  // namespace korvex
